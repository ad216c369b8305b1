// SPDX-License-Identifier: BSD-2-Clause
// UTF-16LE module contents to UTF-8. Unpaired surrogates become U+FFFD; a
// trailing odd byte is dropped with a warning naming `path`.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace ombrix {

struct utf8_buffer {
    std::unique_ptr<unsigned char[]> bytes;
    size_t length = 0;
    [[nodiscard]] std::span<const unsigned char> view() const { return {bytes.get(), length}; }
};

[[nodiscard]] utf8_buffer utf16le_to_utf8(const std::string& path, std::span<const unsigned char> utf16);

// The length utf16le_to_utf8 would produce, with the same warning, without
// building the text.
[[nodiscard]] size_t utf16le_to_utf8_length(const std::string& path, std::span<const unsigned char> utf16);

}  // namespace ombrix
