// SPDX-License-Identifier: BSD-2-Clause
// What the fuzz targets share: a property check that stops the fuzzer like a
// crash, and the trailer search written the slow, obvious way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

// The fuzzing runs discard the target's stderr, so the message shows only
// when a reproducer is run by hand; the trap itself is what the fuzzer sees.
#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            __builtin_trap();                                                                    \
        }                                                                                        \
    } while (0)

namespace fuzz {

inline constexpr char trailer_text[] = "\n---- Bun! ----\n";

// Every start position tried, from the last one down.
inline std::optional<size_t> slow_find_trailer(std::span<const unsigned char> region) {
    constexpr size_t length = sizeof trailer_text - 1;
    if (region.size() < length) return std::nullopt;
    for (size_t at = region.size() - length + 1; at-- > 0;) {
        if (std::memcmp(region.data() + at, trailer_text, length) == 0) return at;
    }
    return std::nullopt;
}

}  // namespace fuzz
