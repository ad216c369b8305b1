// SPDX-License-Identifier: BSD-2-Clause
// A BSD C library's answers (FreeBSD's, and any other system's but Linux's).
#include "platform/platform.hpp"

#include <cstdlib>
#include <unistd.h>

namespace ombrix::platform {

const char* program_short_name() { return getprogname(); }

const char* getopt_options(const char*, const char* bsd_form) { return bsd_form; }

void reset_getopt() {
    optreset = 1;
    optind = 1;
}

}  // namespace ombrix::platform
