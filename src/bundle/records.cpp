// SPDX-License-Identifier: BSD-2-Clause
#include "bundle/records.hpp"

#include "base/diagnostics.hpp"

#include <array>
#include <sysexits.h>

namespace ombrix {

namespace {

// The stored byte is the index into these tables, so the order of names is part of the format:
// utf16 must stay at 2 to agree with `encoding_utf16`.
constexpr std::array<std::string_view, 3> encoding_names{"binary", "latin1", "utf16"};
// Counted from 0, so a loader byte of 9 reads "wasm" and 20, the last, reads "md"; 21 and up give
// "?".
constexpr std::array<std::string_view, 21> loader_names{
    "jsx",  "js",     "ts",     "tsx",     "css",   "file",   "json",
    "jsonc", "toml",  "wasm",   "napi",    "base64", "dataurl", "text",
    "bunsh", "sqlite", "sqlite_embedded", "html", "yaml", "json5", "md"};
constexpr std::array<std::string_view, 3> format_names{"none", "esm", "cjs"};
constexpr std::array<std::string_view, 2> side_names{"server", "client"};

template <size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, uint8_t value) {
    return value < N ? names[value] : std::string_view("?");
}

// Where a record holds its `content` pointer.
constexpr size_t content_at = 8;

string_pointer read_pointer(const unsigned char* at) {
    return {read_u32(at), read_u32(at + 4)};
}

// The marker is tested before it is added: 0xFF taken as a position would read 255 bytes into a
// 52-byte record.
string_pointer pointer_at(const unsigned char* record, uint8_t at) {
    return at == not_stored ? string_pointer{} : read_pointer(record + at);
}

// Empty is kept apart from a stored 0, which is a real value, such as "binary" for an encoding.
std::optional<uint8_t> byte_at(const unsigned char* record, uint8_t at) {
    if (at == not_stored) return std::nullopt;
    return record[at];
}

// Widened before multiplying: with 52-byte records, index 82595525 would wrap to byte 4 in 32
// bits. The index is not checked here; the caller keeps it below the table's module count.
const unsigned char* record_at(const record_layout& layout, const unsigned char* table_start, uint32_t index) {
    return table_start + static_cast<size_t>(index) * layout.size;
}

}  // namespace

std::string_view enum_name(enumeration which, std::optional<uint8_t> stored) {
    if (!stored) return "?";
    const uint8_t value = *stored;
    switch (which) {
    case enumeration::module_encoding: return name_in(encoding_names, value);
    case enumeration::module_loader: return name_in(loader_names, value);
    case enumeration::module_format: return name_in(format_names, value);
    case enumeration::module_side: return name_in(side_names, value);
    }
    return "?";
}

// Built byte by byte, least significant first, so `at` needs no alignment and the host's byte
// order does not matter: 34 12 00 00 gives 0x1234. Each byte is widened before its shift, as a
// high byte shifted by 24 would not fit a signed int.
uint32_t read_u32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint64_t read_u64(const unsigned char* at) {
    return static_cast<uint64_t>(read_u32(at)) | static_cast<uint64_t>(read_u32(at + 4)) << 32;
}

// In 32 bits, offset 0xFFFFFFFF plus length 2 would wrap to 1 and pass. An empty pointer passes
// with any offset, so its offset alone proves nothing about the blob.
bool pointer_is_valid(string_pointer pointer, uint64_t blob_size) {
    return pointer.length == 0 ||
           static_cast<uint64_t>(pointer.offset) + pointer.length <= blob_size;
}

void check_pointer(string_pointer pointer, uint64_t blob_size, const char* label) {
    if (!pointer_is_valid(pointer, blob_size)) {
        fail(EX_DATAERR, strformat("%s: offset %u plus length %u exceeds blob size %ju", label,
                                   pointer.offset, pointer.length, static_cast<uintmax_t>(blob_size)));
    }
}

// Only decodes: the pointers are as stored, and may lead outside the blob until
// `check_module_pointers` has passed them.
module_record decode_module_record(const record_layout& layout, const unsigned char* table_start, uint32_t index) {
    const unsigned char* at = record_at(layout, table_start, index);
    module_record record;
    record.name = read_pointer(at);
    record.content = read_pointer(at + content_at);
    record.source_map = read_pointer(at + 16);
    record.bytecode = pointer_at(at, layout.bytecode);
    record.module_info = pointer_at(at, layout.module_info);
    record.bytecode_origin = pointer_at(at, layout.bytecode_origin);
    record.encoding = byte_at(at, layout.encoding);
    record.loader = byte_at(at, layout.loader);
    record.format = byte_at(at, layout.format);
    record.side = byte_at(at, layout.side);
    return record;
}

string_pointer decode_module_name(const record_layout& layout, const unsigned char* table_start, uint32_t index) {
    return read_pointer(record_at(layout, table_start, index));
}

string_pointer decode_module_content(const record_layout& layout, const unsigned char* table_start, uint32_t index) {
    return read_pointer(record_at(layout, table_start, index) + content_at);
}

// Needs no layout: a pointer the generation does not store was decoded as empty, and so passes.
void check_module_pointers(const module_record& record, uint64_t blob_size) {
    check_pointer(record.name, blob_size, "module name");
    check_pointer(record.content, blob_size, "module content");
    check_pointer(record.source_map, blob_size, "module source map");
    check_pointer(record.bytecode, blob_size, "module bytecode");
    check_pointer(record.module_info, blob_size, "module info");
    check_pointer(record.bytecode_origin, blob_size, "module bytecode origin");
}

}  // namespace ombrix
