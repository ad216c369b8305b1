// SPDX-License-Identifier: BSD-2-Clause
#include "platform/sysctl_stand_in.hpp"

#if !defined(__FreeBSD__)

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace ombrix::platform {

#if defined(__linux__)
namespace {
// readlink adds no terminating zero and cuts a long path silently, so the caller handles both.
ssize_t read_executable_path(char* buffer, size_t size) { return ::readlink("/proc/self/exe", buffer, size); }
}  // namespace
#else
#error "no way known to find the running executable on this system"
#endif

int sysctl(const int* name, unsigned name_length, void* old_value, size_t* old_length, const void* new_value,
           size_t new_length) {
    // Tested before the name, so an attempt to set a value gives EPERM even for an unknown name.
    if (new_value != nullptr || new_length != 0) {
        errno = EPERM;
        return -1;
    }
    if (name == nullptr || name_length != 4 || name[0] != ctl_kern || name[1] != kern_proc ||
        name[2] != kern_proc_pathname) {
        errno = ENOENT;
        return -1;
    }
    if (name[3] != -1 && name[3] != static_cast<int>(::getpid())) {
        errno = ESRCH;
        return -1;
    }
    char path[PATH_MAX];
    const ssize_t length = read_executable_path(path, sizeof path);
    if (length < 0) return -1;
    // A completely filled buffer may hold a cut path, so a length equal to the size is refused
    // too; this also leaves room for the zero byte.
    if (static_cast<size_t>(length) >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // A path of 6 bytes needs 7: a buffer of 6 gets ENOMEM and nothing is written to it.
    const size_t needed = static_cast<size_t>(length) + 1;
    if (old_value == nullptr) {  // a question for the size alone
        *old_length = needed;
        return 0;
    }
    if (*old_length < needed) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(old_value, path, static_cast<size_t>(length));
    // The terminator goes straight into the caller's buffer, since `path` has none.
    static_cast<char*>(old_value)[length] = '\0';
    *old_length = needed;
    return 0;
}

}  // namespace ombrix::platform

#endif
