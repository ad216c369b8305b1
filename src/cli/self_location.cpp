// SPDX-License-Identifier: BSD-2-Clause
#include "cli/self_location.hpp"

#include "platform/sysctl_stand_in.hpp"
#include "base/diagnostics.hpp"

#include <cerrno>
#include <cstring>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {
// Finds the running executable's path, preferring the caller's program path and asking the system
// when that has no slash or is unreadable.
constexpr size_t path_buffer_size = 1024;
}

std::string system_executable_path() {
    char buffer[path_buffer_size];
    const int name[4] = {platform::ctl_kern, platform::kern_proc, platform::kern_proc_pathname, -1};
    size_t length = sizeof buffer;
    if (platform::sysctl(name, 4, buffer, &length, nullptr, 0) != 0 || length == 0) return {};
    // The reported length may count a terminating NUL, so the text stops at the first NUL, or at
    // length without one.
    return std::string(buffer, ::strnlen(buffer, length));
}

std::string find_own_executable(const char* program_path) {
    // A bare name may come from a PATH search; access() would try it in the current directory and
    // could match another file.
    if (program_path != nullptr && std::strchr(program_path, '/') != nullptr &&
        ::access(program_path, R_OK) == 0) {
        return program_path;
    }
    std::string path = system_executable_path();
    if (path.empty()) fail_errno(EX_OSERR, "cannot find the path to this program");
    return path;
}

}  // namespace ombrix
