// SPDX-License-Identifier: BSD-2-Clause
// Joining the output directory and a normalized name without ever climbing
// above the directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// The empty output directory text names the root directory: paths below it
// begin with "/", and it is never made.
[[nodiscard]] inline bool names_root(std::string_view directory) { return directory.empty(); }

// Where the part of a joined path below `directory` begins.
[[nodiscard]] size_t below_directory(std::string_view directory);

// A module's place: the joined path, as messages name it, and where its
// components below the output directory begin.
struct output_path {
    std::string text;
    size_t below = 0;
    [[nodiscard]] std::string_view relative() const { return std::string_view(text).substr(below); }
};

// Empty, "." and ".." components are resolved; nullopt when the name climbs
// above the directory or names nothing.
[[nodiscard]] std::optional<output_path> join_output_path(std::string_view directory, std::string_view name);

}  // namespace ombrix
