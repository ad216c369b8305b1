// SPDX-License-Identifier: BSD-2-Clause
// Writing while others change the file system: a directory of the output
// tree swapped for a link during the run, hard links planted in it, a file
// system that fills up or fails the last flush, a replacement that cannot be
// renamed. Nothing is written outside the output directory and no existing
// file is lost.
#include "support/bundle_builder.hpp"
#include "support/changing_world.hpp"
#include "support/elf_builder.hpp"
#include "support/environment.hpp"
#include "support/planted_entries.hpp"
#include "support/process.hpp"
#include "support/stopped_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/mman.h>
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
                while (!stop.load(std::memory_order_relaxed)) {
                    const std::lock_guard<std::recursive_mutex> quiet(fork_guard());
                    swap_once(out / "d", out / "swap", out / "hold");
                }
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

#if defined(OMBRIX_FAILING_CLOSE)
TEST(ChangingTree, AFailedLastFlushLeavesNoPartFileAndLosesNoOldOne) {
    // Some file systems (NFS, one over its quota) report a failed write only
    // as the file is closed.
    for (const bool force : {false, true}) {
        const int error = force ? EDQUOT : EIO;
        SCOPED_TRACE(force ? "with -f over an old file" : "a new file");
        temp_dir dir;
        write_file(dir.path() / "app", bundle_of({{"/$bunfs/a.txt", "a"}, {"/$bunfs/z.txt", "z"}}));
        fs::create_directories(dir.path() / "out");
        if (force) write_file(dir.path() / "out" / "a.txt", "old");
        const scoped_preload preload(OMBRIX_FAILING_CLOSE);
        const scoped_environment failing("OMBRIX_FAILING_CLOSE", std::to_string(error));
        const scoped_environment mark("OMBRIX_FAILING_CLOSE_MARK", (dir.path() / "mark").string());
        std::vector<std::string> args{"-o", "out", "app"};
        if (force) args.insert(args.begin(), "-f");
        const run_result result = run_ombrix(args, {.cwd = dir.path()});
        if (!fs::exists(dir.path() / "mark")) GTEST_SKIP() << "the stand-in could not be preloaded";
        EXPECT_EQ(read_file(dir.path() / "mark"), "failed close");
        expect_result(result, 74, "", diagnostic(std::string("out/a.txt: ") + std::strerror(error)));
        EXPECT_EQ(files_below(dir.path() / "out"),
                  force ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
        if (force) {
            EXPECT_EQ(read_file(dir.path() / "out" / "a.txt"), "old");
        }
    }
}

// Replaces the directory at `path` by a link to `target`.
void swap_for_link(const fs::path& path, const fs::path& target) {
    fs::rename(path, path.string() + ".moved");
    fs::create_directory_symlink(target, path);
}

TEST(ChangingTree, ADirectoryMadeNowIsNeverEnteredThroughALink) {
    // Right after the run makes a directory, someone who can write where it
    // is made puts a link to a directory outside in its place. Whatever the
    // shape of -o, nothing goes through the link: the run ends (73) with the
    // path that met it.
    const std::string bundle_a = bundle_of({{"/$bunfs/a.js", "a"}});
    const std::string bundle_b = bundle_of({{"/$bunfs/b.js", "b"}});
    const std::string one = build_elf({.sections = sections_at({{12, bun_section(bundle_a)}})});
    const std::string two = build_elf({.sections = sections_at({{12, bun_section(bundle_a)}, {14, bun_section(bundle_b)}})});
    const std::string below = bundle_of({{"/$bunfs/d/x.js", "x"}});
    const struct {
        const char* what;
        const std::string& input;
        const char* pattern;
        fs::path made;  // swapped right after it is made
        std::string err;
    } cases[] = {
        {"a fixed -o", one, "p/new", "p/new", diagnostic("p/new/a.js: Not a directory")},
        {"a pattern, one bundle, the last name", one, "p/new%u", "p/new12",
         diagnostic("p/new12/a.js: Not a directory")},
        {"a pattern, one bundle, a name on the way", one, "p/new%u/sub", "p/new12",
         diagnostic("mkdir: p/new12/sub: Not a directory")},
        {"a pattern, two bundles", two, "p/new%u", "p/new12", diagnostic("p/new12/a.js: Not a directory")},
        {"a directory below the output directory", below, "p/out", "p/out/d", diagnostic("p/out/d: not a directory")},
    };
    for (const auto& c : cases) {
      for (const bool confined : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (confined ? "" : ", without a kernel sandbox"));
        const scoped_environment sandbox("OMBRIX_STOP_UNCONFINED", confined ? "" : "1");
        temp_dir dir;
        fs::create_directories(dir.path() / "p");
        fs::create_directories(dir.path() / "outside");
        write_file(dir.path() / "app", c.input);
        const stopped_run_result result = run_stopping(
            {"-o", c.pattern, "app"}, dir.path(), "mkdirat",
            [&](const stop_event&) {
                swap_for_link(dir.path() / c.made, dir.path() / "outside");
                return true;
            },
            c.made.filename());
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        ASSERT_EQ(result.stops.size(), 1u);
        expect_result(result.run, 73, "", c.err);
        EXPECT_EQ(files_below(dir.path() / "outside"), std::vector<std::string>{});
      }
    }
}

TEST(ChangingTree, AReplacementThatCannotBeRenamedLeavesNoTemporary) {
    // With -f the new file is complete and closed when someone puts a
    // directory where the old file was: the rename over it fails. Without
    // the kernel's sandbox, which would refuse it first (EACCES), so that
    // the message is the same on every kernel.
    temp_dir dir;
    write_file(dir.path() / "app", bundle_of({{"/$bunfs/a.js", "alpha"}, {"/$bunfs/b.js", "beta"}}));
    write_file(dir.path() / "out" / "a.js", "old");
    const stopped_run_result result = run_stopping(
        {"-f", "-o", "out", "app"}, dir.path(), "close",
        [&](const stop_event&) {
            fs::remove(dir.path() / "out" / "a.js");
            fs::create_directories(dir.path() / "out" / "a.js" / "kept");
            return true;
        },
        stopping_options{.unconfined = true});
    if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
    ASSERT_EQ(result.stops.size(), 1u);
    expect_result(result.run, 73, "", diagnostic(std::string("out/a.js: ") + std::strerror(EISDIR)));
    EXPECT_EQ(files_below(dir.path() / "out"), (std::vector<std::string>{"a.js/", "a.js/kept/"}));
}
#endif

}  // namespace
}  // namespace ombrix::testing
