// SPDX-License-Identifier: BSD-2-Clause
// Test-only helpers to run the built program and look at the files it leaves.
//
//   temp_dir dir;                                  // removed with everything below it
//   write_file(dir.path() / "app", build_elf(...));
//   run_result r = run_ombrix({"-l", "app"}, {.cwd = dir.path()});
//   expect_result(r, 0, "./a.js\n", "");   // status, stdout, stderr, exactly
//   expect_result(r, 66, "", diagnostic("x: not a regular file"));
//   EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"app"}));
//
// run_ombrix starts OMBRIX_BINARY with fork/exec (no shell) in `cwd`, with
// standard input from /dev/null or closed, and collects standard output and
// standard error apart. A run that outlives its timeout is killed and
// reported with timed_out set. `status` is the exit status, or 128 + the
// signal number when the process was ended by a signal; `signal` tells the
// two apart.
#pragma once

#include "support/test_tree.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::testing {

// The program under test, and the source tree (for fixtures).
inline const std::filesystem::path ombrix_binary = built_file(OMBRIX_BINARY);
inline const std::filesystem::path source_dir = built_file(OMBRIX_SOURCE_DIR);

enum class standard_input { dev_null, closed };

struct run_options {
    std::filesystem::path cwd = ".";
    standard_input input = standard_input::dev_null;
    // Only against a hang: far above the slowest run under valgrind or the
    // sanitizers on a loaded machine. No test depends on speed.
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
};

struct run_result {
    int status = -1;
    int signal = 0;  // the signal that ended the process; 0 when it exited
    std::string out;
    std::string err;
    bool timed_out = false;
    // The largest resident size the process reached, in KiB, from its fork
    // on: what the test process held then counts too.
    long peak_kib = 0;
};

// Whether runs go through OMBRIX_TEST_WRAPPER (valgrind), which makes each
// many times slower.
[[nodiscard]] inline bool wrapped() { return std::getenv("OMBRIX_TEST_WRAPPER") != nullptr; }

// Whether a run's memory is the program's own: not under a wrapper, nor
// with a sanitizer's shadow memory.
[[nodiscard]] inline bool memory_is_measurable() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    return !wrapped();
}

[[nodiscard]] run_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     const run_options& options);
[[nodiscard]] run_result run_ombrix(const std::vector<std::string>& args, const run_options& options);

// Held by run_child around its fork, and by a test's other thread while it
// runs code as a run may be starting: after fork only the forking thread
// goes on in the child, and a lock another thread held at that moment (in
// the C library, or in qemu-user's translator of the code that thread was
// running) stays held there for good, and the child hangs before its exec.
[[nodiscard]] std::recursive_mutex& fork_guard();

// For launchers of their own: runs `exec` in a child started in `cwd`, with
// standard input as asked and standard output and error collected as by
// run_program; `exec` replaces the child's program (or returns to fail it).
[[nodiscard]] run_result run_child(const std::filesystem::path& cwd, standard_input input,
                                   std::chrono::milliseconds timeout, const std::function<void()>& exec);

// Runs the program as run_ombrix does but without a wrapper, with `prepare`
// called in the child just before the program starts: to limit or confine
// it as a caller of the program might (it may end with child_fail).
[[nodiscard]] run_result run_ombrix_prepared(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                             const std::function<void()>& prepare);

// Reports why the child could not start, between fork and exec, and exits 127.
[[noreturn]] void child_fail(const char* what);

// Checks status, standard output and standard error exactly (and that the
// run was not killed for its timeout); use SCOPED_TRACE for context.
void expect_result(const run_result& result, int status, std::string_view out, std::string_view err);

// One diagnostic line as the program prints it: "ombrix: " message "\n".
[[nodiscard]] std::string diagnostic(std::string_view message);

// A fresh directory under the system's temporary directory, removed with its
// contents (made writable first) when the object goes away.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Creates or replaces the file, with the parents it needs.
void write_file(const std::filesystem::path& path, const std::string& bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Every entry below `dir`, as sorted relative paths; directories end in "/",
// symbolic links are listed but not followed.
[[nodiscard]] std::vector<std::string> files_below(const std::filesystem::path& dir);

}  // namespace ombrix::testing
