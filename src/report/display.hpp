// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// Control bytes (below 0x20, and 0x7F) as a backslash and three octal digits;
// every other byte unchanged.
[[nodiscard]] std::string escape_for_display(std::string_view text);

}  // namespace ombrix
