// SPDX-License-Identifier: BSD-2-Clause
#include "cli/sandbox.hpp"
#include "cli/sandbox_reads.hpp"

#include "base/diagnostics.hpp"
#include "base/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <sysexits.h>
#include <unistd.h>

#if defined(OMBRIX_NO_SANDBOX)
#elif defined(__linux__)
#include <cstdint>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#elif defined(__FreeBSD__)
#include <sys/capsicum.h>
#endif

namespace ombrix {

#if defined(OMBRIX_NO_SANDBOX)

void enter_listing_sandbox(int) {}
void enter_writing_sandbox(int, std::span<const int>) {}

#elif defined(__linux__)

namespace {

// The kernel's Landlock interface (linux/landlock.h), as its documentation
// gives it; declared here so that older kernel headers build too.
#if !defined(SYS_landlock_create_ruleset)
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_add_rule = 445;
constexpr long SYS_landlock_restrict_self = 446;
#endif
constexpr unsigned create_ruleset_version = 1U << 0;
constexpr int rule_path_beneath = 1;

// As the kernel reads it: the later fields only where the ABI has them.
struct ruleset_attr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;  // ABI 4
    uint64_t scoped;              // ABI 6
};

struct __attribute__((packed)) path_beneath_attr {
    uint64_t allowed_access;
    int32_t parent_fd;
};

constexpr uint64_t access_execute = 1ULL << 0;
constexpr uint64_t access_write_file = 1ULL << 1;
constexpr uint64_t access_read_file = 1ULL << 2;
constexpr uint64_t access_read_dir = 1ULL << 3;
constexpr uint64_t access_remove_file = 1ULL << 5;
constexpr uint64_t access_make_dir = 1ULL << 7;
constexpr uint64_t access_make_reg = 1ULL << 8;
constexpr uint64_t access_make_sym = 1ULL << 12;
constexpr uint64_t access_refer = 1ULL << 13;     // ABI 2
constexpr uint64_t access_truncate = 1ULL << 14;  // ABI 3
constexpr uint64_t access_ioctl_dev = 1ULL << 15; // ABI 5
constexpr uint64_t access_net_bind_tcp = 1ULL << 0;     // ABI 4
constexpr uint64_t access_net_connect_tcp = 1ULL << 1;  // ABI 4
constexpr uint64_t scope_abstract_unix_socket = 1ULL << 0;  // ABI 6
constexpr uint64_t scope_signal = 1ULL << 1;                // ABI 6

// The running kernel's Landlock version; 0 when it has none, has it switched
// off, or a container's filter refuses to say.
int landlock_abi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// Every right this kernel knows: what is not handled is allowed.
ruleset_attr handled_rights(int abi) {
    ruleset_attr rights{(access_make_sym << 1) - 1, 0, 0};
    if (abi >= 2) rights.handled_access_fs |= access_refer;
    if (abi >= 3) rights.handled_access_fs |= access_truncate;
    if (abi >= 5) rights.handled_access_fs |= access_ioctl_dev;
    if (sandbox_reads_anywhere) rights.handled_access_fs &= ~(access_read_file | access_read_dir | access_execute);
    if (abi >= 4) rights.handled_access_net = access_net_bind_tcp | access_net_connect_tcp;
    if (abi >= 6) rights.scoped = scope_abstract_unix_socket | scope_signal;
    return rights;
}

size_t ruleset_size(int abi) {
    return abi >= 6 ? sizeof(ruleset_attr) : abi >= 4 ? offsetof(ruleset_attr, scoped)
                                                      : offsetof(ruleset_attr, handled_access_net);
}

// The kernel has Landlock but will not add a domain here: nested as deep as
// it allows (E2BIG), or a filter forbids the call. The run goes on as on a
// kernel without it.
bool refused_here(int error) {
    return error == E2BIG || error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

// A Landlock domain for this kernel, not yet entered; none (-1) where the
// kernel has no Landlock or refuses it here.
unique_fd landlock_ruleset(std::span<const int> directories, uint64_t allowed, int abi) {
    if (abi == 0) return {};
    const ruleset_attr attributes = handled_rights(abi);
    const long created = ::syscall(SYS_landlock_create_ruleset, &attributes, ruleset_size(abi), 0U);
    if (created < 0) {
        if (refused_here(errno)) return {};
        fail_errno(EX_OSERR, "landlock_create_ruleset");
    }
    unique_fd ruleset(static_cast<int>(created));
    for (const int directory : directories) {
        const path_beneath_attr rule{allowed & attributes.handled_access_fs, directory};
        if (::syscall(SYS_landlock_add_rule, ruleset.fd, rule_path_beneath, &rule, 0U) != 0) {
            if (refused_here(errno)) return {};
            fail_errno(EX_OSERR, "landlock_add_rule");
        }
    }
    return ruleset;
}

// The system calls of this architecture as seccomp sees them. Where socket
// calls can also come through socketcall(2) (i386, ppc, s390) a filter of
// socket and socketpair alone would not close them, so those go without.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr uint32_t native_arch = AUDIT_ARCH_X86_64;
#define OMBRIX_SECCOMP 1
#elif defined(__aarch64__) && !defined(__ILP32__) && !defined(__AARCH64EB__)
constexpr uint32_t native_arch = AUDIT_ARCH_AARCH64;
#define OMBRIX_SECCOMP 1
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint32_t native_arch = AUDIT_ARCH_RISCV64;
#define OMBRIX_SECCOMP 1
#endif

// The kernel has no seccomp filters (EINVAL, ENOSYS), or a filter of the
// container forbids adding one (EACCES, EPERM): the run goes on as it is.
bool seccomp_refused_here(int error) {
    return error == EINVAL || error == ENOSYS || error == EACCES || error == EPERM;
}

// The program never makes a socket once confined: every new one, of any
// family, is refused. That closes what Landlock leaves open (UDP, named UNIX
// sockets, netlink, raw sockets), and TCP on kernels whose Landlock has no
// network rules. EACCES, not EPERM: it is socket(2)'s own answer for a
// socket that may not be made, so the message reads as it would for any
// socket the system denies. Calls of a foreign architecture
// (i386 through int 0x80) and the x32 calls of x86_64 are numbered apart and
// would pass a check of the numbers; the program makes none of them, so all
// of them are refused.
void refuse_new_sockets() {
#if defined(OMBRIX_SECCOMP)
    constexpr uint32_t refuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
    sock_filter instructions[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 2, 0),  // the x32 calls (__X32_SYSCALL_BIT)
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof instructions / sizeof instructions[0], instructions};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0 && !seccomp_refused_here(errno)) {
        fail_errno(EX_OSERR, "prctl");
    }
#endif
}

// Landlock for the files (and, as far as this kernel's version goes, TCP,
// abstract UNIX sockets and signals), then the seccomp filter for sockets,
// each where the kernel allows it. Both need the promise that no program
// executed from here gains privileges.
void restrict_self(std::span<const int> directories, uint64_t allowed) {
    const unique_fd ruleset = landlock_ruleset(directories, allowed, landlock_abi());
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        if (seccomp_refused_here(errno)) return;
        fail_errno(EX_OSERR, "prctl");
    }
    if (ruleset.fd >= 0 && ::syscall(SYS_landlock_restrict_self, ruleset.fd, 0U) != 0 && !refused_here(errno)) {
        fail_errno(EX_OSERR, "landlock_restrict_self");
    }
    refuse_new_sockets();
}

}  // namespace

void enter_listing_sandbox(int) { restrict_self({}, 0); }

void enter_writing_sandbox(int, std::span<const int> directories) {
    restrict_self(directories, access_make_dir | access_make_reg | access_write_file | access_remove_file |
                                   access_refer);
}

#elif defined(__FreeBSD__)

namespace {

// A descriptor that is not open (a closed standard stream) has nothing to limit.
void limit(int fd, cap_rights_t* rights) {
    if (::cap_rights_limit(fd, rights) != 0 && errno != ENOSYS && errno != EBADF) {
        fail_errno(EX_OSERR, "cap_rights_limit");
    }
}

// The input is read through its descriptor and its mapping; standard output
// and error are written, and stdio looks at them first; standard input is
// never read. A stream whose number the input or an output directory took
// (the stream was closed when the run began) is theirs, not a stream.
void limit_input_and_streams(int input, std::span<const int> directories) {
    const auto taken = [&](int fd) {
        return fd == input || std::find(directories.begin(), directories.end(), fd) != directories.end();
    };
    cap_rights_t rights;
    limit(input, cap_rights_init(&rights, CAP_READ, CAP_MMAP_R, CAP_SEEK, CAP_FSTAT));
    if (!taken(STDIN_FILENO)) limit(STDIN_FILENO, cap_rights_init(&rights));
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        if (!taken(stream)) {
            limit(stream, cap_rights_init(&rights, CAP_WRITE, CAP_SEEK, CAP_FSTAT, CAP_FCNTL, CAP_IOCTL));
        }
    }
}

// Capability mode also refuses every socket address, so nothing is connected
// to or sent to, and signals to other processes; a socket it lets be made
// reaches nothing.
void enter_capability_mode() {
    if (::cap_enter() != 0 && errno != ENOSYS) fail_errno(EX_OSERR, "cap_enter");
}

}  // namespace

void enter_listing_sandbox(int input) {
    limit_input_and_streams(input, {});
    enter_capability_mode();
}

void enter_writing_sandbox(int input, std::span<const int> directories) {
    limit_input_and_streams(input, directories);
    for (const int directory : directories) {
        // Descriptors opened from it inherit these rights: the directories
        // below it and the files written there.
        cap_rights_t rights;
        limit(directory, cap_rights_init(&rights, CAP_LOOKUP, CAP_READ, CAP_CREATE, CAP_WRITE, CAP_SEEK,
                                         CAP_FSTAT, CAP_FSTATAT, CAP_FCNTL, CAP_MKDIRAT, CAP_RENAMEAT_SOURCE,
                                         CAP_RENAMEAT_TARGET, CAP_UNLINKAT));
    }
    enter_capability_mode();
}

#else

void enter_listing_sandbox(int) {}
void enter_writing_sandbox(int, std::span<const int>) {}

#endif

}  // namespace ombrix
