// SPDX-License-Identifier: BSD-2-Clause
// A run ended by SIGINT, SIGTERM or SIGHUP: the file being written is
// removed, and the run ends by the very signal, also through a writer of
// one of several bundles.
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

TEST(Interruption, AnInterruptionOfARunOfSeveralBundlesReachesItsWriter) {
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

// A signal the caller ignored (SIGHUP under nohup) stays ignored in a run of
// several bundles: by the run that waits and by the writer it passed nothing
// on to, which writes both bundles to their end.
TEST(Interruption, AnIgnoredSignalStaysIgnoredByTheRunAndItsWriters) {
    temp_dir dir;
    const std::string bundle = bundle_of({{"/$bunfs/a.js", "a"}});
    write_file(dir.path() / "two", build_elf({.sections = sections_at({{12, bun_section(bundle)}, {14, bun_section(bundle)}})}));
    stopping_options options;
    options.prepare = [] { std::signal(SIGHUP, SIG_IGN); };
    const stopped_run_result result = run_stopping({"-o", "out%u", "two"}, dir.path(), "child/create",
                                                   [&](const stop_event& stop) {
                                                       const pid_t parent = parent_of(stop.pid);
                                                       EXPECT_GT(parent, 1);
                                                       if (parent > 1) ::kill(parent, SIGHUP);
                                                       ::kill(stop.pid, SIGHUP);
                                                       return true;
                                                   },
                                                   options);
    if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
    expect_result(result.run, 0, "", "");
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"out12/", "out12/a.js", "out14/", "out14/a.js", "two"}));
}

TEST(Interruption, ASignalAsAFileIsCreatedLeavesNoFile) {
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
#endif

#if defined(OMBRIX_SIGNAL_WHILE_WRITING)
TEST(Interruption, ASignalWhileAFileIsWrittenLeavesNoPartOfIt) {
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

}  // namespace
}  // namespace ombrix::testing
