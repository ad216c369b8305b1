// SPDX-License-Identifier: BSD-2-Clause
// UTF-16LE module contents to UTF-8. Unpaired surrogates become U+FFFD; a
// trailing odd byte is dropped, with a warning naming the module's path.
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

// Test seam: the whole text at once, with the warning, as the tests, fuzzing
// and the benchmarks compare it (the run converts piece by piece).
[[nodiscard]] utf8_buffer utf16le_to_utf8(const std::string& path, std::span<const unsigned char> utf16);

// One piece of a longer text: the code points at the start of `utf16` (an
// even number of bytes) as UTF-8 at `out`, which has room for three bytes a
// unit and one more. With `more` (the text goes on past the piece) a high
// surrogate at its end is left for the next piece, which may hold its pair;
// without, it becomes U+FFFD as anywhere else. Gives how many bytes of
// `utf16` it used and how many it wrote.
struct utf8_piece {
    size_t used = 0;
    size_t written = 0;
};
[[nodiscard]] utf8_piece utf16le_piece_to_utf8(std::span<const unsigned char> utf16, bool more, unsigned char* out);

// "%s: odd UTF-16 length %zu, ignoring trailing byte", naming `path`, when
// the text's `size` is odd.
void warn_odd_utf16_length(const std::string& path, size_t size);

// The length utf16le_to_utf8 would produce, without building the text and
// without the warning: a caller that reads the text from the input says it
// only once the bytes are confirmed.
[[nodiscard]] size_t utf16le_to_utf8_length(std::span<const unsigned char> utf16);

}  // namespace ombrix
