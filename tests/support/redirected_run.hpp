// SPDX-License-Identifier: BSD-2-Clause
// Test-only: running the built program with its standard streams redirected
// by the shell, for what the plain runner cannot show (both streams in one
// pipe, in the order they were written; standard output on a full device).
//
//   run_result r = run_ombrix_redirected("2>&1", {"-l", "-v", "app"}, {.cwd = dir.path()});
//   // r.out holds standard output and standard error interleaved.
#pragma once

#include "support/process.hpp"

#include <string>
#include <vector>

namespace ombrix::testing {

// Runs OMBRIX_BINARY through /bin/sh -c with `redirection` appended to the
// command, so that "2>&1" merges the streams and ">/dev/full" makes every
// write to standard output fail. The arguments reach the program unchanged.
[[nodiscard]] run_result run_ombrix_redirected(const std::string& redirection, const std::vector<std::string>& args,
                                               const run_options& options);

}  // namespace ombrix::testing
