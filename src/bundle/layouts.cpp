// SPDX-License-Identifier: BSD-2-Clause
#include "bundle/layouts.hpp"

#include <algorithm>
#include <array>

namespace ombrix {

namespace {

constexpr uint8_t none = not_stored;

// Bun 0.6.0 to 0.6.6 and 0.6.10 to 1.1.21 share header and record: only the
// filler after the loader byte (0xAA, then zeros) tells them apart.
constexpr size_t first_layout_filler_at = 25;
constexpr unsigned char first_layout_filler = 0xAA;

// The order matters: the two names below bind to the first two entries, and choose_layout skips
// the first entry by position. The last two entries have the same record and differ only in the
// header.
constexpr std::array<bun_layout, 5> older{{
    {"0.6.0 to 0.6.6", 24, false, {32, none, none, none, none, 24, none, none}},
    {"0.6.10 to 1.1.21", 24, false, {32, none, none, none, none, 24, none, none}},
    {"1.1.22 to 1.1.29", 24, false, {28, none, none, none, 24, 25, none, none}},
    {"1.1.30 to 1.2.20", 24, false, {36, 24, none, none, 32, 33, 34, 35}},
    {"1.2.21 to 1.3.8", 32, true, {36, 24, none, none, 32, 33, 34, 35}},
}};
// References, not copies, so that choose_layout can tell by address which entry it has found.
const bun_layout& filler_aa = older[0];
const bun_layout& filler_zero = older[1];

// How every Bun release begins a stored name: its virtual root, POSIX or
// Windows style, and before 1.0.22 a URL.
constexpr std::array<std::string_view, 4> name_beginnings{"/$bunfs/", "B:/~BUN/", "B:\\~BUN\\", "compiled://"};

bool begins_as_bun_root(std::string_view name) {
    return std::any_of(name_beginnings.begin(), name_beginnings.end(),
                       [&](std::string_view beginning) { return name.starts_with(beginning); });
}

}  // namespace

const bun_layout current_layout{"1.3.9 on", 32, true, current_records};

std::span<const bun_layout> older_layouts() { return older; }

// Counts back from the trailer: with the trailer at 1000, a 32-byte header starts at 968 and a
// 24-byte one at 976. The caller checks first that trailer is at least header_size, since the
// unsigned subtraction would wrap.
header_fields read_header_fields(std::span<const unsigned char> region, size_t trailer, const bun_layout& layout) {
    header_fields header;
    header.room = trailer - layout.header_size;
    header.at = region.data() + header.room;
    header.blob_size = read_u64(header.at);
    header.table = {read_u32(header.at + 8), read_u32(header.at + 12)};
    header.entry_point = read_u32(header.at + 16);
    // A 24-byte header ends at the trailer, so reads from offset 24 on would take trailer bytes
    // for fields.
    if (layout.header_has_argv) {
        header.argv = {read_u32(header.at + 20), read_u32(header.at + 24)};
        header.flags = read_u32(header.at + 28);
    }
    return header;
}

bool layout_fits(std::span<const unsigned char> region, size_t trailer, const bun_layout& layout) {
    if (trailer > region.size() || trailer < layout.header_size) return false;
    const header_fields header = read_header_fields(region, trailer, layout);
    // Bounds the step back from the header to the blob's start below, which could otherwise leave
    // the region.
    if (header.blob_size > header.room) return false;
    const string_pointer table = header.table;
    const uint32_t record_size = layout.records.size;
    if (table.length == 0 || table.length % record_size != 0 || !pointer_is_valid(table, header.blob_size)) {
        return false;
    }
    // A table of 288 bytes divides into 8 records of 36 or 9 of 32, so the length alone may not
    // settle the layout; the names below narrow it further.
    const uint32_t count = table.length / record_size;
    if (header.entry_point >= count) return false;

    const unsigned char* blob = header.at - header.blob_size;
    for (uint32_t index = 0; index < count; ++index) {
        const string_pointer name = decode_module_name(layout.records, blob + table.offset, index);
        if (name.length == 0 || !pointer_is_valid(name, header.blob_size)) return false;
        if (!begins_as_bun_root({reinterpret_cast<const char*>(blob + name.offset), name.length})) return false;
    }
    return true;
}

// Returns a reference to a static layout, never a copy: read_bundle compares its address with
// current_layout to tell whether the layout is older.
const bun_layout& choose_layout(std::span<const unsigned char> region, size_t trailer) {
    if (layout_fits(region, trailer, current_layout)) return current_layout;
    const bun_layout* fitting = nullptr;
    // The two that share a record are one candidate here.
    for (const bun_layout& layout : older_layouts().subspan(1)) {
        if (!layout_fits(region, trailer, layout)) continue;
        // A second fit makes the choice ambiguous, so neither older layout is taken.
        if (fitting != nullptr) return current_layout;
        fitting = &layout;
    }
    if (fitting == nullptr) return current_layout;
    if (fitting == &filler_zero) {
        // The table is known to hold a record inside the region.
        const header_fields header = read_header_fields(region, trailer, *fitting);
        const unsigned char* table_start = header.at - header.blob_size + header.table.offset;
        // The first record alone decides; offset 25 lies inside its 32 bytes.
        if (table_start[first_layout_filler_at] == first_layout_filler) return filler_aa;
    }
    return *fitting;
}

}  // namespace ombrix
