// SPDX-License-Identifier: BSD-2-Clause
// Test-only: whether this system lets a process confine itself with a
// seccomp filter, asked of the kernel directly, not of the program.
#pragma once

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ombrix::testing {

// Whether this system lets an unprivileged process add a seccomp filter on
// an architecture whose system calls the program's filter knows; asked in a
// child, where the filter (one that allows everything) goes with it.
inline bool seccomp_filters_allowed() {
#if (defined(__x86_64__) || defined(__aarch64__) || (defined(__riscv) && __riscv_xlen == 64)) && !defined(__ILP32__)
    const pid_t child = ::fork();
    if (child == 0) {
        sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        const sock_fprog program{1, &allow};
        const bool added = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
        ::_exit(added ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    return false;
#endif
}

}  // namespace ombrix::testing
#endif
