// SPDX-License-Identifier: BSD-2-Clause
// The generations of Bun's offsets header and module records, and which one
// a bundle's bytes fit. Nothing in a bundle names its generation: only its
// bytes tell, so each generation's structure is tried against them.
#pragma once

#include "bundle/records.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ombrix {

struct bun_layout {
    std::string_view versions;  // the Bun releases that write it
    uint32_t header_size = 32;  // 24: blob size, table, entry point, unused
    bool header_has_argv = true;  // and flags, in the 32-byte header
    record_layout records;
};

// Today's: the one read whenever the bytes do not single out an older one.
extern const bun_layout current_layout;

// The offsets header as `layout` stores it, ending at the trailer; argv and
// flags are empty and 0 where it has none.
struct header_fields {
    const unsigned char* at = nullptr;  // its first byte, where the blob ends
    uint64_t room = 0;                  // the bytes of the region before it
    uint64_t blob_size = 0;
    string_pointer table;
    uint32_t entry_point = 0;
    string_pointer argv;
    uint32_t flags = 0;
};

// The header before the trailer at `trailer`, which must leave room for it.
[[nodiscard]] header_fields read_header_fields(std::span<const unsigned char> region, size_t trailer,
                                                 const bun_layout& layout);

// Whether the bundle behind the trailer at `trailer` fits `layout`: its
// header lies in the region, its table is a non-empty whole number of
// records inside the blob, its entry point names a module, and every
// record's name lies in the blob and begins as Bun's virtual root does.
[[nodiscard]] bool layout_fits(std::span<const unsigned char> region, size_t trailer, const bun_layout& layout);

// Today's layout when it fits, or when not exactly one older one does;
// otherwise that older one.
[[nodiscard]] const bun_layout& choose_layout(std::span<const unsigned char> region, size_t trailer);

// Test seam: the older layouts, oldest first.
[[nodiscard]] std::span<const bun_layout> older_layouts();

}  // namespace ombrix
