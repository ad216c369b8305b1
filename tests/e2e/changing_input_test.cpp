// SPDX-License-Identifier: BSD-2-Clause
// An input that someone else changes while it is read: cut and restored,
// written through a broken lease, shrunk at any point. The run ends as a
// changed input (74), and nothing it says or leaves is a mix of old and new
// bytes.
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

#if defined(OMBRIX_STOP_AT_CALL)
TEST(ChangingInput, ACutRestoredByAnotherProcessIsAChangedInput) {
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

TEST(ChangingInput, AWriterThatBreaksTheLeaseIsAChangeWhateverTheTimesSay) {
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

// SIGIO that someone merely sends, with no writer breaking the lease, finds
// the lease whole: it is kept, and the run goes on to its end.
TEST(ChangingInput, ASigioThatNoWriterCausedIsNoChange) {
    temp_dir dir;
    const fs::path app = dir.path() / "app";
    const std::string bundle = bundle_of({{"/$bunfs/a.js", "aa"}, {"/$bunfs/b.js", "bbb"}});
    write_file(app, bundle);
    if (!leases_lent(app)) GTEST_SKIP() << "this system lends no lease on a file";
    for (const bool list : {true, false}) {
        SCOPED_TRACE(list ? "listing" : "writing");
        std::vector<std::string> args{"-o", "out", "app"};
        if (list) args.insert(args.begin(), "-l");
        const stopped_run_result result = run_stopping(args, dir.path(), "mmap", [&](const stop_event& stop) {
            // Delivered as the run goes on.
            EXPECT_EQ(::kill(stop.pid, SIGIO), 0);
            return true;
        });
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        ASSERT_EQ(result.stops.size(), 1u);
        expect_result(result.run, 0, list ? "out/a.js\nout/b.js\n" : "", "");
        if (!list) {
            EXPECT_EQ(read_file(dir.path() / "out/b.js"), "bbb");
        }
    }
}

TEST(ChangingInput, AnInputThatShrinksNeverYieldsAWrongLineOrFile) {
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

TEST(ChangingInput, AWarningAboutAModuleWaitsUntilItsBytesAreConfirmed) {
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

}  // namespace
}  // namespace ombrix::testing
