// SPDX-License-Identifier: BSD-2-Clause
// What each sandbox allows and denies, tried in a child process that enters
// it (a sandbox cannot be left again).
#include "cli/sandbox.hpp"

#include "base/unique_fd.hpp"
#include "support/kernel_sandbox.hpp"
#include "support/loopback_listener.hpp"
#include "support/process.hpp"
#include "support/seccomp_filters.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

namespace {

namespace fs = std::filesystem;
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

bool create_at(int directory, const std::string& path) {
    const int fd = ::openat(directory, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = ::write(fd, "x", 1) == 1;
    ::close(fd);
    return written;
}

// Whether the process promised that nothing it runs gains privileges, which
// lets a process without privileges confine itself; true where there is no
// such promise to make.
bool no_new_privileges() {
#if defined(__linux__)
    return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
#else
    return true;
#endif
}

class Sandbox : public testing::Test {
protected:
    void SetUp() override {
        if (!kernel_sandbox().files) GTEST_SKIP() << "this kernel offers no sandbox (no Landlock, no Capsicum)";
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
        const bool network = reach.network || seccomp_filters_allowed();
#else
        const bool network = reach.network;
#endif
        return std::string("connect=") + (network ? "no " : "yes ") + "signal=" + (reach.signals || unprivileged ? "no " : "yes ");
    }
};

TEST_F(Sandbox, ListingOpensAndCreatesNothing) {
    const beyond_files beyond;
    const pid_t outside = ::getpid();
    const bool reading = kernel_sandbox().reading;
    const std::string report = in_child([&](int report) {
        const ombrix::unique_fd input(::open(at("input").c_str(), O_RDONLY | O_CLOEXEC));
        ombrix::enter_listing_sandbox(input.fd);
        char buffer[16] = {};
        say(report, ::pread(input.fd, buffer, 9, 0) == 9 && std::string(buffer) == "the input", "read-input");
        say(report, ::write(STDERR_FILENO, "", 0) == 0, "write-stderr");
        if (reading) say(report, ::open(at("elsewhere/victim").c_str(), O_RDONLY | O_CLOEXEC) >= 0, "open-other");
        say(report, create_at(AT_FDCWD, at("out/new")), "create-below-out");
        say(report, create_at(AT_FDCWD, at("created")), "create-elsewhere");
        say(report, ::mkdir(at("made").c_str(), 0777) == 0, "mkdir");
        say(report, no_new_privileges(), "no-new-privs");
        beyond.try_them(report, outside);
    });
    EXPECT_EQ(report, std::string("read-input=yes write-stderr=yes ") + (reading ? "open-other=no " : "") +
                          "create-below-out=no create-elsewhere=no mkdir=no no-new-privs=yes " +
                          beyond_files::expected());
    EXPECT_FALSE(fs::exists(at("created")));
    EXPECT_FALSE(fs::exists(at("made")));
}

// As this user and, where it can be, as nobody: without privileges the
// sandbox is entered only with the promise that nothing run gains them.
TEST_F(Sandbox, WritingReachesOnlyBelowTheOutputDirectories) {
    const beyond_files beyond;
    const pid_t outside = ::getpid();
    const bool truncating = kernel_sandbox().truncating;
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
            const ombrix::unique_fd input(::open(at("input").c_str(), O_RDONLY | O_CLOEXEC));
            const ombrix::unique_fd out(::open(at("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const ombrix::unique_fd second(::open(at("second").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const int directories[] = {out.fd, second.fd};
            ombrix::enter_writing_sandbox(input.fd, directories);
            say(report, create_at(second.fd, "file"), "create-below-second");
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
            say(report, no_new_privileges(), "no-new-privs");
            beyond.try_them(report, outside);
        });
        EXPECT_EQ(report,
                  std::string("create-below-second=yes mkdir-below=yes create-below=yes replace-below=yes "
                              "remove-below=yes symlink-below=no fifo-below=no device-below=no "
                              "create-through-link=no create-elsewhere=no symlink-elsewhere=no "
                              "truncate-elsewhere=no ") +
                      (truncating ? "truncate-call-elsewhere=no " : "truncate-call-elsewhere=yes ") +
                      "remove-elsewhere=no rename-out=no rename-in=no no-new-privs=yes " +
                      beyond_files::expected(unprivileged));
        if (truncating) {
            EXPECT_EQ(fs::exists(at("elsewhere/victim")) ? read_file(at("elsewhere/victim")) : "(removed)", "victim");
        }
        EXPECT_EQ(fs::directory_iterator(at("elsewhere"))->path().filename(), "victim");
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
    return error == EACCES ? "EACCES" : "errno " + std::to_string(error);
}

// Once confined, listing or writing, no socket of any kind can be made, by
// the native calls or by another architecture's, and everything else goes
// on: a pipe is made as ever.
TEST(SocketFilter, NoSocketCanBeMadeOnceConfined) {
    if (!seccomp_filters_allowed()) GTEST_SKIP() << "this system lets no process add a seccomp filter";
    temp_dir dir;
#if defined(__x86_64__)
    const bool i386 = i386_calls_run();
#endif
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "writing" : "listing");
        const std::string report = in_child([&](int report) {
            const ombrix::unique_fd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            const ombrix::unique_fd out(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const int directories[] = {out.fd};
            if (writing) {
                ombrix::enter_writing_sandbox(input.fd, directories);
            } else {
                ombrix::enter_listing_sandbox(input.fd);
            }
            const auto tell = [&](const char* what, long result, int error) {
                const std::string word = std::string(what) + "=" + outcome(result, error) + " ";
                if (::write(report, word.data(), word.size()) < 0) ::_exit(1);
            };
            struct kind {
                const char* what;
                int family, type, protocol;
            };
            for (const kind& k : {kind{"udp", AF_INET, SOCK_DGRAM, 0}, kind{"tcp", AF_INET, SOCK_STREAM, 0},
                                  kind{"udp6", AF_INET6, SOCK_DGRAM, 0}, kind{"unix", AF_UNIX, SOCK_STREAM, 0},
                                  kind{"netlink", AF_NETLINK, SOCK_RAW, NETLINK_ROUTE}}) {
                const int made = ::socket(k.family, k.type | SOCK_CLOEXEC, k.protocol);
                tell(k.what, made, errno);
            }
            int ends[2];
            const int paired = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
            tell("socketpair", paired, errno);
#if defined(__x86_64__)
            const long x32_socket = ::syscall(x32_bit | SYS_socket, AF_INET, SOCK_DGRAM, 0);
            tell("x32-socket", x32_socket, errno);
            const long x32_getpid = ::syscall(x32_bit | SYS_getpid);
            tell("x32-getpid", x32_getpid, errno);
            if (i386) {
                // The kernel's answer itself: no C library sets errno here.
                const long i386_made = i386_call(i386_socket, AF_INET, SOCK_DGRAM);
                tell("i386-socket", i386_made, static_cast<int>(-i386_made));
                const long i386_pid = i386_call(i386_getpid);
                tell("i386-getpid", i386_pid, static_cast<int>(-i386_pid));
            }
#endif
            const int piped = ::pipe2(ends, O_CLOEXEC);
            tell("pipe", piped, errno);
        });
        std::string expected = "udp=EACCES tcp=EACCES udp6=EACCES unix=EACCES netlink=EACCES socketpair=EACCES ";
#if defined(__x86_64__)
        expected += "x32-socket=EACCES x32-getpid=EACCES ";
        if (i386) expected += "i386-socket=EACCES i386-getpid=EACCES ";
#endif
        EXPECT_EQ(report, expected + "pipe=ok ");
    }
}
#endif

}  // namespace
