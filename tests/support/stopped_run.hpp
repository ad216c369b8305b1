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
//
// With stopping_options a run can also stop before a call ("mkdirat:2:before"),
// only in the process started or in its child ("child/mmap:2"), record every call
// to a trace file without stopping, run without the sandbox, or be prepared
// in the child before the program starts (then without a wrapper).
#pragma once

#include "support/process.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#if defined(OMBRIX_STOP_AT_CALL)

namespace ombrix::testing {

// One stop: process `pid` stopped right after the `count`-th successful
// occurrence of `call` in it ("mkdirat", "create", "write", ...), or right
// before the attempt that would be it.
struct stop_event {
    pid_t pid = 0;
    std::string call;
    int count = 0;
    bool before = false;
};

struct stopped_run_result {
    run_result run;
    // The stand-in was loaded into the program; a test skips when it was
    // not, for that is the system's doing (a static build, say).
    bool loaded = false;
    // Every stop, in the order they happened.
    std::vector<stop_event> stops;
    // The process started, and every child it made by fork, as they began.
    pid_t started = 0;
    std::vector<pid_t> forked;
    // The processes that ended by exiting (not by a signal), with the status
    // given to _exit or _Exit, or -1 for exit and a return from main.
    std::vector<std::pair<pid_t, int>> ended;
};

struct stopping_options {
    // Counts only the calls with a path whose last component is this name.
    std::string only_name{};
    // When not empty, every call the stand-in knows is recorded to this file.
    std::filesystem::path trace{};
    // The program finds no sandbox, as on an old kernel.
    bool unconfined = false;
    // Called in the child just before the program starts; the program then
    // runs without OMBRIX_TEST_WRAPPER.
    std::function<void()> prepare{};
    std::chrono::milliseconds timeout{run_options{}.timeout};
};

// 'T' for a process stopped by a signal, 'Z' for one that ended and awaits
// its parent, '\0' for one that is gone, another letter otherwise.
[[nodiscard]] char process_state(pid_t pid);

// Whether the process has ended: gone, or a zombie awaiting its parent.
[[nodiscard]] bool process_ended(pid_t pid);

// The parent of a living process; 0 when it is gone.
[[nodiscard]] pid_t parent_of(pid_t pid);

// Runs the program with `args` in `cwd`, stopping right after each call that
// `stops` names: a comma-separated list of "call" or "call:n" (its n-th
// successful occurrence; the first by default), or the longer forms the
// stand-in takes ("call:n:before", "child/call:n"). At each stop, once the
// process is really stopped, `at_stop` is called on this thread; when it
// returns true the process is continued, when false it is left as it is, for
// the caller to end or continue. A non-empty `only_name` counts only the
// calls with a path (mkdirat, create, rename and unlinkat) whose last
// component is that name.
[[nodiscard]] stopped_run_result run_stopping(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                              const std::string& stops,
                                              const std::function<bool(const stop_event&)>& at_stop,
                                              const std::string& only_name = "");
[[nodiscard]] stopped_run_result run_stopping(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                              const std::string& stops,
                                              const std::function<bool(const stop_event&)>& at_stop,
                                              const stopping_options& options);

}  // namespace ombrix::testing

#endif
