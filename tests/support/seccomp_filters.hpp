// SPDX-License-Identifier: BSD-2-Clause
// Test-only: whether this system lets a process confine itself with a
// seccomp filter, asked of the kernel directly, not of the program.
#pragma once

#if defined(__linux__)
#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The architectures whose system calls the program's filter knows.
#if defined(__x86_64__) && !defined(__ILP32__)
#define OMBRIX_TEST_SECCOMP_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__) && !defined(__ILP32__) && !defined(__AARCH64EB__)
#define OMBRIX_TEST_SECCOMP_ARCH AUDIT_ARCH_AARCH64
#elif defined(__riscv) && __riscv_xlen == 64
#define OMBRIX_TEST_SECCOMP_ARCH AUDIT_ARCH_RISCV64
#endif

namespace ombrix::testing {

// Whether this system lets an unprivileged process add a seccomp filter on
// an architecture whose system calls the program's filter knows, and the
// filter then takes effect: asked in a child, which adds a filter as the
// program does (prctl, after the promise of no new privileges, checking the
// architecture first) that refuses getppid(2), and sees whether getppid is
// refused. An emulator (qemu-user) may answer the prctl with success, or
// with an error, and filter nothing.
inline bool seccomp_filters_allowed() {
#if defined(OMBRIX_TEST_SECCOMP_ARCH)
    constexpr int marker = EDOM;  // an answer getppid never gives by itself
    const pid_t child = ::fork();
    if (child == 0) {
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OMBRIX_TEST_SECCOMP_ARCH, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | marker),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{sizeof code / sizeof code[0], code};
        const bool added = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
        const bool effective = added && ::syscall(SYS_getppid) == -1 && errno == marker;
        ::_exit(effective ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    return false;
#endif
}

}  // namespace ombrix::testing
#endif
