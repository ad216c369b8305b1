// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <string>
#include <string_view>

namespace ombrix {

// Every byte of a character a terminal would obey, as a backslash and three
// octal digits: C0 controls and DEL, C1 controls (U+0080 to U+009F in UTF-8,
// or a byte 0x80 to 0x9F outside any valid UTF-8 sequence) and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069); every other byte unchanged.
[[nodiscard]] std::string escape_for_display(std::string_view text);

}  // namespace ombrix
