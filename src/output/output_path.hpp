// SPDX-License-Identifier: BSD-2-Clause
// Joining the output directory and a normalized name without ever climbing
// above the directory.
#pragma once

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// The empty output directory text names the file system's root, "/": paths
// below it begin with "/", and it is never made.
[[nodiscard]] inline bool names_filesystem_root(std::string_view directory) { return directory.empty(); }

// A path of PATH_MAX bytes or more cannot be opened or made by path
// (ENAMETOOLONG). The way down by descriptors could go on; it refuses there all
// the same, so that the run fails where an open by path would.
[[nodiscard]] inline bool too_long_for_a_path(size_t length) { return length >= PATH_MAX; }

// Where the part of a joined path below `directory` begins.
[[nodiscard]] size_t relative_start_of(std::string_view directory);

// A module's output path: the joined path, as messages name it, and where
// its part relative to the output directory begins.
struct output_path {
    std::string text;
    size_t relative_start = 0;
    // Test seam: the relative part alone.
    [[nodiscard]] std::string_view relative() const { return std::string_view(text).substr(relative_start); }
};

// Empty, "." and ".." components are resolved; nullopt when the name climbs
// above the directory or names nothing.
[[nodiscard]] std::optional<output_path> join_output_path(std::string_view directory, std::string_view name);

}  // namespace ombrix
