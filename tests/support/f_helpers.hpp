// Test-only: running the built program with its standard streams redirected
// by the shell, for what the plain runner cannot show (both streams in one
// pipe, in the order they were written; standard output on a full device).
//
//   run_result r = run_ombrix_redirected("2>&1", {"-l", "-v", "app"}, {.cwd = dir.path()});
//   // r.out holds standard output and standard error interleaved.
//
// And a look at everything a run left behind, contents included:
//
//   EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bytes}, {"sub/", ""}, {"sub/a.js", "1;"}}));
#pragma once

#include "support/process.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ombrix::testing {

// Runs OMBRIX_BINARY through /bin/sh -c with `redirection` appended to the
// command, so that "2>&1" merges the streams and ">/dev/full" makes every
// write to standard output fail. The arguments reach the program unchanged.
[[nodiscard]] run_result run_ombrix_redirected(const std::string& redirection, const std::vector<std::string>& args,
                                               const run_options& options);

// Relative path -> what is there: a regular file's contents; "" for a
// directory (whose path ends in "/"); "-> target" for a symbolic link (not
// followed); "<fifo>" for a FIFO; "<other>" for anything else.
using file_tree = std::map<std::string, std::string>;
[[nodiscard]] file_tree tree_below(const std::filesystem::path& dir);

}  // namespace ombrix::testing
