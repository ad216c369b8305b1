// SPDX-License-Identifier: BSD-2-Clause
#include "base/input_lease.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace ombrix {

namespace {

// A signal handler can reach only these.
volatile sig_atomic_t lease_fd = -1;
volatile sig_atomic_t lease_held = 0;

// The other process waits until the lease is given up: it is, at once, and
// from here on each check asks the kernel for the file's state.
extern "C" void on_lease_break(int) {
    const int saved = errno;
    lease_held = 0;
#if defined(F_SETLEASE)
    if (lease_fd >= 0) (void)::fcntl(lease_fd, F_SETLEASE, F_UNLCK);
#endif
    errno = saved;
}

}  // namespace

bool take_input_lease(int fd) {
#if defined(F_SETLEASE)
    // The kernel tells the lease's holder with SIGIO, whose default ends the
    // process: handled before the lease exists.
    struct sigaction action {};
    action.sa_handler = on_lease_break;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGIO, &action, nullptr) != 0) return false;
    lease_fd = fd;
    lease_held = 1;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return true;
    lease_held = 0;
    lease_fd = -1;
    return false;
#else
    (void)fd;
    return false;
#endif
}

// Asked of the kernel, not of the flag: a writer process shares the open
// file description but not the flag, which only the lease's holder clears.
bool input_lease_held() {
#if defined(F_GETLEASE)
    return lease_held != 0 && ::fcntl(lease_fd, F_GETLEASE) == F_RDLCK;
#else
    return false;
#endif
}

}  // namespace ombrix
