// SPDX-License-Identifier: BSD-2-Clause
// Test-only: running the built program stopped right after chosen calls, so
// that a test can change the world at that moment (swap a directory for a
// link, cut the input, send a signal) and let the program go on.
//
//   const stopped_run_result r = run_stopping({"-o", "out", "app"}, dir.path(), "mkdirat",
//       [&](const stop_event& stop) {
//           EXPECT_EQ(files_below(dir.path() / "out"), std::vector<std::string>{});
//           return true;  // continue it
//       });
//   if (!r.loaded) GTEST_SKIP() << "preloading has no effect here";
//   expect_result(r.run, 0, "", "");
//   EXPECT_EQ(r.stops.size(), 1u);
//
// The program runs as run_ombrix runs it (under OMBRIX_TEST_WRAPPER too),
// with tests/shim/stop_at_call.c preloaded; that file lists the calls it can
// stop at. Counts are per process: a child made by fork starts with its
// parent's counts at that moment.
#pragma once

#include "support/process.hpp"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#if defined(OMBRIX_STOP_AT_CALL)

namespace ombrix::testing {

// One stop: process `pid` stopped right after the `count`-th successful
// occurrence of `call` in it ("mkdirat", "create", "write", ...).
struct stop_event {
    pid_t pid = 0;
    std::string call;
    int count = 0;
};

struct stopped_run_result {
    run_result run;
    // The stand-in was loaded into the program; a test skips when it was
    // not, for that is the system's doing (a static build, say).
    bool loaded = false;
    // Every stop, in the order they happened.
    std::vector<stop_event> stops;
};

// Runs the program with `args` in `cwd`, stopping right after each call that
// `stops` names: a comma-separated list of "call" or "call:n" (its n-th
// successful occurrence; the first by default). At each stop, once the
// process is really stopped, `at_stop` is called on this thread; when it
// returns true the process is continued, when false it is left as it is, for
// the caller to end or continue. A non-empty `only_name` counts only the
// calls with a path (mkdirat, create, rename and unlinkat) whose last
// component is that name.
[[nodiscard]] stopped_run_result run_stopping(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                              const std::string& stops,
                                              const std::function<bool(const stop_event&)>& at_stop,
                                              const std::string& only_name = "");

}  // namespace ombrix::testing

#endif
