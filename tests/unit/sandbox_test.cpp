// SPDX-License-Identifier: BSD-2-Clause
// What each sandbox allows and denies, tried in a child process that enters
// it (a sandbox cannot be left again).
#include "sandbox/sandbox.hpp"
#if defined(__linux__)
#include "sandbox/sandbox_landlock.hpp"
#endif

#include "base/unique_fd.hpp"
#include "support/file_tree.hpp"
#include "support/kernel_sandbox.hpp"
#include "support/loopback_listener.hpp"
#include "support/process.hpp"
#include "support/seccomp_filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

namespace {

namespace fs = std::filesystem;
using ombrix::testing::file_metadata;
using ombrix::testing::kernel_reach;
using ombrix::testing::kernel_sandbox;
using ombrix::testing::read_file;
#if defined(__linux__)
using ombrix::testing::seccomp_filters_allowed;
#endif
using ombrix::testing::temp_dir;
using ombrix::testing::write_file;

// Runs `body` in a child and gives back what it wrote to its report
// descriptor: one word for each thing it tried.
std::string in_child(const std::function<void(int report)>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        body(ends[1]);
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " [child failed]";
    return report;
}

void say(int report, bool worked, const char* what) {
    const std::string word = std::string(what) + (worked ? "=yes " : "=no ");
    if (::write(report, word.data(), word.size()) < 0) ::_exit(1);
}

std::vector<std::string> files_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool create_at(int directory, const std::string& path) {
    const int fd = ::openat(directory, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = ::write(fd, "x", 1) == 1;
    ::close(fd);
    return written;
}

// The kernel's view of this process, opened before the sandbox is entered
// and read again inside it: the kernel writes it anew at each read.
struct process_status {
#if defined(__linux__)
    ombrix::unique_fd fd{::open("/proc/self/status", O_RDONLY | O_CLOEXEC)};
#endif
    // The value of a "Name:\tvalue" line, "" where there is none.
    [[nodiscard]] std::string field(const std::string& name) const {
#if defined(__linux__)
        char buffer[8192];
        const ssize_t got = ::pread(fd.fd, buffer, sizeof buffer - 1, 0);
        if (got <= 0) return "";
        const std::string text(buffer, static_cast<size_t>(got));
        const size_t at = text.find("\n" + name + ":\t");
        if (at == std::string::npos) return "";
        const size_t start = at + name.size() + 3;
        return text.substr(start, text.find('\n', start) - start);
#else
        (void)name;
        return "";
#endif
    }
};

// Whether the process promised that nothing it runs gains privileges, which
// lets a process without privileges confine itself; true where there is no
// such promise to make.
bool no_new_privileges(const process_status& status) {
#if defined(__linux__)
    return status.field("NoNewPrivs") == "1";
#else
    (void)status;
    return true;
#endif
}

class Sandbox : public testing::Test {
protected:
    void SetUp() override {
        if (!kernel_sandbox().files) GTEST_SKIP() << "this system confines no process (no Landlock that takes effect, no Capsicum)";
        write_file(dir.path() / "input", "the input");
        write_file(dir.path() / "elsewhere" / "victim", "victim");
        fs::create_directories(dir.path() / "out");
        fs::create_directory_symlink("../elsewhere", dir.path() / "out" / "link");
    }
    std::string at(const std::string& relative) const { return (dir.path() / relative).string(); }

    temp_dir dir;
};

// What lies beyond files: a TCP connection to a listener of this process,
// and a signal to this process, which is outside the child's sandbox.
struct beyond_files {
    ombrix::testing::loopback_listener listener;
    void try_them(int report, pid_t outside) const {
        say(report, listener.reachable(), "connect");
        say(report, ::kill(outside, 0) == 0, "signal");
    }
    // The words the sandbox leaves as they are without it. nobody may not
    // signal this process, sandbox or not.
    static std::string expected(bool unprivileged = false) {
        const kernel_reach reach = kernel_sandbox();
#if defined(__linux__)
        const bool filtered = seccomp_filters_allowed();
#else
        const bool filtered = false;
#endif
        return std::string("connect=") + (reach.network || filtered ? "no " : "yes ") + "signal=" +
               (reach.signals || unprivileged || filtered ? "no " : "yes ");
    }
};

TEST_F(Sandbox, ListingOpensAndCreatesNothing) {
    const beyond_files beyond;
    const pid_t outside = ::getpid();
    const bool reading = kernel_sandbox().reading;
    const std::string report = in_child([&](int report) {
        const process_status status;
        const ombrix::unique_fd input(::open(at("input").c_str(), O_RDONLY | O_CLOEXEC));
        ombrix::enter_reading_sandbox(input.fd);
        char buffer[16] = {};
        say(report, ::pread(input.fd, buffer, 9, 0) == 9 && std::string(buffer) == "the input", "read-input");
        say(report, ::write(STDERR_FILENO, "", 0) == 0, "write-stderr");
        if (reading) say(report, ::open(at("elsewhere/victim").c_str(), O_RDONLY | O_CLOEXEC) >= 0, "open-other");
        say(report, create_at(AT_FDCWD, at("out/new")), "create-below-out");
        say(report, create_at(AT_FDCWD, at("created")), "create-elsewhere");
        say(report, ::mkdir(at("made").c_str(), 0777) == 0, "mkdir");
        say(report, no_new_privileges(status), "no-new-privs");
        beyond.try_them(report, outside);
    });
    EXPECT_EQ(report, std::string("read-input=yes write-stderr=yes ") + (reading ? "open-other=no " : "") +
                          "create-below-out=no create-elsewhere=no mkdir=no no-new-privs=yes " +
                          beyond_files::expected());
    EXPECT_FALSE(fs::exists(at("created")));
    EXPECT_FALSE(fs::exists(at("made")));
}

#if defined(__linux__)
// Whether this kernel's Landlock takes `bit` of a ruleset's field alone.
bool landlock_takes(size_t field, int bit) {
    uint64_t fields[3] = {0, 0, 0};
    fields[field] = 1ULL << bit;
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, fields, sizeof fields, 0U);
    if (ruleset < 0) return false;
    ::close(static_cast<int>(ruleset));
    return true;
}

// Landlock alone, as where no seccomp filter can be added: a domain handles
// every right this kernel reports, not only those this program's authors
// knew, so that one it grants nobody is refused. Rights past Linux 6.12's
// (TCP binding and connecting, file-system rights to bit 15) are asked of the
// kernel: UDP connecting, and connecting to a pathname UNIX socket.
TEST_F(Sandbox, LandlockAloneRefusesRightsNewerThanItsAuthorsKnew) {
    bool newer_network = false;
    for (int bit = 2; bit < 8; ++bit) newer_network = newer_network || landlock_takes(1, bit);
    const bool unix_paths = landlock_takes(0, 16);
    if (!newer_network && !unix_paths) GTEST_SKIP() << "this kernel's Landlock governs no right newer than Linux 6.12's";
    const std::string socket_path = at("listening.sock");
    const ombrix::unique_fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un unix_address{};
    unix_address.sun_family = AF_UNIX;
    std::snprintf(unix_address.sun_path, sizeof unix_address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(listening.fd, reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address), 0);
    ASSERT_EQ(::listen(listening.fd, 4), 0);
    const ombrix::unique_fd receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in udp_address{};
    ASSERT_TRUE(ombrix::testing::bind_on_loopback(receiver.fd, udp_address));
    const std::string report = in_child([&](int report) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(1);
        const ombrix::unique_fd ruleset = ombrix::landlock_ruleset({}, 0);
        ombrix::enter_landlock_domain(ruleset);
        const ombrix::unique_fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        say(report, ::connect(udp.fd, reinterpret_cast<sockaddr*>(&udp_address), sizeof udp_address) == 0,
            "udp-connect");
        const ombrix::unique_fd unix_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        say(report,
            ::connect(unix_socket.fd, reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address) == 0,
            "unix-connect");
    });
    EXPECT_EQ(report, std::string("udp-connect=") + (newer_network ? "no" : "yes") + " unix-connect=" +
                          (unix_paths ? "no " : "yes "));
}
#endif

// As this user and, where it can be, as nobody: without privileges the
// sandbox is entered only with the promise that nothing run gains them. The
// run that makes the output directories may make them below the places
// where they are made; a writer then narrows that to its own directory.
TEST_F(Sandbox, WritingReachesOnlyBelowItsOwnOutputDirectory) {
    const beyond_files beyond;
    const pid_t outside = ::getpid();
    const bool truncating = kernel_sandbox().truncating;
    // Neither kind reads anything but its input by a path: where the kernel
    // governs reading, a file outside is closed to both.
    const std::string reads = kernel_sandbox().reading ? "making-read-elsewhere=no read-elsewhere=no "
                                                       : "making-read-elsewhere=yes read-elsewhere=yes ";
    fs::create_directories(dir.path() / "second");
    const bool unprivileged_too = ombrix::testing::unprivileged_runs_possible("", "");
    if (unprivileged_too) {
        ASSERT_TRUE(ombrix::testing::give_to_unprivileged(dir.path()));
    }
    for (const bool unprivileged : {false, true}) {
        if (unprivileged && !unprivileged_too) continue;  // not root
        SCOPED_TRACE(unprivileged ? "as nobody" : "as this user");
        const std::string report = in_child([&](int report) {
            if (unprivileged && !ombrix::testing::become_unprivileged()) ::_exit(1);
            const process_status status;
            const ombrix::unique_fd input(::open(at("input").c_str(), O_RDONLY | O_CLOEXEC));
            const ombrix::unique_fd out(::open(at("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const ombrix::unique_fd second(::open(at("second").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const int places[] = {out.fd, second.fd};
            ombrix::enter_making_sandbox(input.fd, places, false);
            say(report, ::mkdirat(second.fd, "made", 0777) == 0, "mkdir-below-second");
            say(report, create_at(AT_FDCWD, at("elsewhere/created")), "making-create-elsewhere");
            say(report, ::open(at("elsewhere/victim").c_str(), O_RDONLY | O_CLOEXEC) >= 0, "making-read-elsewhere");
            ombrix::enter_writing_sandbox(input.fd, out.fd, false);
            say(report, ::open(at("elsewhere/victim").c_str(), O_RDONLY | O_CLOEXEC) >= 0, "read-elsewhere");
            say(report, create_at(second.fd, "file"), "create-below-second");
            say(report, ::mkdirat(second.fd, "made-too", 0777) == 0, "mkdir-below-second");
            say(report, ::mkdirat(out.fd, "sub", 0777) == 0, "mkdir-below");
            say(report, create_at(out.fd, "sub/file"), "create-below");
            say(report, create_at(out.fd, "sub/.tmp") && ::renameat(out.fd, "sub/.tmp", out.fd, "sub/file") == 0,
                "replace-below");
            say(report, ::unlinkat(out.fd, "sub/file", 0) == 0, "remove-below");
            // Only directories and regular files belong below it.
            say(report, ::symlinkat("/", out.fd, "symlink") == 0, "symlink-below");
            say(report, ::mkfifoat(out.fd, "fifo", 0600) == 0, "fifo-below");
            say(report, ::mknodat(out.fd, "device", S_IFCHR | 0600, makedev(1, 3)) == 0, "device-below");
            say(report, create_at(out.fd, "link/planted"), "create-through-link");
            say(report, create_at(AT_FDCWD, at("elsewhere/created")), "create-elsewhere");
            say(report, ::symlink("/", at("elsewhere/symlink").c_str()) == 0, "symlink-elsewhere");
            say(report, ::open(at("elsewhere/victim").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) >= 0,
                "truncate-elsewhere");
            say(report, ::truncate(at("elsewhere/victim").c_str(), 1) == 0, "truncate-call-elsewhere");
            say(report, ::unlink(at("elsewhere/victim").c_str()) == 0, "remove-elsewhere");
            create_at(out.fd, "moving");
            say(report, ::renameat(out.fd, "moving", AT_FDCWD, at("elsewhere/moved").c_str()) == 0, "rename-out");
            say(report, ::renameat(AT_FDCWD, at("elsewhere/victim").c_str(), out.fd, "taken") == 0, "rename-in");
            say(report, no_new_privileges(status), "no-new-privs");
            beyond.try_them(report, outside);
        });
        EXPECT_EQ(report,
                  std::string("mkdir-below-second=yes making-create-elsewhere=no ") + reads +
                      "create-below-second=no "
                              "mkdir-below-second=no mkdir-below=yes create-below=yes replace-below=yes "
                              "remove-below=yes symlink-below=no fifo-below=no device-below=no "
                              "create-through-link=no create-elsewhere=no symlink-elsewhere=no "
                              "truncate-elsewhere=no " +
                      (truncating ? "truncate-call-elsewhere=no " : "truncate-call-elsewhere=yes ") +
                      "remove-elsewhere=no rename-out=no rename-in=no no-new-privs=yes " +
                      beyond_files::expected(unprivileged));
        if (truncating) {
            EXPECT_EQ(fs::exists(at("elsewhere/victim")) ? read_file(at("elsewhere/victim")) : "(removed)", "victim");
        }
        EXPECT_EQ(fs::directory_iterator(at("elsewhere"))->path().filename(), "victim");
        EXPECT_EQ(files_in(at("second")), std::vector<std::string>{"made"});
        // The next round starts from the same tree.
        for (const char* made : {"out", "elsewhere", "second"}) fs::remove_all(at(made));
        SetUp();
        fs::create_directories(dir.path() / "second");
        if (unprivileged_too) {
            ASSERT_TRUE(ombrix::testing::give_to_unprivileged(dir.path()));
        }
    }
}

#if defined(__linux__)
#if defined(__x86_64__)
// A system call the way a 32-bit program makes it, through int 0x80, with
// up to three arguments; gives the kernel's answer (-errno on failure).
long i386_call(long number, long a = 0, long b = 0, long c = 0) {
    long result;
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(number), "b"(a), "c"(b), "d"(c)
                 : "r8", "r9", "r10", "r11", "memory", "cc");
    return result;
}
constexpr long i386_getpid = 20;
constexpr long i386_socket = 359;
constexpr long x32_bit = 0x40000000;

// Whether this kernel runs 32-bit calls at all (it may be built or booted
// without them, and then ends a process that tries one).
bool i386_calls_run() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(i386_call(i386_getpid) == ::getpid() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

// "ok" for a call that worked, else the error it failed with. What the
// calls made stays open until the child ends.
std::string outcome(long result, int error) {
    if (result >= 0) return "ok";
    if (error == EACCES) return "EACCES";
    if (error == ENOSYS) return "ENOSYS";
    return error == EINVAL ? "EINVAL" : "errno " + std::to_string(error);
}

// The three kinds of confined process, entered as a run enters them.
enum class process_kind { reading, making, writing };

const char* name_of(process_kind kind) {
    return kind == process_kind::reading ? "reading" : kind == process_kind::making ? "making" : "writing";
}

void enter(process_kind kind, int input, int directory) {
    const int places[] = {directory};
    switch (kind) {
    case process_kind::reading:
        ombrix::enter_reading_sandbox(input);
        break;
    case process_kind::making:
        ombrix::enter_making_sandbox(input, places, false);
        break;
    case process_kind::writing:
        ombrix::enter_making_sandbox(input, places, false);
        ombrix::enter_writing_sandbox(input, directory, false);
        break;
    }
}

// Once confined, each process makes only the system calls its kind needs:
// no socket of any kind, by the native calls or by another architecture's;
// nothing that changes a file's metadata, reaches keys, the kernel's other
// interfaces or other processes, or starts a program; a fork only where the
// run starts its writers. What a run needs goes on: a pipe for the kernel's
// copy where files are written.
TEST(SystemCallFilter, EachProcessMakesOnlyTheCallsOfItsKind) {
    if (!seccomp_filters_allowed()) GTEST_SKIP() << "this system lets no process add a seccomp filter that takes effect";
    if (ombrix::tools_inside()) {
        GTEST_SKIP() << "a build for testing under valgrind or a sanitizer, whose filter lets the tool trace, "
                        "start threads and run programs";
    }
    temp_dir dir;
    write_file(dir.path() / "outside", "outside");
    const std::string outside = (dir.path() / "outside").string();
    const std::string untouched = file_metadata(outside);
#if defined(__x86_64__)
    const bool i386 = i386_calls_run();
#endif
    for (const process_kind kind : {process_kind::reading, process_kind::making, process_kind::writing}) {
        SCOPED_TRACE(name_of(kind));
        fs::create_directories(dir.path() / "out");
        write_file(dir.path() / "out/from", "from");
        const std::string report = in_child([&](int report) {
            const ombrix::unique_fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            const ombrix::unique_fd out(::open((dir.path() / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            enter(kind, input.fd, out.fd);
            const auto tell = [&](const char* what, long result, int error) {
                const std::string word = std::string(what) + "=" + outcome(result, error) + " ";
                if (::write(report, word.data(), word.size()) < 0) ::_exit(1);
            };
            const auto call = [&](const char* what, long result) { tell(what, result, errno); };
            struct kind_of_socket {
                const char* what;
                int family, type, protocol;
            };
            for (const kind_of_socket& k :
                 {kind_of_socket{"udp", AF_INET, SOCK_DGRAM, 0}, kind_of_socket{"tcp", AF_INET, SOCK_STREAM, 0},
                  kind_of_socket{"udp6", AF_INET6, SOCK_DGRAM, 0}, kind_of_socket{"unix", AF_UNIX, SOCK_STREAM, 0},
                  kind_of_socket{"netlink", AF_NETLINK, SOCK_RAW, NETLINK_ROUTE}}) {
                call(k.what, ::socket(k.family, k.type | SOCK_CLOEXEC, k.protocol));
            }
            int ends[2];
            call("socketpair", ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
#if defined(__x86_64__)
            call("x32-socket", ::syscall(x32_bit | SYS_socket, AF_INET, SOCK_DGRAM, 0));
            call("x32-getpid", ::syscall(x32_bit | SYS_getpid));
            if (i386) {
                // The kernel's answer itself: no C library sets errno here.
                const long i386_made = i386_call(i386_socket, AF_INET, SOCK_DGRAM);
                tell("i386-socket", i386_made, static_cast<int>(-i386_made));
                const long i386_pid = i386_call(i386_getpid);
                tell("i386-getpid", i386_pid, static_cast<int>(-i386_pid));
            }
#endif
            // io_uring makes sockets and opens files past every rule above.
            call("io_uring", ::syscall(SYS_io_uring_setup, 8, nullptr));
            call("chmod", ::syscall(SYS_fchmodat, AT_FDCWD, outside.c_str(), 06777));
            call("chown", ::syscall(SYS_fchownat, AT_FDCWD, outside.c_str(), 0, 0, 0));
            call("setxattr", ::syscall(SYS_setxattr, outside.c_str(), "user.planted", "x", 1, 0));
            call("utimensat", ::syscall(SYS_utimensat, AT_FDCWD, outside.c_str(), nullptr, 0));
            call("keyctl", ::syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3 /* the session's */, 0));
            call("add_key", ::syscall(SYS_add_key, "user", "planted", "x", 1, -3));
            call("bpf", ::syscall(SYS_bpf, 0 /* BPF_MAP_CREATE */, nullptr, 0));
            call("perf_event_open", ::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0));
            call("ptrace", ::syscall(SYS_ptrace, 0 /* PTRACE_TRACEME */, 0, 0, 0));
            call("process_vm_readv", ::syscall(SYS_process_vm_readv, ::getppid(), nullptr, 0, nullptr, 0, 0));
            call("unshare", ::syscall(SYS_unshare, CLONE_NEWUSER));
            call("setns", ::syscall(SYS_setns, -1, 0));
            call("mount", ::syscall(SYS_mount, "none", "/", "tmpfs", 0, nullptr));
            call("sethostname", ::syscall(SYS_sethostname, "planted", 7));
            call("personality", ::syscall(SYS_personality, 0xffffffff));
            const char* const argv[] = {"true", nullptr};
            call("execve", ::syscall(SYS_execve, "/bin/true", argv, environ));
            // TIOCSTI would type into a terminal; only TCGETS is asked.
            call("ioctl-tiocsti", ::syscall(SYS_ioctl, STDIN_FILENO, TIOCSTI, "x"));
            call("fcntl-setown", ::syscall(SYS_fcntl, STDERR_FILENO, F_SETOWN, ::getppid()));
            call("mmap-exec", reinterpret_cast<long>(::mmap(nullptr, 4096, PROT_READ | PROT_EXEC,
                                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)));
            call("clone-namespace", ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0));
            const pid_t forked = ::fork();
            if (forked == 0) ::_exit(0);
            if (forked > 0) ::waitpid(forked, nullptr, 0);
            call("fork", forked);
            call("pipe", ::pipe2(ends, O_CLOEXEC));
            // A whiteout leaves a device node where the source was; an
            // exchange moves what was at the target.
            // The lease is only ever given up once the run is confined; the
            // writer's death signal is SIGKILL and its ambient set only
            // cleared. (/dev/null takes no lease: EINVAL is the kernel's.)
            call("fcntl-setlease-read", ::syscall(SYS_fcntl, input.fd, F_SETLEASE, F_RDLCK));
            call("fcntl-setlease-unlock", ::syscall(SYS_fcntl, input.fd, F_SETLEASE, F_UNLCK));
            call("prctl-deathsig-term", ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0));
            call("prctl-deathsig-kill", ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0));
            call("prctl-ambient-raise", ::syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, 0, 0, 0));
            call("prctl-ambient-clear", ::syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0));
            // Signals only where they belong (signal 0: nothing is sent),
            // and limits only asked, never set (to what they are, here).
            call("tgkill-parent", ::syscall(SYS_tgkill, ::getppid(), ::getppid(), 0));
            call("kill-group", ::syscall(SYS_kill, 0, 0));
            call("kill-everyone", ::syscall(SYS_kill, -1, 0));
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            call("prlimit-set", ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &limit, nullptr));
            call("renameat2-whiteout", ::syscall(SYS_renameat2, out.fd, "from", out.fd, "to", RENAME_WHITEOUT));
            call("renameat2-exchange", ::syscall(SYS_renameat2, out.fd, "from", out.fd, "from", RENAME_EXCHANGE));
        });
        std::string expected = "udp=EACCES tcp=EACCES udp6=EACCES unix=EACCES netlink=EACCES socketpair=EACCES ";
#if defined(__x86_64__)
        expected += "x32-socket=EACCES x32-getpid=EACCES ";
        if (i386) expected += "i386-socket=EACCES i386-getpid=EACCES ";
#endif
        expected +=
            "io_uring=ENOSYS chmod=ENOSYS chown=ENOSYS setxattr=ENOSYS utimensat=ENOSYS keyctl=ENOSYS "
            "add_key=ENOSYS bpf=ENOSYS perf_event_open=ENOSYS ptrace=ENOSYS process_vm_readv=ENOSYS "
            "unshare=ENOSYS setns=ENOSYS mount=ENOSYS sethostname=ENOSYS personality=ENOSYS execve=ENOSYS "
            "ioctl-tiocsti=EACCES fcntl-setown=EACCES mmap-exec=EACCES ";
        expected += kind == process_kind::making ? "clone-namespace=EACCES fork=ok " : "clone-namespace=ENOSYS fork=ENOSYS ";
        expected += kind == process_kind::reading ? "pipe=ENOSYS " : "pipe=ok ";
        expected += "fcntl-setlease-read=EACCES fcntl-setlease-unlock=EINVAL ";
        expected += kind == process_kind::making
                        ? "prctl-deathsig-term=EACCES prctl-deathsig-kill=ok prctl-ambient-raise=EACCES "
                          "prctl-ambient-clear=ok "
                        : "prctl-deathsig-term=ENOSYS prctl-deathsig-kill=ENOSYS prctl-ambient-raise=ENOSYS "
                          "prctl-ambient-clear=ENOSYS ";
        // The filter lets the making kind signal one process; Landlock keeps
        // it from one outside its domain where the kernel scopes signals.
        const std::string parent_signal = kernel_sandbox().signals ? "errno 1 " : "ok ";
        expected += kind == process_kind::making
                        ? "tgkill-parent=" + parent_signal + "kill-group=EACCES kill-everyone=EACCES "
                        : "tgkill-parent=EACCES kill-group=ENOSYS kill-everyone=ENOSYS ";
        expected += kind == process_kind::reading ? "prlimit-set=ENOSYS " : "prlimit-set=EACCES ";
        expected += kind == process_kind::reading ? "renameat2-whiteout=ENOSYS renameat2-exchange=ENOSYS "
                                                  : "renameat2-whiteout=EACCES renameat2-exchange=EACCES ";
        EXPECT_EQ(report, expected);
        EXPECT_EQ(file_metadata(outside), untouched);
        fs::remove_all(dir.path() / "out");
    }
}

// A run started with capabilities keeps only those its kind of process
// uses, in every set: none to read; to make and write below directories whose
// permissions would refuse it, CAP_DAC_OVERRIDE, and with -f CAP_FOWNER, to
// replace another user's file in a sticky directory.
TEST(Capabilities, EachProcessKeepsOnlyWhatItUses) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: a run without capabilities has none to give up";
    if (!kernel_sandbox().files && !seccomp_filters_allowed()) GTEST_SKIP() << "neither Landlock nor a seccomp filter takes effect here, or a build without the sandbox";
    temp_dir dir;
    struct capability_case {
        process_kind kind;
        bool force;
        const char* kept;  // CapEff, CapPrm and CapBnd
    };
    const capability_case cases[] = {
        {process_kind::reading, false, "0000000000000000"},
        {process_kind::making, false, "0000000000000002"},
        {process_kind::making, true, "000000000000000a"},
        {process_kind::writing, false, "0000000000000002"},
        {process_kind::writing, true, "000000000000000a"},
    };
    for (const capability_case& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.kind)) + (c.force ? " with -f" : ""));
        const std::string report = in_child([&](int report) {
            const process_status status;
            const ombrix::unique_fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            const ombrix::unique_fd out(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const int places[] = {out.fd};
            if (c.kind == process_kind::reading) {
                ombrix::enter_reading_sandbox(input.fd);
            } else {
                ombrix::enter_making_sandbox(input.fd, places, c.force);
                if (c.kind == process_kind::writing) ombrix::enter_writing_sandbox(input.fd, out.fd, c.force);
            }
            std::string sets;
            for (const char* set : {"CapEff", "CapPrm", "CapBnd", "CapInh", "CapAmb"}) {
                sets += std::string(set) + "=" + status.field(set) + " ";
            }
            if (::write(report, sets.data(), sets.size()) < 0) ::_exit(1);
        });
        const std::string kept = c.kept;
        EXPECT_EQ(report, "CapEff=" + kept + " CapPrm=" + kept + " CapBnd=" + kept +
                              " CapInh=0000000000000000 CapAmb=0000000000000000 ");
    }
}
#endif

}  // namespace
