// SPDX-License-Identifier: BSD-2-Clause
// What each sandbox allows and denies, tried in a child process that enters
// it (a sandbox cannot be left again).
#include "cli/sandbox.hpp"

#include "base/unique_fd.hpp"
#include "support/loopback_listener.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ombrix::testing::read_file;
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

class Sandbox : public testing::Test {
protected:
    void SetUp() override {
        if (!ombrix::sandbox_available()) GTEST_SKIP() << "this kernel offers no sandbox (no Landlock, no Capsicum)";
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
    // The words the sandbox leaves as they are without it.
    static std::string expected() {
        const ombrix::sandbox_reach reach = ombrix::sandbox_coverage();
        return std::string("connect=") + (reach.network ? "no " : "yes ") + "signal=" + (reach.signals ? "no " : "yes ");
    }
};

TEST_F(Sandbox, ListingOpensAndCreatesNothing) {
    const beyond_files beyond;
    const pid_t outside = ::getpid();
    const bool reading = ombrix::sandbox_coverage().reading;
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
        beyond.try_them(report, outside);
    });
    EXPECT_EQ(report, std::string("read-input=yes write-stderr=yes ") + (reading ? "open-other=no " : "") +
                          "create-below-out=no create-elsewhere=no mkdir=no " + beyond_files::expected());
    EXPECT_FALSE(fs::exists(at("created")));
    EXPECT_FALSE(fs::exists(at("made")));
}

TEST_F(Sandbox, WritingReachesOnlyBelowTheOutputDirectories) {
    const beyond_files beyond;
    const pid_t outside = ::getpid();
    fs::create_directories(dir.path() / "second");
    const std::string report = in_child([&](int report) {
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
        say(report, create_at(out.fd, "link/planted"), "create-through-link");
        say(report, create_at(AT_FDCWD, at("elsewhere/created")), "create-elsewhere");
        say(report, ::open(at("elsewhere/victim").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) >= 0, "truncate-elsewhere");
        say(report, ::unlink(at("elsewhere/victim").c_str()) == 0, "remove-elsewhere");
        create_at(out.fd, "moving");
        say(report, ::renameat(out.fd, "moving", AT_FDCWD, at("elsewhere/moved").c_str()) == 0, "rename-out");
        say(report, ::renameat(AT_FDCWD, at("elsewhere/victim").c_str(), out.fd, "taken") == 0, "rename-in");
        beyond.try_them(report, outside);
    });
    EXPECT_EQ(report,
              "create-below-second=yes mkdir-below=yes create-below=yes replace-below=yes remove-below=yes "
              "create-through-link=no create-elsewhere=no truncate-elsewhere=no remove-elsewhere=no rename-out=no "
              "rename-in=no " + beyond_files::expected());
    EXPECT_EQ(read_file(at("elsewhere/victim")), "victim");
    EXPECT_EQ(fs::directory_iterator(at("elsewhere"))->path().filename(), "victim");
}

}  // namespace
