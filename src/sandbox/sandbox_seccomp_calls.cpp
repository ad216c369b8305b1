// SPDX-License-Identifier: BSD-2-Clause
// The system calls each process of a run may still make once it is
// confined; every other call is refused. One row per call, with why it is
// there. The numbers are this architecture's own, from its <sys/syscall.h>;
// a call the architecture does not have is left out of its filter.
#include "sandbox/sandbox_seccomp.hpp"

#include <cerrno>
#include <sys/syscall.h>

// Calls that some of x86-64, AArch64 and RISC-V 64 lack.
#if !defined(SYS_fstat)
#define SYS_fstat (-1)
#endif
#if !defined(SYS_newfstatat)
#define SYS_newfstatat (-1)
#endif
#if !defined(SYS_renameat)
#define SYS_renameat (-1)
#endif
#if !defined(SYS_getrlimit)
#define SYS_getrlimit (-1)
#endif
#if !defined(SYS_faccessat2)
#define SYS_faccessat2 (-1)
#endif
// Every number below is the architecture's own: none is written here.
#if !defined(SYS_landlock_create_ruleset) || !defined(SYS_landlock_add_rule) || !defined(SYS_landlock_restrict_self)
#error "the kernel headers (<asm/unistd.h>) do not number Landlock's calls: Linux 5.13's or later are needed"
#endif

namespace ombrix {

namespace {

constexpr unsigned all_kinds = kind_reading | kind_making | kind_writing;

// Only where a tool runs inside the program (a sanitizer the compiler built
// in, or valgrind): what its run-time library does there, at the end above
// all (the leak check stops the process with a helper thread and reads
// /proc; a report starts a symbolizer). Tested first, so that no narrower
// row below refuses them; a run of the program on its own never has them.
constexpr seccomp_call tool_calls[] = {
    {SYS_mmap, all_kinds},
    {SYS_mprotect, all_kinds},
    {SYS_clone, all_kinds},
    {SYS_clone3, all_kinds},
    {SYS_set_robust_list, all_kinds},
    {SYS_rseq, all_kinds},
    {SYS_wait4, all_kinds},
    {SYS_ptrace, all_kinds},
    {SYS_prctl, all_kinds},
    {SYS_openat, all_kinds},
    {SYS_getdents64, all_kinds},
    {SYS_readlinkat, all_kinds},
    {SYS_sched_yield, all_kinds},
    {SYS_sigaltstack, all_kinds},
    {SYS_getppid, all_kinds},
    {SYS_kill, all_kinds},
    {SYS_tgkill, all_kinds},
    {SYS_execve, all_kinds},
    {SYS_pipe2, all_kinds},
    {SYS_dup3, all_kinds},
    {SYS_prlimit64, all_kinds},
    {SYS_getrlimit, all_kinds},
    {SYS_sched_getaffinity, all_kinds},
    {SYS_nanosleep, all_kinds},
    {SYS_clock_nanosleep, all_kinds},
    {SYS_getuid, all_kinds},
    {SYS_gettimeofday, all_kinds},
    {SYS_msync, all_kinds},
    {SYS_fcntl, all_kinds},
    {SYS_statx, all_kinds},
    {SYS_rt_sigtimedwait, all_kinds},
    {SYS_unlinkat, all_kinds},
    {SYS_getcwd, all_kinds},
    {SYS_tkill, all_kinds},
    {SYS_uname, all_kinds},
    {SYS_waitid, all_kinds},
    {SYS_exit, all_kinds},
#if defined(SYS_readlink)
    {SYS_pipe, all_kinds},
    {SYS_unlink, all_kinds},
    {SYS_getdents, all_kinds},
    {SYS_dup2, all_kinds},
    {SYS_readlink, all_kinds},
    {SYS_open, all_kinds},
    {SYS_access, all_kinds},
    {SYS_stat, all_kinds},
    {SYS_lstat, all_kinds},
    {SYS_arch_prctl, all_kinds},
#endif
};

constexpr seccomp_call calls[] = {

    // Reading the input: libelf reads it through its descriptor; the run
    // that makes directories reads where the child found the bundles, and
    // UTF-16 modules are read from the file in pieces.
    {SYS_read, all_kinds},
    {SYS_pread64, all_kinds},
    {SYS_lseek, all_kinds},
    // Standard output and error, and the pipe the child answers through.
    {SYS_write, all_kinds},
    {SYS_writev, all_kinds},
    {SYS_close, all_kinds},
    // The input's size and times are compared with those it was opened with.
    {SYS_fstat, all_kinds},
    {SYS_newfstatat, all_kinds},
    // Memory: the C library's allocator and libelf's copies; never code.
    {SYS_mmap, all_kinds, seccomp_check::no_executable_mapping},
    {SYS_munmap, all_kinds},
    {SYS_mremap, all_kinds},
    {SYS_madvise, all_kinds},
    {SYS_brk, all_kinds},
    // stdio's locks, where another thread of a tool holds one.
    {SYS_futex, all_kinds},
    // Asks whether standard output is a terminal (stdio's buffering), and
    // nothing else: TIOCSTI would type into the caller's terminal.
    {SYS_ioctl, all_kinds, seccomp_check::terminal_query_only},
    // The input's lease (asked, and given up when another process wants the
    // file) and the pipe's size; no descriptor is handed a signal owner.
    {SYS_fcntl, all_kinds, seccomp_check::own_descriptor_commands},
    // Handlers: SIGBUS from a cut input, the lease's SIGIO, and the
    // interruptions that remove an unfinished file and then end the run by
    // the same signal, sent to itself.
    {SYS_rt_sigaction, all_kinds},
    {SYS_rt_sigprocmask, all_kinds},
    {SYS_rt_sigreturn, all_kinds},
    {SYS_restart_syscall, all_kinds},
    {SYS_getpid, all_kinds},
    {SYS_gettid, all_kinds},
    {SYS_tgkill, kind_reading | kind_writing, seccomp_check::this_process_only},
    {SYS_clock_gettime, all_kinds},
    {SYS_exit, all_kinds},
    {SYS_exit_group, all_kinds},

    // Only where directories or files are made. The run that makes the
    // output directories may make whatever its writers make: a filter that
    // a writer adds can only narrow what it inherits. How many directories
    // can be kept open is learned from the descriptor limit, never set.
    {SYS_prlimit64, kind_making | kind_writing, seccomp_check::limit_query_only},
    {SYS_getrlimit, kind_making | kind_writing},
    {SYS_mkdirat, kind_making | kind_writing},
    {SYS_openat, kind_making | kind_writing},
    // The test for existing targets, and a file replaced with -f: written
    // beside the old one under a random name, renamed over it, or removed.
    {SYS_faccessat, kind_making | kind_writing},
    {SYS_faccessat2, kind_making | kind_writing},
    {SYS_getrandom, kind_making | kind_writing},
    {SYS_renameat, kind_making | kind_writing},
    // Where the C library renames with renameat2 (AArch64, RISC-V), with no
    // flags: a whiteout would leave a device node, an exchange move what
    // was there.
    {SYS_renameat2, kind_making | kind_writing, seccomp_check::plain_rename_only},
    {SYS_unlinkat, kind_making | kind_writing},
    // Large modules are copied by the kernel through a pipe.
    {SYS_pipe2, kind_making | kind_writing},
    {SYS_splice, kind_making | kind_writing},

    // The run that makes the output directories starts one writer per
    // bundle (a plain fork, nothing shared), forwards an interruption to it
    // and waits for it. The writer, between the fork and its own sandbox,
    // ends with its parent, and narrows what it inherited: capabilities,
    // Landlock and this filter can only be tightened.
    {SYS_clone, kind_making, seccomp_check::plain_fork_only},
    {SYS_set_robust_list, kind_making},
    {SYS_wait4, kind_making},
    {SYS_kill, kind_making, seccomp_check::one_process_only},
    {SYS_tgkill, kind_making, seccomp_check::one_process_only},
    {SYS_getppid, kind_making},
    {SYS_prctl, kind_making, seccomp_check::tightening_prctl_only},
    {SYS_capget, kind_making},
    {SYS_capset, kind_making},
    {SYS_landlock_create_ruleset, kind_making},
    {SYS_landlock_add_rule, kind_making},
    {SYS_landlock_restrict_self, kind_making},

    // Refused by name, not as unknown: no confined process makes a socket
    // of any family, and EACCES is socket(2)'s own answer for one that may
    // not be made.
    {SYS_socket, 0, seccomp_check::none, EACCES},
    {SYS_socketpair, 0, seccomp_check::none, EACCES},
};

}  // namespace

std::span<const seccomp_call> seccomp_calls() { return calls; }

std::span<const seccomp_call> seccomp_tool_calls() { return tool_calls; }

}  // namespace ombrix
