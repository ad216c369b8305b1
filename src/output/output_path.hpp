// SPDX-License-Identifier: BSD-2-Clause
// Joining the output directory and a normalized name without ever climbing
// above the directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

// Empty, "." and ".." components are resolved; nullopt when the name climbs
// above the directory or names nothing. An empty directory is the root.
[[nodiscard]] std::optional<std::string> join_output_path(std::string_view directory, std::string_view name);

}  // namespace ombrix
