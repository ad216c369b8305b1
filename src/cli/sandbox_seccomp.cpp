// SPDX-License-Identifier: BSD-2-Clause
#include "cli/sandbox_seccomp.hpp"

#include "base/diagnostics.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sysexits.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) && !defined(__ILP32__)
#define OMBRIX_NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__) && !defined(__ILP32__) && !defined(__AARCH64EB__)
#define OMBRIX_NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__riscv) && __riscv_xlen == 64
#define OMBRIX_NATIVE_ARCH AUDIT_ARCH_RISCV64
#else
// Where socket calls also come through socketcall(2) (i386, ppc, s390) and
// numbers differ by ABI, a table of numbers would not close what it lists:
// such builds go without the filter, confined by Landlock alone.
#define OMBRIX_NO_SECCOMP_HERE 1
#endif

namespace ombrix {

#if !defined(OMBRIX_NO_SECCOMP_HERE)

namespace {

constexpr uint32_t native_arch = OMBRIX_NATIVE_ARCH;

constexpr uint32_t allow = SECCOMP_RET_ALLOW;
constexpr uint32_t refuse(int error) { return SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA); }

// The low and high 32 bits of an argument (these architectures are little-endian).
constexpr uint32_t argument_low(int index) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(index));
}
constexpr uint32_t argument_high(int index) { return argument_low(index) + 4; }

// fork(2) in the C library: a new process sharing nothing, told by SIGCHLD.
constexpr uint32_t fork_flags = CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD;

struct program {
    std::vector<sock_filter> code;

    void load(uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void give(uint32_t action) { code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // The next instruction when the value equals `value`, else skips `skip`.
    void if_equal(uint32_t value, uint8_t skip) { code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, skip)); }
    void allow_if_equal(uint32_t value) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
        give(allow);
    }
    void refuse_if_any_bit(uint32_t bits, uint32_t action) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
        give(action);
    }
    void refuse_if_equal(uint32_t value, uint32_t action) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
        give(action);
    }
    void refuse_unless_equal(uint32_t value, uint32_t action) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0));
        give(action);
    }
};

// The tests of a call's arguments; each ends by allowing or refusing it.
void emit_check(program& p, seccomp_check check) {
    const uint32_t denied = refuse(EACCES);
    switch (check) {
    case seccomp_check::none:
        break;
    case seccomp_check::no_executable_mapping:
        p.load(argument_low(2));
        p.refuse_if_any_bit(PROT_EXEC, denied);
        break;
    case seccomp_check::terminal_query_only:
        p.load(argument_low(1));
        p.refuse_unless_equal(TCGETS, denied);
        break;
    case seccomp_check::own_descriptor_commands:
        p.load(argument_low(1));
        for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_GETLEASE, F_SETLEASE, F_GETPIPE_SZ, F_SETPIPE_SZ}) {
            p.allow_if_equal(static_cast<uint32_t>(command));
        }
        p.give(denied);
        return;
    case seccomp_check::this_process_only:
        p.load(argument_low(0));
        p.refuse_unless_equal(static_cast<uint32_t>(::getpid()), denied);
        break;
    case seccomp_check::one_process_only:
        p.load(argument_low(0));
        p.refuse_if_equal(0, denied);
        p.refuse_if_any_bit(0x80000000U, denied);  // a process group, or every process
        break;
    case seccomp_check::limit_query_only:
        p.load(argument_low(0));
        p.refuse_unless_equal(0, denied);
        p.load(argument_high(0));
        p.refuse_unless_equal(0, denied);
        p.load(argument_low(2));
        p.refuse_unless_equal(0, denied);
        p.load(argument_high(2));
        p.refuse_unless_equal(0, denied);
        break;
    case seccomp_check::plain_fork_only:
        p.load(argument_low(0));
        p.refuse_unless_equal(fork_flags, denied);
        p.load(argument_high(0));
        p.refuse_unless_equal(0, denied);
        break;
    case seccomp_check::tightening_prctl_only:
        p.load(argument_low(0));
        for (const int option : {PR_SET_PDEATHSIG, PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, PR_CAPBSET_DROP, PR_CAP_AMBIENT}) {
            p.allow_if_equal(static_cast<uint32_t>(option));
        }
        p.give(denied);
        return;
    }
    p.give(allow);
}

program filter_for(sandbox_kind_bit kind) {
    program p;
    // A call of another architecture has other numbers: refused before any
    // number is looked at, as is every x32 call of x86-64.
    p.load(offsetof(seccomp_data, arch));
    p.refuse_unless_equal(native_arch, refuse(EACCES));
    p.load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    p.code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));  // __X32_SYSCALL_BIT
    p.give(refuse(EACCES));
#endif
    for (const seccomp_call& call : seccomp_calls()) {
        if (call.number < 0) continue;
        if (call.refuse_with != 0) {
            p.refuse_if_equal(static_cast<uint32_t>(call.number), refuse(call.refuse_with));
            continue;
        }
        if ((call.kinds & kind) == 0) continue;
        if (call.check == seccomp_check::none) {
            p.allow_if_equal(static_cast<uint32_t>(call.number));
            continue;
        }
        // The test of the number skips the argument block when it differs.
        program block;
        emit_check(block, call.check);
        if (block.code.size() > 255) fail(EX_SOFTWARE, "seccomp: argument check too long");
        p.if_equal(static_cast<uint32_t>(call.number), static_cast<uint8_t>(block.code.size()));
        p.code.insert(p.code.end(), block.code.begin(), block.code.end());
    }
    p.give(refuse(ENOSYS));
    return p;
}

// The kernel has no seccomp filters (EINVAL, ENOSYS), or a filter of the
// container forbids adding one (EACCES, EPERM).
bool refused_here(int error) { return error == EINVAL || error == ENOSYS || error == EACCES || error == EPERM; }

}  // namespace

void enter_seccomp_filter(sandbox_kind_bit kind) {
    program p = filter_for(kind);
    const sock_fprog prog{static_cast<unsigned short>(p.code.size()), p.code.data()};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) != 0 && !refused_here(errno)) {
        fail_errno(EX_OSERR, "prctl");
    }
}

#else

void enter_seccomp_filter(sandbox_kind_bit) {}

#endif

}  // namespace ombrix
