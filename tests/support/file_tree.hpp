// SPDX-License-Identifier: BSD-2-Clause
// Test-only: a look at everything a run left behind, contents included.
//
//   EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bytes}, {"sub/", ""}, {"sub/a.js", "1;"}}));
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace ombrix::testing {

// Relative path -> what is there: a regular file's contents; "" for a
// directory (whose path ends in "/"); "-> target" for a symbolic link (not
// followed); "<fifo>" for a FIFO; "<other>" for anything else.
using file_tree = std::map<std::string, std::string>;
[[nodiscard]] file_tree tree_below(const std::filesystem::path& dir);

// A file's mode, owner, modification and change times and how many bytes
// its extended attributes' names take, as one text to compare before and
// after: what no confined process may change ("gone" once it is).
[[nodiscard]] std::string file_metadata(const std::filesystem::path& path);

}  // namespace ombrix::testing
