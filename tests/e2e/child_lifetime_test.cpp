// SPDX-License-Identifier: BSD-2-Clause
// The run's child processes (the locator, the writers) end with the run,
// however it ends.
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
// Whether `pid` has ended within a bound.
bool gone_soon(pid_t pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (process_ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildLifetime, EveryChildEndsWithTheRun) {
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
#endif

}  // namespace
}  // namespace ombrix::testing
