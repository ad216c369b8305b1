// SPDX-License-Identifier: BSD-2-Clause
// Test-only launcher for runs where the program's own argv[0] and search
// path matter (self-location).
//
//   run_result r = launch({.program = dir / "bin/ombrix", .argv0 = "./ombrix",
//                          .args = {"-t", "-l"}, .cwd = dir / "bin"});
//   launch({.argv0 = "ombrix", .args = {...}, .search_path = (dir / "bin").string()});
//
// With `search_path` set and `program` empty, the child's environment holds
// only PATH=search_path and the program is found through it (execvp), as a
// shell would find it; otherwise `program` is executed with execve and an
// empty environment. Standard input is /dev/null; output is collected as by
// run_ombrix, and a run that outlives its timeout is killed (timed_out).
#pragma once

#include "support/process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::testing {

struct launch_options {
    std::filesystem::path program{};
    std::string argv0{};
    std::vector<std::string> args{};
    std::filesystem::path cwd = ".";
    std::optional<std::string> search_path{};
    std::chrono::milliseconds timeout{20'000};
};

[[nodiscard]] run_result launch(const launch_options& options);

}  // namespace ombrix::testing
