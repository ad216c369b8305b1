// SPDX-License-Identifier: BSD-2-Clause
#include "bundle/trailer.hpp"

#include <cstring>

namespace ombrix {

namespace {

// Only the middle of the trailer is stored, with the newlines around it
// tested apart: the whole-file scan of this program's own executable must
// meet no complete trailer outside its ".bun" section.
constexpr char trailer_middle[] = "---- Bun! ----";
static_assert(sizeof trailer_middle - 1 == trailer_size - 2);

bool is_trailer_at(const unsigned char* at) {
    return at[0] == '\n' && std::memcmp(at + 1, trailer_middle, trailer_size - 2) == 0 &&
           at[trailer_size - 1] == '\n';
}

}  // namespace

std::optional<size_t> find_trailer(std::span<const unsigned char> region) {
    if (region.size() < trailer_size) return std::nullopt;
    size_t search_length = region.size() - (trailer_size - 1);
    while (search_length > 0) {
        const void* found = ::memrchr(region.data(), '\n', search_length);
        if (found == nullptr) return std::nullopt;
        const auto* newline = static_cast<const unsigned char*>(found);
        if (is_trailer_at(newline)) return static_cast<size_t>(newline - region.data());
        // A trailer starting 1 to 14 bytes before this newline would need a
        // newline inside its middle, so those starts are skipped too.
        const auto offset = static_cast<size_t>(newline - region.data());
        if (offset < trailer_size - 1) return std::nullopt;
        search_length = offset - (trailer_size - 2);
    }
    return std::nullopt;
}

}  // namespace ombrix
