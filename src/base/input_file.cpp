// SPDX-License-Identifier: BSD-2-Clause
#include "base/input_file.hpp"

#include "base/error.hpp"

#include <sys/stat.h>
#include <sysexits.h>

namespace ombrix {

bool input_has_shrunk(const input_file& input) {
    struct stat status {};
    if (input.fd.fd < 0 || ::fstat(input.fd.fd, &status) != 0) return false;
    return static_cast<uint64_t>(status.st_size) < input.size;
}

void fail_input_changed(const input_file& input) {
    fail(EX_IOERR, input.path + ": input file changed while being read");
}

void check_input_intact(const input_file* input) {
    if (input != nullptr && input_has_shrunk(*input)) fail_input_changed(*input);
}

}  // namespace ombrix
