// SPDX-License-Identifier: BSD-2-Clause
// Writing while others change the file system: a directory of the output
// tree swapped for a link during the run, hard links planted in it, a file
// system that fills up, an input that shrinks, and chains deeper than any
// path. Whatever happens, nothing is written outside the output directory
// and no existing file is lost.
#include "support/bundle_builder.hpp"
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
#endif

// In a child about to start the program: only the standard streams stay
// open (whatever else the test runner left open would take the program's few
// descriptors), and the program may open no more than `limit` of them.
void allow_descriptors(rlim_t limit) {
    ::close_range(3, ~0U, 0);
    const rlimit descriptors{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) child_fail("setrlimit");
}

// Nothing of the module `big` that was being written is left in `out`; with
// -f the old file stays as it was.
void expect_no_part_left(const fs::path& out, bool force) {
    if (force) {
        EXPECT_EQ(files_below(out), std::vector<std::string>{"big"});
        EXPECT_EQ(read_file(out / "big"), "old");
    } else {
        EXPECT_EQ(files_below(out), std::vector<std::string>{});
    }
}

// A bundle whose module `big` (the first, or the one after those named in
// `written_before`, each holding its name) is followed by a small one, in a file
// padded so that `anchor` (the end of big's contents, or else the end of the
// file) lies in the middle of a page.
struct padded_input {
    std::string bytes;
    size_t content_end = 0;
    size_t table_start = 0;
};

padded_input pad_to_mid_page(const std::string& big, bool anchor_at_content,
                             const std::vector<std::string>& written_before = {}) {
    bundle_plan plan{.before = "#!/bin/sh\n"};
    for (const std::string& name : written_before) plan.modules.push_back({.name = "/$bunfs/" + name, .content = name});
    plan.modules.push_back({.name = "/$bunfs/big", .content = big});
    plan.modules.push_back({.name = "/$bunfs/z.txt", .content = "z"});
    const size_t big_index = written_before.size();
    const auto anchor = [&] {
        const bundle_layout layout = layout_bundle(plan);
        return anchor_at_content ? layout.blob_start + layout.modules[big_index].content.offset + big.size()
                                 : build_bundle(plan).size();
    };
    plan.before += std::string((2048 + 4096 - anchor() % 4096) % 4096, '#');
    const bundle_layout layout = layout_bundle(plan);
    return {build_bundle(plan), layout.blob_start + layout.modules[big_index].content.offset + big.size(),
            layout.blob_start + layout.table_offset};
}

#if defined(OMBRIX_STOP_AT_CALL)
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

TEST(ChangingTree, ACutRestoredByAnotherProcessIsAChangedInput) {
    // Another process cuts the input inside a module once its file is made,
    // and writes the bytes back once they are written: the size is as it
    // was. The module is the third, so that each file's check counts, not
    // only the first's. Where the kernel lends the program a lease on the
    // input, no one may open it for writing before the program has been told
    // and has let go of it: the open is then refused at once (O_NONBLOCK),
    // and the cut comes when the program has gone on, still before its
    // check. A writer that had the input open from the start keeps any lease
    // away; it also puts the modification time back, so that only the change
    // time tells.
    const std::string contents(3'000, 'S');
    const std::vector<std::string> written_before{"a.txt", "b.txt"};
    for (const bool open_from_start : {false, true}) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(force ? "with -f" : "without -f") +
                     (open_from_start ? ", a writer from the start that puts the time back" : ""));
        temp_dir dir;
        const padded_input input = pad_to_mid_page(contents, true, written_before);
        const fs::path app = dir.path() / "app";
        write_file(app, input.bytes);
        fs::create_directories(dir.path() / "out");
        if (force) write_file(dir.path() / "out" / "big", "old");
        struct stat original {};
        ASSERT_EQ(::stat(app.c_str(), &original), 0);
        int writer = open_from_start ? ::open(app.c_str(), O_WRONLY | O_CLOEXEC) : -1;
        const auto cut = [&] {
            if (::ftruncate(writer, static_cast<off_t>(input.content_end - 1'000)) != 0) ADD_FAILURE() << "ftruncate";
        };
        std::vector<std::string> args{"-o", "out", "app"};
        if (force) args.insert(args.begin(), "-f");
        const stopped_run_result result =
            run_stopping(args, dir.path(), "create:3,write:3", [&](const stop_event& stop) {
                if (stop.call == "create") {
                    if (writer < 0) writer = ::open(app.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (writer >= 0) cut();
                    else EXPECT_EQ(errno, EWOULDBLOCK);
                    return true;
                }
                if (writer < 0) {
                    writer = ::open(app.c_str(), O_WRONLY | O_CLOEXEC);
                    cut();
                }
                if (::pwrite(writer, input.bytes.data(), input.bytes.size(), 0) !=
                    static_cast<ssize_t>(input.bytes.size())) {
                    ADD_FAILURE() << "pwrite";
                }
                if (open_from_start) {
                    const timespec times[2] = {original.st_atim, original.st_mtim};
                    if (::utimensat(AT_FDCWD, app.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat";
                }
                return true;
            });
        if (writer >= 0) ::close(writer);
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        ASSERT_EQ(result.stops.size(), 2u);
        EXPECT_EQ(read_file(app), input.bytes);
        if (open_from_start) {
            struct stat now {};
            ASSERT_EQ(::stat(app.c_str(), &now), 0);
            EXPECT_EQ(now.st_mtim.tv_sec, original.st_mtim.tv_sec);
            EXPECT_EQ(now.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
        }
        expect_result(result.run, 74, "", diagnostic("app: input file changed while being read"));
        std::vector<std::string> left = written_before;
        if (force) left.push_back("big");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(files_below(dir.path() / "out"), left);
        if (force) {
            EXPECT_EQ(read_file(dir.path() / "out" / "big"), "old");
        }
      }
    }
}

// Whether this system lends a read lease on a file of the test's own: where
// it does, it lends one to the program too.
bool leases_lent(const fs::path& file) {
#if defined(F_SETLEASE)
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool lent = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (lent) (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return lent;
#else
    (void)file;
    return false;
#endif
}

TEST(ChangingTree, AWriterThatBreaksTheLeaseIsAChangeWhateverTheTimesSay) {
    // Another process opens the input for writing while the program holds a
    // lease on it: whatever it then does, the run ends (74) at its next check,
    // before the next line or before the file being written is complete. A
    // write through a shared mapping may show in no time until it is
    // flushed, and a writer that closes without writing cannot be told from
    // one that did. The writer's first try (O_NONBLOCK) is refused and
    // breaks the lease; by its second the program has let go, even when its
    // caller blocked SIGIO, by which the kernel tells of the break. Without
    // a lease (a writer had the input open from the start), listing notices
    // a rewrite of the same size by the input's times before each line.
    enum writer_act { through_mapping, open_and_close, rewrite_same_size };
    const struct {
        const char* what;
        bool list;
        writer_act act;
        bool sigio_blocked = false;
        bool leased = true;
    } cases[] = {
        {"listing, rewritten in place by a writer that had it open from the start", true, rewrite_same_size, false,
         false},
        {"writing, a byte changed through a shared mapping", false, through_mapping},
        {"writing, opened for writing and closed unwritten", false, open_and_close},
        {"writing, opened and closed unwritten, SIGIO blocked by the caller", false, open_and_close, true},
        {"listing, rewritten in place, same size", true, rewrite_same_size},
        {"listing, rewritten in place, SIGIO blocked by the caller", true, rewrite_same_size, true},
    };
    const std::string contents(3'000, 'S');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const padded_input input = pad_to_mid_page(contents, true);
        const fs::path app = dir.path() / "app";
        write_file(app, input.bytes);
        if (c.leased && !leases_lent(app)) GTEST_SKIP() << "this system lends no lease on a file";
        int writer = c.leased ? -1 : ::open(app.c_str(), O_RDWR | O_CLOEXEC);
        const auto act = [&] {
            if (c.act == through_mapping) {
                void* mapped = ::mmap(nullptr, input.bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, writer, 0);
                if (mapped == MAP_FAILED) {
                    ADD_FAILURE() << "mmap";
                    return;
                }
                static_cast<char*>(mapped)[input.content_end - 1] = 'T';
                ::munmap(mapped, input.bytes.size());
            } else if (c.act == rewrite_same_size) {
                const std::string rewritten(contents.size(), 'R');
                const auto at = static_cast<off_t>(input.content_end - contents.size());
                const ssize_t written = ::pwrite(writer, rewritten.data(), rewritten.size(), at);
                if (written != static_cast<ssize_t>(rewritten.size())) ADD_FAILURE() << "pwrite";
            }
        };
        stopping_options options;
        if (c.sigio_blocked) {
            options.prepare = [] {
                sigset_t lease_signal;
                sigemptyset(&lease_signal);
                sigaddset(&lease_signal, SIGIO);
                if (::sigprocmask(SIG_BLOCK, &lease_signal, nullptr) != 0) child_fail("sigprocmask");
            };
        }
        std::vector<std::string> args{"-o", "out", "app"};
        if (c.list) args.insert(args.begin(), "-l");
        bool first = true;
        const stopped_run_result result = run_stopping(
            args, dir.path(), c.list ? "mmap,elf_begin" : "create,write",
            [&](const stop_event&) {
                if (!c.leased) {
                    if (!first) act();
                    first = false;
                    return true;
                }
                const int tried = ::open(app.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (first) {
                    first = false;
                    EXPECT_LT(tried, 0) << "the program holds no lease on its input";
                    if (tried >= 0) ::close(tried);
                    else EXPECT_EQ(errno, EWOULDBLOCK);
                    return true;
                }
                if (tried < 0) {
                    ADD_FAILURE() << "the program has not let its lease go: " << std::strerror(errno);
                    return true;
                }
                writer = tried;
                act();
                ::close(writer);
                writer = -1;
                return true;
            },
            options);
        if (writer >= 0) ::close(writer);
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        ASSERT_EQ(result.stops.size(), 2u);
        expect_result(result.run, 74, "", diagnostic("app: input file changed while being read"));
        if (c.list) {
            EXPECT_FALSE(fs::exists(dir.path() / "out"));
        } else {
            expect_no_part_left(dir.path() / "out", false);
        }
    }
}

TEST(ChangingTree, NoDescriptorOfTheCallerReachesWhereLibelfRuns) {
    // A descriptor the caller left open on a file elsewhere, for writing: as
    // the test has it, and numbered 3, the first after the standard streams.
    temp_dir dir;
    const fs::path elsewhere = dir.path() / "elsewhere";
    write_file(elsewhere, "");
    write_file(dir.path() / "app", build_elf({.sections = sections_at({{12, bun_section(bundle_of({{"/$bunfs/a.js", "a"}}))}})}));
    const int inherited = ::open(elsewhere.c_str(), O_WRONLY);
    ASSERT_GE(inherited, 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"listing", {"-l", "app"}},
        {"writing to one directory", {"-o", "out", "app"}},
        {"writing by section, in the child", {"-o", "out%u", "app"}},
    };
    for (const bool at_three : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (at_three ? ", descriptor 3" : ""));
        for (const char* made : {"out", "out12"}) fs::remove_all(dir.path() / made);
        std::vector<std::string> open_there;
        stopping_options options;
        if (at_three) {
            options.prepare = [inherited] {
                if (inherited != 3 && ::dup2(inherited, 3) != 3) child_fail("dup2");
            };
        }
        const stopped_run_result result = run_stopping(
            c.args, dir.path(), "elf_begin",
            [&](const stop_event& stop) {
                const fs::path fds = "/proc/" + std::to_string(stop.pid) + "/fd";
                for (const auto& entry : fs::directory_iterator(fds)) {
                    std::error_code error;
                    const fs::path target = fs::read_symlink(entry.path(), error);
                    if (!error && target == elsewhere) open_there.push_back(entry.path().filename());
                }
                return true;
            },
            options);
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        ASSERT_EQ(result.stops.size(), 1u);
        EXPECT_EQ(result.run.status, 0) << result.run.err;
        EXPECT_EQ(open_there, std::vector<std::string>{}) << "descriptors on " << elsewhere;
      }
    }
    ::close(inherited);
}

// Whether `pid` has ended within a bound.
bool gone_soon(pid_t pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (process_ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Whether `signal_number` waits for the stopped process `pid` within a
// bound, as /proc tells (the process's or its thread's pending set).
bool signal_pending_soon(pid_t pid, int signal_number) {
    const unsigned long long bit = 1ULL << (signal_number - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
                (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChangingTree, EveryChildEndsWithTheRun) {
    // The run is ended while a child of it is stopped: inside libelf (the
    // child that locates the bundles), writing its first file (a writer of
    // one of several bundles), or just made, before it asked to end with
    // the run (a writer whose run is gone before it could ask). Each goes
    // with the run, says nothing more and writes nothing more.
    temp_dir dir;
    const std::string bundle = bundle_of({{"/$bunfs/a.js", "a"}});
    write_file(dir.path() / "app", build_elf({.sections = sections_at({{12, bun_section(bundle)}})}));
    write_file(dir.path() / "two", build_elf({.sections = sections_at({{12, bun_section(bundle)}, {14, bun_section(bundle)}})}));
    struct child_case {
        const char* what;
        std::vector<std::string> args;
        const char* stop;
        int signal_number;              // sent to the run
        bool continued;                 // the child let go once the run is gone
        std::vector<std::string> left;  // below the directory afterwards
        int acting_stop = 1;            // the stop acted on; those before it are let go
    };
    const child_case cases[] = {
        {"the child that locates, in libelf", {"-v", "-o", "out%u", "app"}, "elf_begin", SIGTERM, false, {"app", "two"}},
        {"a writer, at its first file", {"-o", "out%u", "two"}, "child/create", SIGKILL, false,
         {"app", "out12/", "out12/a.js", "two"}},
        // Each child counts its own fork: the one that locates stops first.
        {"a writer, before it asked to end with the run", {"-o", "out%u", "two"}, "child/forked", SIGKILL, true,
         {"app", "out12/", "two"}, 2},
    };
    for (const child_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* made : {"out12", "out14"}) fs::remove_all(dir.path() / made);
        pid_t child = 0;
        int stops = 0;
        const stopped_run_result result = run_stopping(c.args, dir.path(), c.stop, [&](const stop_event& stop) {
            if (++stops < c.acting_stop) return true;
            child = stop.pid;
            const pid_t parent = parent_of(stop.pid);
            EXPECT_GT(parent, 1);
            if (parent <= 1) return true;
            ::kill(parent, c.signal_number);
            if (!c.continued) return false;  // left stopped: only the run's end may end it
            EXPECT_TRUE(gone_soon(parent));
            return true;
        });
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        expect_result(result.run, 128 + c.signal_number, "", "");
        EXPECT_EQ(result.run.signal, c.signal_number);
        ASSERT_GT(child, 0);
        const bool gone = gone_soon(child);
        EXPECT_TRUE(gone) << "the child " << child << " outlived the run";
        if (!gone) ::kill(child, SIGKILL);
        std::vector<std::string> left = c.left;
        EXPECT_EQ(files_below(dir.path()), left);
    }
}

TEST(ChangingTree, AnInterruptionOfARunOfSeveralBundlesReachesItsWriter) {
    // The run is signalled while the writer of its first bundle has its
    // first file open: the writer removes the file and ends by the signal,
    // and so does the run, also when the caller blocked the signal.
    temp_dir dir;
    const std::string bundle = bundle_of({{"/$bunfs/a.js", "a"}});
    write_file(dir.path() / "two", build_elf({.sections = sections_at({{12, bun_section(bundle)}, {14, bun_section(bundle)}})}));
    for (const auto& [signal_number, blocked] : {std::pair{SIGTERM, false}, std::pair{SIGINT, true}}) {
        SCOPED_TRACE(std::string(strsignal(signal_number)) + (blocked ? ", blocked by the caller" : ""));
        for (const char* made : {"out12", "out14"}) fs::remove_all(dir.path() / made);
        const int number = signal_number;
        stopping_options options;
        if (blocked) {
            options.prepare = [number] {
                sigset_t held;
                sigemptyset(&held);
                sigaddset(&held, number);
                if (::sigprocmask(SIG_BLOCK, &held, nullptr) != 0) child_fail("sigprocmask");
            };
        }
        // The writer goes on only once the signal waits for it, passed on:
        // one that came after its file was complete would rightly leave it.
        const stopped_run_result result = run_stopping({"-o", "out%u", "two"}, dir.path(), "child/create",
                                                       [&](const stop_event& stop) {
                                                           const pid_t parent = parent_of(stop.pid);
                                                           EXPECT_GT(parent, 1);
                                                           if (parent > 1) ::kill(parent, number);
                                                           EXPECT_TRUE(signal_pending_soon(stop.pid, number));
                                                           return true;
                                                       },
                                                       options);
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        expect_result(result.run, 128 + signal_number, "", "");
        EXPECT_EQ(result.run.signal, signal_number);
        EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"out12/", "two"}));
    }
}

TEST(ChangingTree, ASignalAsAFileIsCreatedLeavesNoFile) {
    // The signal arrives while the call that created the file is returning:
    // the file is there before the run holds its descriptor.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "the new file beside the old one, with -f" : "the module's file");
        temp_dir dir;
        write_file(dir.path() / "app", bundle_of({{"/$bunfs/a.js", "alpha"}, {"/$bunfs/b.js", "beta"}}));
        fs::create_directories(dir.path() / "out");
        if (force) write_file(dir.path() / "out" / "a.js", "old");
        std::vector<std::string> args{"-o", "out", "app"};
        if (force) args.insert(args.begin(), "-f");
        const stopped_run_result result = run_stopping(args, dir.path(), "create", [](const stop_event& stop) {
            ::kill(stop.pid, SIGTERM);  // delivered as the program goes on
            return true;
        });
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        ASSERT_EQ(result.stops.size(), 1u);
        expect_result(result.run, 128 + SIGTERM, "", "");
        EXPECT_EQ(result.run.signal, SIGTERM);
        EXPECT_EQ(files_below(dir.path() / "out"),
                  force ? std::vector<std::string>{"a.js"} : std::vector<std::string>{});
        if (force) {
            EXPECT_EQ(read_file(dir.path() / "out" / "a.js"), "old");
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

#if defined(OMBRIX_SHRINKING_INPUT)
TEST(ChangingTree, AnInputThatShrinksNeverYieldsAWrongLineOrFile) {
    // Cut to nothing, the input faults where it is read next. Cut inside the
    // last page of what is read, the rest of that page reads as zeros with
    // no fault at all: only the input's size can tell.
    const std::string large(3 << 20, 'L');
    const std::string from_memory(3'000, 'S');
    const std::string after_kernel_copy((1 << 20) + 3'000, 'K');
    // The smallest module the kernel copies: a cut while it is copied is
    // made only if it is.
    const std::string kernel_copy_threshold(512 << 10, 'T');
    enum cut_place { to_nothing, inside_contents, inside_table };
    // A cut restored right after the module's bytes are written leaves the
    // size as it was: the file holds zeros, and only the input's times tell.
    enum { kept_cut, restored };
    const struct {
        const char* what;
        const char* at;
        const std::string& big;
        cut_place cut;
        bool list, force;
        bool restore = false;
        size_t trailing_zeros = 0;  // past the bundle, so that no last non-zero byte is near the end
        bool sigbus_blocked = false;  // by the caller, as the program starts
    } cases[] = {
        {"listing, cut as soon as it is mapped", "map", large, to_nothing, true, false},
        {"writing, cut as soon as it is mapped", "map", large, to_nothing, false, false},
        {"listing, cut as soon as it is open", "begin", large, to_nothing, true, false},
        {"writing, cut as soon as it is open", "begin", large, to_nothing, false, false},
        {"writing, cut while the module is copied", "copy", large, to_nothing, false, false},
        {"writing with -f, cut while the module is copied", "copy", large, to_nothing, false, true},
        {"writing a module of exactly the size the kernel copies, cut while it is copied", "copy",
         kernel_copy_threshold, to_nothing, false, false},
        {"listing, cut as soon as it is mapped, SIGBUS blocked by the caller", "map", large, to_nothing, true, false,
         kept_cut, 0, true},
        {"writing, cut as soon as it is mapped, SIGBUS blocked by the caller", "map", large, to_nothing, false, false,
         kept_cut, 0, true},
        {"writing from memory, cut in its last page", "create", from_memory, inside_contents, false, false},
        {"writing from memory with -f, cut in its last page", "create", from_memory, inside_contents, false, true},
        {"writing after the kernel's copy, cut in its last page", "create", after_kernel_copy, inside_contents, false,
         false},
        {"writing after the kernel's copy with -f, cut in its last page", "create", after_kernel_copy,
         inside_contents, false, true},
        {"existence test, cut at the module table in the last page", "access", from_memory, inside_table, false,
         false},
        {"writing from memory, cut in its last page and restored", "create", from_memory, inside_contents, false,
         false, restored},
        {"writing from memory with -f, cut in its last page and restored", "create", from_memory, inside_contents,
         false, true, restored},
        {"writing after the kernel's copy, cut in its last page and restored", "create", after_kernel_copy,
         inside_contents, false, false, restored},
        {"an input ending in zeros, cut in the module and restored", "create", from_memory, inside_contents, false,
         false, restored, 80 << 10},
        {"an input ending in zeros, cut in the module", "create", from_memory, inside_contents, false, false,
         kept_cut, 80 << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const padded_input input = pad_to_mid_page(c.big, c.cut == inside_contents);
        write_file(dir.path() / "app", input.bytes + std::string(c.trailing_zeros, '\0'));
        fs::create_directories(dir.path() / "out");
        if (c.force) write_file(dir.path() / "out" / "big", "old");
        const size_t cut_to = c.cut == inside_contents ? input.content_end - 1'000
                              : c.cut == inside_table  ? input.table_start
                                                                        : 0;
        const scoped_preload preload(OMBRIX_SHRINKING_INPUT);
        const scoped_environment path("OMBRIX_SHRINK_INPUT", (dir.path() / "app").string());
        const scoped_environment to("OMBRIX_SHRINK_TO", std::to_string(cut_to));
        const scoped_environment when("OMBRIX_SHRINK_AT", c.at);
        const scoped_environment done("OMBRIX_SHRINK_DONE", (dir.path() / "done").string());
        std::optional<scoped_environment> restore;
        if (c.restore) restore.emplace("OMBRIX_SHRINK_RESTORE", "1");
        std::vector<std::string> args{"-o", "out", "app"};
        if (c.list) args.insert(args.begin(), "-l");
        if (c.force) args.insert(args.begin(), "-f");
        const run_result result = c.sigbus_blocked ? run_ombrix_prepared(args, dir.path(), [] {
            sigset_t fault;
            sigemptyset(&fault);
            sigaddset(&fault, SIGBUS);
            if (::sigprocmask(SIG_BLOCK, &fault, nullptr) != 0) child_fail("sigprocmask");
        })
                                                   : run_ombrix(args, {.cwd = dir.path()});
        if (read_file(dir.path() / "done").empty()) {
            // Only the first case tells whether the stand-in works here at all.
            if (&c == &cases[0]) GTEST_SKIP() << "the program never called what " << OMBRIX_SHRINKING_INPUT
                                              << " stands in for";
            ADD_FAILURE() << "the program never made the call the cut waits for (" << c.at << ")";
        }
        expect_result(result, 74, "", diagnostic("app: input file changed while being read"));
        expect_no_part_left(dir.path() / "out", c.force);
    }
}
#endif

#if defined(OMBRIX_SHRINKING_INPUT)
TEST(ChangingTree, AWarningAboutAModuleWaitsUntilItsBytesAreConfirmed) {
    // The first module's warning cuts the input inside the second module's
    // contents, which lie after the module table in the same page: its
    // record still reads whole, its contents as zeros. Its own warning (an
    // odd UTF-16 length) would speak of bytes that are gone: the run ends
    // before saying it.
    bundle_plan plan{.before = "#!/bin/sh\n",
                     .modules = {{.name = "/$bunfs/../up.js", .content = "u"},
                                 {.name = "/$bunfs/o.txt", .encoding = utf16}},
                     .blob_tail = std::string("A\0B\0C", 5)};
    const auto place_contents = [&] {
        const bundle_layout layout = layout_bundle(plan);
        const uint32_t tail = layout.table_offset + 2 * record_size;
        plan.modules[1].content_pointer = pointer{tail, 5};
        return layout.blob_start + tail;
    };
    plan.before += std::string((2048 + 4096 - place_contents() % 4096) % 4096, '#');
    const size_t contents_start = place_contents();
    const std::string unsafe = diagnostic("skipping module 0: unsafe name \"/$bunfs/../up.js\"");
    for (const bool list : {true, false}) {
        SCOPED_TRACE(list ? "listing" : "writing");
        temp_dir dir;
        write_file(dir.path() / "app", build_bundle(plan));
        const scoped_preload preload(OMBRIX_SHRINKING_INPUT);
        const scoped_environment path("OMBRIX_SHRINK_INPUT", (dir.path() / "app").string());
        const scoped_environment to("OMBRIX_SHRINK_TO", std::to_string(contents_start + 1));
        const scoped_environment when("OMBRIX_SHRINK_AT", "warn");
        const scoped_environment done("OMBRIX_SHRINK_DONE", (dir.path() / "done").string());
        std::vector<std::string> args{"-o", "out", "app"};
        if (list) args.insert(args.begin(), "-l");
        const run_result result = run_ombrix(args, {.cwd = dir.path()});
        if (read_file(dir.path() / "done").empty()) {
            GTEST_SKIP() << "the program never called what " << OMBRIX_SHRINKING_INPUT << " stands in for";
        }
        expect_result(result, 74, "", unsafe + diagnostic("app: input file changed while being read"));
    }
}
#endif

#if defined(OMBRIX_SIGNAL_WHILE_WRITING)
TEST(ChangingTree, ASignalWhileAFileIsWrittenLeavesNoPartOfIt) {
    const std::string large((1 << 20) + 3'000, 'K');
    const std::string small(3'000, 'S');
    struct signal_case {
        int signal_number;
        const std::string& big;
        bool force = false;
        std::string name = "big";  // of the module being written
        std::string before{};      // an empty module written whole just before it: no transfer, no signal
        bool ignored = false;      // the signal ignored from the start, as under nohup
        bool blocked = false;      // the signal blocked by the caller: it still ends the run at once
    };
    const signal_case cases[] = {
        {SIGTERM, small},
        {SIGINT, small, true},
        {SIGHUP, large},
        {SIGTERM, large, true},
        {SIGINT, small, false, std::string(NAME_MAX, 'n')},
        {SIGTERM, small, false, "big", "big-but-longer"},
        {SIGHUP, small, false, "big", "", true},
        {SIGTERM, small, false, "big", "", false, true},
        {SIGINT, large, true, "big", "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.big.size() > 3'000 ? ", copied" : ", written") +
                     (c.force ? ", with -f" : "") + ", name of " + std::to_string(c.name.size()) + " bytes" +
                     (c.before.empty() ? "" : " after " + c.before) + (c.ignored ? ", ignored" : "") +
                     (c.blocked ? ", blocked" : ""));
        temp_dir dir;
        std::vector<std::pair<std::string, std::string>> modules{{"/$bunfs/" + c.name, c.big}, {"/$bunfs/z.txt", "z"}};
        if (!c.before.empty()) modules.insert(modules.begin(), {"/$bunfs/" + c.before, ""});
        write_file(dir.path() / "app", bundle_of(modules));
        fs::create_directories(dir.path() / "out");
        if (c.force) write_file(dir.path() / "out" / "big", "old");
        const scoped_preload preload(OMBRIX_SIGNAL_WHILE_WRITING);
        const scoped_environment signal("OMBRIX_SIGNAL_WHILE_WRITING", std::to_string(c.signal_number));
        const scoped_environment sent("OMBRIX_SIGNAL_SENT", (dir.path() / "sent").string());
        std::vector<std::string> args{"-o", "out", "app"};
        if (c.force) args.insert(args.begin(), "-f");
        const int signal_number = c.signal_number;
        const auto prepare = [&c, signal_number] {
            if (c.ignored) std::signal(signal_number, SIG_IGN);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, signal_number);
            if (c.blocked && ::sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) child_fail("sigprocmask");
        };
        const run_result result = c.ignored || c.blocked ? run_ombrix_prepared(args, dir.path(), prepare)
                                                         : run_ombrix(args, {.cwd = dir.path()});
        if (read_file(dir.path() / "sent").empty()) {
            GTEST_SKIP() << "the program never called what " << OMBRIX_SIGNAL_WHILE_WRITING << " stands in for";
        }
        if (c.ignored) {
            expect_result(result, 0, "", "");
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(files_below(dir.path() / "out"), (std::vector<std::string>{c.name, "z.txt"}));
            EXPECT_TRUE(read_file(dir.path() / "out" / c.name) == c.big);
            continue;
        }
        // Ended by the signal itself, as if nothing had caught it: not by an
        // exit with the status such an end shows.
        expect_result(result, 128 + c.signal_number, "", "");
        EXPECT_EQ(result.signal, c.signal_number);
        if (c.before.empty()) {
            expect_no_part_left(dir.path() / "out", c.force);
        } else {
            EXPECT_EQ(files_below(dir.path() / "out"), std::vector<std::string>{c.before});
        }
    }
}
#endif

TEST(ChangingTree, ALowDescriptorLimitIsNoError) {
    // Seven descriptors: the three standard streams, the input, the output
    // directory, one directory below it and the file; directories kept open
    // for later modules are closed when none is left. So also for an output
    // directory given by a long absolute path, whose existing directories
    // the run looks through one after the other before it makes any.
    std::vector<std::pair<std::string, std::string>> contents;
    std::string chain = "/$bunfs/";
    for (int level = 0; level < 40; ++level) {
        chain += "d" + std::to_string(level) + "/";
        contents.push_back({chain + "m", "module " + std::to_string(level)});
        contents.push_back({"/$bunfs/d0/side" + std::to_string(level) + "/m", "side " + std::to_string(level)});
    }
    // First the whole chain at once, then one new directory per module.
    contents.insert(contents.begin(), {chain + "first", "first"});
    const std::string bundle = bundle_of(contents);
    for (const bool absolute : {false, true}) {
      for (const rlim_t limit : {rlim_t{7}, rlim_t{12}}) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (force ? ", with -f over the tree" : "") +
                         (absolute ? ", an absolute -o eight levels below the temporary directory" : ""));
            temp_dir dir;
            write_file(dir.path() / "app", bundle);
            const fs::path out = absolute ? dir.path() / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "out"
                                          : dir.path() / "out";
            fs::create_directories(absolute ? out.parent_path() : out);
            for (const bool again : {false, true}) {
                if (again && !force) continue;
                std::vector<std::string> args{"-o", absolute ? out.string() : "out", "app"};
                if (force) args.insert(args.begin(), "-f");
                const run_result result = run_ombrix_prepared(args, dir.path(), [limit] { allow_descriptors(limit); });
                expect_result(result, 0, "", "");
            }
            EXPECT_EQ(read_file(out / chain.substr(8) / "first"), "first");
            EXPECT_EQ(read_file(out / chain.substr(8) / "m"), "module 39");
            EXPECT_EQ(read_file(out / "d0" / "side39" / "m"), "side 39");
        }
      }
    }
}

TEST(ChangingTree, DescriptorsDoNotGrowWithTheNumberOfBundles) {
    // Every bundle's directory is planned before the first is made, yet the
    // directory they are all made in is open once, in the run, and each
    // bundle's own is opened at its turn and written by a process that
    // closes the first: seven descriptors for any number of bundles.
    std::vector<std::pair<std::string, std::string>> contents;
    std::string chain = "/$bunfs/";
    for (int level = 0; level < 40; ++level) {
        chain += "d" + std::to_string(level) + "/";
        contents.push_back({chain + "m", "module " + std::to_string(level)});
    }
    const std::string deep = bundle_of(contents);
    const std::string small = bundle_of({{"/$bunfs/a/b.txt", "b"}});
    const struct {
        const char* what;
        size_t bundles;
        const std::string& bundle;
        rlim_t limit;
        bool absolute = false;  // -o names the directory they are made in by its whole path
    } cases[] = {
        {"3 bundles of a 40-deep tree", 3, deep, 7},
        {"1,100 bundles", 1'100, small, 16},
        {"3 bundles of a 40-deep tree, an absolute -o", 3, deep, 7, true},
        {"1,100 bundles, an absolute -o", 1'100, small, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<size_t, section_plan>> sections;
        for (size_t i = 0; i < c.bundles; ++i) sections.push_back({i + 1, bun_section(c.bundle)});
        temp_dir dir;
        write_file(dir.path() / "app", build_elf({.sections = sections_at(sections)}));
        const fs::path made_in = c.absolute ? dir.path() / "x" : dir.path();
        fs::create_directories(made_in);
        const std::string pattern = c.absolute ? (made_in / "out%u").string() : "out%u";
        const run_result result =
            run_ombrix_prepared({"-o", pattern, "app"}, dir.path(), [&] { allow_descriptors(c.limit); });
        expect_result(result, 0, "", "");
        for (const size_t i : {size_t{1}, c.bundles}) {
            const fs::path out = made_in / ("out" + std::to_string(i));
            if (c.bundles == 3) {
                EXPECT_EQ(read_file(out / chain.substr(8) / "m"), "module 39");
            } else {
                EXPECT_EQ(read_file(out / "a" / "b.txt"), "b");
            }
        }
    }
}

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
    const run_result result =
        run_ombrix_prepared({"-o", "out", "app"}, dir.path() / "fast", [] { allow_descriptors(64); });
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
