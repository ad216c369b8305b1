// SPDX-License-Identifier: BSD-2-Clause
#include "sandbox/sandbox_seccomp.hpp"

#include "sandbox/sandbox_reads.hpp"

#include "base/diagnostics.hpp"

#include <algorithm>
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
    void give_if_equal(uint32_t value, uint32_t action) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
        give(action);
    }
    void refuse_if_any_bit(uint32_t bits, uint32_t action) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
        give(action);
    }
    void refuse_unless_equal(uint32_t value, uint32_t action) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0));
        give(action);
    }
};

// With the first argument tested loaded: when it is `value`, the call is
// allowed only with `expected` as its argument `index`, else refused; any
// other value goes on to the instructions after, the first argument still
// loaded.
void give_if_argument_is(program& p, int value, int index, int expected) {
    program test;
    test.load(argument_low(index));
    test.refuse_unless_equal(static_cast<uint32_t>(expected), refuse(EACCES));
    test.give(allow);
    p.if_equal(static_cast<uint32_t>(value), static_cast<uint8_t>(test.code.size()));
    p.code.insert(p.code.end(), test.code.begin(), test.code.end());
}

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
        for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_GETLEASE, F_GETPIPE_SZ, F_SETPIPE_SZ}) {
            p.give_if_equal(static_cast<uint32_t>(command), allow);
        }
        // The lease was taken before the run was confined: only given up.
        give_if_argument_is(p, F_SETLEASE, 2, F_UNLCK);
        p.give(denied);
        return;
    case seccomp_check::this_process_only:
        p.load(argument_low(0));
        p.refuse_unless_equal(static_cast<uint32_t>(::getpid()), denied);
        break;
    case seccomp_check::one_process_only:
        p.load(argument_low(0));
        p.give_if_equal(0, denied);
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
    case seccomp_check::plain_rename_only:
        p.load(argument_low(4));
        p.refuse_unless_equal(0, denied);
        break;
    case seccomp_check::tightening_prctl_only:
        p.load(argument_low(0));
        for (const int option : {PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, PR_CAPBSET_DROP}) {
            p.give_if_equal(static_cast<uint32_t>(option), allow);
        }
        // The writer's death signal, and its ambient capabilities cleared.
        give_if_argument_is(p, PR_SET_PDEATHSIG, 1, SIGKILL);
        give_if_argument_is(p, PR_CAP_AMBIENT, 1, PR_CAP_AMBIENT_CLEAR_ALL);
        p.give(denied);
        return;
    }
    p.give(allow);
}

// One system call as this kind's filter treats it.
struct rule {
    uint32_t number;
    seccomp_check check;
    int refuse_with;  // 0: allowed, after `check`
};

// This kind's rules by number, the first row of a call winning.
std::vector<rule> rules_for(sandbox_kind_bit kind) {
    std::vector<rule> rules;
    const auto take = [&](std::span<const seccomp_call> table) {
        for (const seccomp_call& call : table) {
            if (call.number < 0 || (call.refuse_with == 0 && (call.kinds & kind) == 0)) continue;
            const uint32_t number = static_cast<uint32_t>(call.number);
            if (std::any_of(rules.begin(), rules.end(), [&](const rule& r) { return r.number == number; })) continue;
            rules.push_back({number, call.check, call.refuse_with});
        }
    };
    if (tools_inside()) take(seccomp_tool_calls());
    take(seccomp_calls());
    std::sort(rules.begin(), rules.end(), [](const rule& a, const rule& b) { return a.number < b.number; });
    return rules;
}

// The rules [first, last) with the call's number in the accumulator, as a
// search by number, so that the kernel, which runs the filter for every
// call number when it is added to learn which need no run at all, and each
// call that does, pass a few tests rather than every row. Every path ends
// in a return.
program search(const std::vector<rule>& rules, size_t first, size_t last) {
    program p;
    if (last - first > 4) {
        const size_t middle = first + (last - first) / 2;
        const program below = search(rules, first, middle);
        const program above = search(rules, middle, last);
        p.code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, rules[middle].number, 0, 1));
        p.code.push_back(BPF_JUMP(BPF_JMP | BPF_JA, static_cast<uint32_t>(below.code.size()), 0, 0));
        p.code.insert(p.code.end(), below.code.begin(), below.code.end());
        p.code.insert(p.code.end(), above.code.begin(), above.code.end());
        return p;
    }
    for (size_t i = first; i < last; ++i) {
        const rule& r = rules[i];
        if (r.refuse_with != 0) {
            p.give_if_equal(r.number, refuse(r.refuse_with));
        } else if (r.check == seccomp_check::none) {
            p.give_if_equal(r.number, allow);
        } else {
            // The test of the number skips the argument block when it differs.
            program block;
            emit_check(block, r.check);
            if (block.code.size() > 255) fail(EX_SOFTWARE, "seccomp: argument check too long");
            p.if_equal(r.number, static_cast<uint8_t>(block.code.size()));
            p.code.insert(p.code.end(), block.code.begin(), block.code.end());
        }
    }
    p.give(refuse(ENOSYS));
    return p;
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
    const std::vector<rule> rules = rules_for(kind);
    const program found = search(rules, 0, rules.size());
    p.code.insert(p.code.end(), found.code.begin(), found.code.end());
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
