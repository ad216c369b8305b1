// SPDX-License-Identifier: BSD-2-Clause
// Any other system, with a BSD C library (bsd_libc.cpp): none of the
// optional mechanisms.
#include "platform/platform.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace ombrix::platform {

bool end_with_parent() { return false; }

const int directory_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool refused_by_capability_mode(int) { return false; }

bool take_read_lease(int) { return false; }

bool read_lease_held(int) { return false; }

void give_up_read_lease(int) {}

copy_outcome kernel_copy(int, uint64_t, int, size_t, size_t, void (*)()) { return {}; }

}  // namespace ombrix::platform
