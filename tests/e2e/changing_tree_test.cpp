// SPDX-License-Identifier: BSD-2-Clause
// Writing while others change the file system: a directory of the output
// tree swapped for a link during the run, hard links planted in it, a file
// system that fills up, an input that shrinks, and chains deeper than any
// path. Whatever happens, nothing is written outside the output directory
// and no existing file is lost.
#include "support/bundle_builder.hpp"
#include "support/environment.hpp"
#include "support/planted_entries.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

// Under a wrapper such as valgrind every run is many times slower.
bool wrapped() { return std::getenv("OMBRIX_TEST_WRAPPER") != nullptr; }

// Memory is the program's own only without a wrapper or a sanitizer's shadow.
bool memory_is_measurable() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    return !wrapped();
}

// Swaps `a` and `b` (one a directory, the other a link) over and over.
void swap_once(const fs::path& a, const fs::path& b, const fs::path& hold) {
#if defined(__linux__)
    (void)hold;
    ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
#else
    ::rename(a.c_str(), hold.c_str());
    ::rename(b.c_str(), a.c_str());
    ::rename(hold.c_str(), b.c_str());
#endif
}

TEST(ChangingTree, ADirectorySwappedForALinkOutsideNeverLeadsAFileThere) {
    const size_t modules = wrapped() ? 2'000 : 20'000;
    const int rounds = wrapped() ? 1 : 3;
    // Modules alternate between d/ and e/, so d is walked into afresh again
    // and again while it is being swapped.
    std::vector<std::pair<std::string, std::string>> contents;
    for (size_t i = 0; i < modules; ++i) {
        contents.push_back({(i % 2 ? "/$bunfs/e/f" : "/$bunfs/d/x") + std::to_string(i % 100) + "/m" +
                                std::to_string(i),
                            "module " + std::to_string(i)});
    }
    const std::string bundle = bundle_of(contents);
    for (int round = 0; round < rounds; ++round) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string("round ") + std::to_string(round) + (force ? " with -f" : ""));
            temp_dir dir;
            const fs::path out = dir.path() / "out";
            const fs::path sentinel = dir.path() / "sentinel";
            fs::create_directories(out / "d");
            fs::create_directories(sentinel / "x0");
            // With -f an escape would replace these; without, they would
            // only stop the run in its existence test.
            if (force) {
                write_file(sentinel / "x0" / "m0", "victim");
                write_file(sentinel / "m0", "victim");
            }
            fs::create_directory_symlink("../sentinel", out / "swap");
            write_file(dir.path() / "app", bundle);
            const std::vector<std::string> before = files_below(sentinel);

            std::atomic<bool> stop{false};
            std::thread attacker([&] {
                while (!stop.load(std::memory_order_relaxed)) swap_once(out / "d", out / "swap", out / "hold");
            });
            std::vector<std::string> args{"-o", "out", "app"};
            if (force) args.insert(args.begin(), "-f");
            const run_result result = run_ombrix(args, {.cwd = dir.path()});
            stop = true;
            attacker.join();

            EXPECT_FALSE(result.timed_out);
            // It may meet the link and stop there, or never meet it; the
            // existence test before writing follows it, and may find the
            // sentinel's files there.
            if (result.status != 0) {
                EXPECT_EQ(result.status, 73) << result.err;
                EXPECT_TRUE(result.err.ends_with(": not a directory\n") ||
                            result.err.ends_with(": already exists (-f overwrites)\n"))
                    << result.err;
            }
            EXPECT_EQ(files_below(sentinel), before);
            if (force) {
                EXPECT_EQ(read_file(sentinel / "m0"), "victim");
                EXPECT_EQ(read_file(sentinel / "x0" / "m0"), "victim");
            }
        }
    }
}

TEST(ChangingTree, ForceReplacesAHardLinkWithoutTouchingTheOtherName) {
    temp_dir dir;
    fs::create_directories(dir.path() / "out" / "sub");
    write_file(dir.path() / "victim", "another user's bytes");
    ASSERT_EQ(::chmod((dir.path() / "victim").c_str(), 04755), 0);
    fs::create_hard_link(dir.path() / "victim", dir.path() / "out" / "sub" / "tool");
    write_file(dir.path() / "app", bundle_of({{"/$bunfs/sub/tool", "from the bundle"}}));

    expect_result(run_ombrix({"-f", "-o", "out", "app"}, {.cwd = dir.path()}), 0, "", "");
    EXPECT_EQ(read_file(dir.path() / "out" / "sub" / "tool"), "from the bundle");
    EXPECT_EQ(read_file(dir.path() / "victim"), "another user's bytes");
    struct stat status {};
    ASSERT_EQ(::stat((dir.path() / "victim").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 04755u);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(files_below(dir.path() / "out"), (std::vector<std::string>{"sub/", "sub/tool"}));
}

// A file system of its own, mounted when the tests run as root: a small one
// to fill up, or one where thousands of directories come and go fast (on a
// disk mounted with discard, each removal waits for the device).
class private_tmpfs {
public:
    private_tmpfs(const fs::path& at, const char* size) : at_(at) {
        fs::create_directories(at);
#if defined(__linux__)
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        error_ = errno;
#else
        (void)size;
        error_ = ENOSYS;
#endif
    }
    ~private_tmpfs() {
#if defined(__linux__)
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
#endif
    }
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] int error() const { return error_; }

private:
    fs::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST(ChangingTree, AFullFileSystemLeavesNoPartFileAndLosesNoOldOne) {
    temp_dir dir;
    const private_tmpfs small(dir.path() / "small", "64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(small.error());
    const std::string big(2 << 20, 'b');
    const std::string no_space = std::strerror(ENOSPC);
    for (const bool large : {false, true}) {
        // Above 1 MiB the kernel copies from the input; below, writes do.
        const std::string module = large ? big : std::string(200 << 10, 'w');
        write_file(dir.path() / "app",
                   bundle_of({{"/$bunfs/a.txt", "a"}, {"/$bunfs/big.bin", module}, {"/$bunfs/z.txt", "z"}}));
        {
            SCOPED_TRACE(large ? "large, new file" : "small, new file");
            expect_result(run_ombrix({"-o", "small", "app"}, {.cwd = dir.path()}), 74, "",
                          diagnostic("small/big.bin: " + no_space));
            EXPECT_EQ(files_below(dir.path() / "small"), std::vector<std::string>{"a.txt"});
        }
        {
            SCOPED_TRACE(large ? "large, with -f over an old file" : "small, with -f over an old file");
            write_file(dir.path() / "small" / "big.bin", "the old bytes");
            expect_result(run_ombrix({"-f", "-o", "small", "app"}, {.cwd = dir.path()}), 74, "",
                          diagnostic("small/big.bin: " + no_space));
            EXPECT_EQ(read_file(dir.path() / "small" / "big.bin"), "the old bytes");
            EXPECT_EQ(files_below(dir.path() / "small"), (std::vector<std::string>{"a.txt", "big.bin"}));
        }
        fs::remove(dir.path() / "small" / "a.txt");
        fs::remove(dir.path() / "small" / "big.bin");
    }
}

#if defined(OMBRIX_SHRINKING_INPUT)
TEST(ChangingTree, AnInputThatShrinksWhileReadEndsWithAMessage) {
    const std::string large(3 << 20, 'L');
    const struct {
        const char* what;
        const char* when;
        std::vector<std::string> args;
    } cases[] = {
        {"listing, cut as soon as it is open", "begin", {"-l", "-o", "out", "app"}},
        {"writing, cut as soon as it is open", "begin", {"-o", "out", "app"}},
        {"writing, cut while a module is copied", "copy", {"-o", "out", "app"}},
        {"writing with -f, cut while a module is copied", "copy", {"-f", "-o", "out", "app"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir.path() / "app", "#!/bin/sh\n" + bundle_of({{"/$bunfs/a.txt", "a"}, {"/$bunfs/big", large}}));
        fs::create_directories(dir.path() / "out");
        write_file(dir.path() / "out" / "big", "old");
        if (c.args[0] != "-f") fs::remove(dir.path() / "out" / "big");
        const scoped_preload preload(OMBRIX_SHRINKING_INPUT);
        const scoped_environment input("OMBRIX_SHRINK_INPUT", (dir.path() / "app").string());
        const scoped_environment when("OMBRIX_SHRINK_AT", c.when);
        expect_result(run_ombrix(c.args, {.cwd = dir.path()}), 74, "",
                      diagnostic("app: input file changed while being read"));
        // No part of the module that was being written is left.
        const std::vector<std::string> left = files_below(dir.path() / "out");
        if (c.args[0] == "-f") {
            EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "big"}));
            EXPECT_EQ(read_file(dir.path() / "out" / "big"), "old");
        } else if (std::string(c.when) == "copy") {
            EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
        } else {
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}
#endif

TEST(ChangingTree, DeepChainsNeedFewDescriptors) {
    // Each module under its own chain of 1,000 directories, with the program
    // allowed only 64 descriptors.
    temp_dir dir;
    const private_tmpfs fast(dir.path() / "fast", "512m");
    const size_t chains = !fast.mounted() ? 3 : wrapped() ? 5 : 50;
    std::vector<std::pair<std::string, std::string>> contents;
    for (size_t i = 0; i < chains; ++i) {
        std::string name = "/$bunfs/c" + std::to_string(i) + "/";
        for (int level = 0; level < 1'000; ++level) name += "l/";
        contents.push_back({name + "m", "module " + std::to_string(i)});
    }
    write_file(dir.path() / "fast" / "app", bundle_of(contents));
    fs::create_directories(dir.path() / "fast" / "out");
    const run_result result = run_child(dir.path() / "fast", standard_input::dev_null, std::chrono::minutes(5), [] {
        const rlimit descriptors{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) child_fail("setrlimit");
        const std::string binary = ombrix_binary.string();
        const char* argv[] = {"ombrix", "-o", "out", "app", nullptr};
        ::execv(binary.c_str(), const_cast<char* const*>(argv));
        child_fail("execv");
    });
    expect_result(result, 0, "", "");
    if (memory_is_measurable()) {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        EXPECT_LT(usage.ru_maxrss, 32 * 1024) << "KiB at the peak";
    }
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir.path() / "fast" / "out")) {
        top.push_back(entry.path().filename());
    }
    EXPECT_EQ(top.size(), chains);
    remove_tree(dir.path() / "fast" / "out");
}

}  // namespace
}  // namespace ombrix::testing
