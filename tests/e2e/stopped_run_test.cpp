// SPDX-License-Identifier: BSD-2-Clause
// The program stopped right after a chosen call: the moment seen from
// outside is the one asked for, and the run then goes on to its usual end.
#include "support/bundle_builder.hpp"
#include "support/file_tree.hpp"
#include "support/process.hpp"
#include "support/stopped_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace ombrix::testing {
namespace {

#if defined(OMBRIX_STOP_AT_CALL)

namespace fs = std::filesystem;

// Runs the program on a two-module bundle and halts it at a chosen call, so that a handler can
// check the disk and the process at that very moment. The handler counts its own calls in a local
// variable and returns true to let the run go on. After the run, the tests check that the program
// ended normally and left the same tree an undisturbed run would. Nothing here is compiled unless
// OMBRIX_STOP_AT_CALL is defined.
const std::string two_modules = bundle_of({{"/$bunfs/a.js", "alpha"}, {"/$bunfs/sub/b.js", "beta"}});

const file_tree unpacked{{"app", two_modules}, {"out/", ""}, {"out/a.js", "alpha"}, {"out/sub/", ""},
                         {"out/sub/b.js", "beta"}};

TEST(StoppedRun, StopsRightAfterTheDirectoryAskedForIsMade) {
    const struct {
        const char* stops;
        const char* only_name;
        const char* made;
        // The count starts from the calls that match: sub is the second directory made, yet with
        // only_name "sub" its stop reports 1, while "mkdirat:2" without a name reports 2.
        int count;
    } cases[] = {
        {"mkdirat", "", "out", 1},
        {"mkdirat:2", "", "out/sub", 2},
        {"mkdirat", "sub", "out/sub", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stops) + (*c.only_name ? " named " + std::string(c.only_name) : ""));
        temp_dir dir;
        write_file(dir.path() / "app", two_modules);
        int seen = 0;
        const stopped_run_result result = run_stopping(
            {"-o", "out", "app"}, dir.path(), c.stops,
            [&](const stop_event& stop) {
                ++seen;
                EXPECT_EQ(stop.call, "mkdirat");
                EXPECT_EQ(stop.count, c.count);
                // Made, and nothing written into it yet.
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path() / c.made)));
                EXPECT_EQ(files_below(dir.path() / c.made), std::vector<std::string>{});
                return true;
            },
            c.only_name);
        // This has to come before the checks below: when the preload does not take, the handler is
        // not called and seen would stay 0.
        if (!result.loaded) GTEST_SKIP() << "preloading " << OMBRIX_STOP_AT_CALL << " has no effect here";
        expect_result(result.run, 0, "", "");
        // The run makes two directories, out and out/sub, but only the one asked for may cause a
        // stop.
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(result.stops.size(), 1u);
        EXPECT_EQ(tree_below(dir.path()), unpacked);
    }
}

TEST(StoppedRun, TheStopNamesTheProgramStoppedWithTheFileJustMade) {
    temp_dir dir;
    write_file(dir.path() / "app", two_modules);
    int seen = 0;
    const stopped_run_result result =
        run_stopping({"-o", "out", "app"}, dir.path(), "create", [&](const stop_event& stop) {
            ++seen;
            EXPECT_EQ(stop.call, "create");
            EXPECT_EQ(stop.count, 1);
            // The program itself, this test's child, held by SIGSTOP. The
            // kernel shows the stop before it tells the parent: waited for,
            // within a bound.
            siginfo_t info{};
            for (int attempt = 0; attempt < 1000; ++attempt) {
                const int waited = ::waitid(P_PID, static_cast<id_t>(stop.pid), &info, WSTOPPED | WNOHANG | WNOWAIT);
                EXPECT_EQ(waited, 0);
                if (waited != 0 || info.si_pid != 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(info.si_pid, stop.pid);
            EXPECT_EQ(info.si_code, CLD_STOPPED);
            EXPECT_EQ(info.si_status, SIGSTOP);
            // One file, whatever its name for now, with nothing in it yet.
            const std::vector<std::string> files = files_below(dir.path() / "out");
            EXPECT_EQ(files.size(), 1u);
            if (files.size() == 1) {
                EXPECT_EQ(read_file(dir.path() / "out" / files[0]), "");
            }
            return true;
        });
    if (!result.loaded) GTEST_SKIP() << "preloading " << OMBRIX_STOP_AT_CALL << " has no effect here";
    expect_result(result.run, 0, "", "");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(tree_below(dir.path()), unpacked);
}

#endif

}  // namespace
}  // namespace ombrix::testing
