// SPDX-License-Identifier: BSD-2-Clause
#include "base/input_lease.hpp"

#include "base/signals.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <csignal>

namespace ombrix {

namespace {

// A signal handler can reach only these.
volatile sig_atomic_t lease_fd = -1;
volatile sig_atomic_t lease_taken = 0;

// The other process waits until the lease is given up: it is, at once, and
// every check from here on finds it gone. A SIGIO that someone merely sent
// finds the lease whole (a break in progress reads as not held) and is no
// break.
extern "C" void on_lease_break(int) {
    const int saved = errno;
    if (lease_fd >= 0 && !platform::read_lease_held(lease_fd)) platform::give_up_read_lease(lease_fd);
    errno = saved;
}

}  // namespace

bool take_input_lease(int fd) {
    // The kernel tells the lease's holder with SIGIO, whose default ends the
    // process: handled before the lease exists.
    struct sigaction action {};
    action.sa_handler = on_lease_break;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGIO, &action, nullptr) != 0) return false;
    unblock_signals({SIGIO});
    lease_fd = fd;
    if (platform::take_read_lease(fd)) {
        lease_taken = 1;
        return true;
    }
    lease_fd = -1;
    return false;
}

lease_state input_lease_state(int fd) {
    if (lease_taken == 0) return lease_state::none;
    // Not trusted from what the handler saw: a lease the kernel revoked, or
    // one given up by anyone sharing the descriptor, is gone all the same.
    return platform::read_lease_held(fd) ? lease_state::held : lease_state::lost;
}

}  // namespace ombrix
