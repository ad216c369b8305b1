// SPDX-License-Identifier: BSD-2-Clause
// Writer of bundle regions: the bytes of a ".bun" section, or the tail of a
// whole file. It encodes the format on its own, without the program's code,
// for the tests, the self-test packer, the benchmarks and the fuzz seeds.
//
//   before | blob (names, contents, source maps, argv text, padding, module
//   table, blob_tail) | 32-byte offsets header | trailer | after
//
// Every field has a sound default computed from the data; every pointer of
// every record and every header field can be overridden to describe a broken
// bundle in one line:
//
//   build_bundle({.modules = {{.name = "/$bunfs/a.js", .content = "1;"}}});
//   build_bundle({.modules = {{.name = "a", .content = "x",
//                              .content_pointer = pointer{0xFFFFFFFF, 1}}}});
//   build_bundle({.blob_size = 1'000, .entry_point = 3});
//   build_bundle({.after = std::string(bun_trailer.substr(0, 15))});  // cut 2nd trailer
//   build_bundle({.trailer = ""});                                 // no trailer
//   bundle_of({{"/$bunfs/a.js", "1;"}, {"/$bunfs/b.txt", "hi"}});
//   encode_header({.blob_size = 60, .module_table = {9, 52}});     // the 32 bytes alone
//
// Older Bun releases wrote other headers and records; `.generation` picks
// one (default: today's), and the writer stores what that one stores:
//
//   build_bundle({.generation = bun_generation::b, .modules = {{.name = "/$bunfs/a.js"}}});
//
// layout_bundle(plan) gives the offsets the writer chose (blob start in the
// region, each module's name/content/source map pointers, table offset), so
// that overrides can be computed from them. Bytes are held in std::string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::writer {

inline constexpr std::string_view bun_trailer = "\n---- Bun! ----\n";

inline constexpr size_t record_size = 52;
inline constexpr size_t header_size = 32;

// The generations of header and records, oldest first, by the Bun releases
// that wrote them:
//   a0  0.6.0-0.6.6    24-byte header; 32-byte records: name, content, source
//                      map, loader, 7 filler bytes 0xAA
//   a   0.6.10-1.1.21  the same, the filler zero
//   b   1.1.22-1.1.29  24-byte header; 28-byte records: 3 pointers, encoding,
//                      loader, 2 zero bytes
//   c   1.1.30-1.2.20  24-byte header; 36-byte records: 4 pointers (bytecode
//                      the 4th), encoding, loader, format, side
//   d   1.2.21-1.3.8   today's 32-byte header; c's records
//   e   1.3.9 on       today's header and 52-byte records
// A 24-byte header is today's without argv and flags: blob size, table,
// entry point and a last word the writer fills with `flags`.
enum class bun_generation { a0, a, b, c, d, e };

[[nodiscard]] size_t header_size_of(bun_generation g);
[[nodiscard]] size_t record_size_of(bun_generation g);

struct pointer {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Every member below has an initializer, so that designated initializers may
// leave any of them out without a missing-initializer warning.

// Encoding, loader, format and side bytes as stored.
enum encoding_byte : uint8_t { binary = 0, latin1 = 1, utf16 = 2 };
inline constexpr uint8_t loader_js = 1;
inline constexpr uint8_t loader_file = 5;
inline constexpr uint8_t loader_text = 13;
inline constexpr uint8_t format_none = 0;
inline constexpr uint8_t format_esm = 1;
inline constexpr uint8_t side_server = 0;
inline constexpr uint8_t side_client = 1;

struct module_plan {
    std::string name{};
    std::string content{};
    // Placed in the blob after the content; the record points at it.
    std::optional<std::string> source_map{};
    uint8_t encoding = binary;
    uint8_t loader = loader_js;
    uint8_t format = format_none;
    uint8_t side = side_server;
    // Record pointers; unset means "where the writer put the bytes"
    // (and {0, 0} for the three that hold no bytes).
    std::optional<pointer> name_pointer{};
    std::optional<pointer> content_pointer{};
    std::optional<pointer> source_map_pointer{};
    std::optional<pointer> bytecode_pointer{};
    std::optional<pointer> module_info_pointer{};
    std::optional<pointer> bytecode_origin_pointer{};
};

struct bundle_plan {
    bun_generation generation = bun_generation::e;
    std::string before{};     // bytes of the region ahead of the blob
    std::vector<module_plan> modules{};
    std::string argv_text{};  // placed in the blob before the table
    // Zero bytes after the argv text put the table at a multiple of this.
    uint32_t table_alignment = 1;
    std::string blob_tail{};  // placed in the blob after the table
    // Header fields; unset means "what the data says".
    std::optional<uint64_t> blob_size{};
    std::optional<pointer> module_table{};
    uint32_t entry_point = 0;
    std::optional<pointer> argv{};     // default: the argv text, or {0, 0}
    uint32_t flags = 0;
    std::string trailer{bun_trailer};  // "" for none
    std::string after{};               // bytes of the region after the trailer
};

// The offsets header as stored, every field given.
struct offsets_header {
    uint64_t blob_size = 0;
    pointer module_table{};
    uint32_t entry_point = 0;
    pointer argv{};
    uint32_t flags = 0;
};

struct module_layout {
    pointer name{};
    pointer content{};
    pointer source_map{};
};

struct bundle_layout {
    size_t blob_start = 0;      // offset of the blob in the region
    uint64_t blob_size = 0;     // bytes actually placed in the blob
    uint32_t table_offset = 0;  // in the blob
    size_t trailer_offset = 0;  // in the region
    std::vector<module_layout> modules{};
};

[[nodiscard]] std::string build_bundle(const bundle_plan& plan);
[[nodiscard]] bundle_layout layout_bundle(const bundle_plan& plan);

// The 32 header bytes, without the trailer.
[[nodiscard]] std::string encode_header(const offsets_header& header);

// A plain bundle of (stored name, content) modules, loader "js".
[[nodiscard]] std::string bundle_of(const std::vector<std::pair<std::string, std::string>>& modules);

// Little-endian encoders, for hand-made regions.
[[nodiscard]] std::string le32(uint32_t value);
[[nodiscard]] std::string le64(uint64_t value);

}  // namespace ombrix::writer
