// SPDX-License-Identifier: BSD-2-Clause
// Module records of the bundle's module table, their pointers and the display
// names of their enumeration bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrix {

// Where one generation of Bun's records holds each field, from the record's
// first byte; `not_stored` where it has none. Every generation leads with
// the name, content and source map pointers.
inline constexpr uint8_t not_stored = 0xFF;
struct record_layout {
    uint32_t size = 52;
    uint8_t bytecode = 24;
    uint8_t module_info = 32;
    uint8_t bytecode_origin = 40;
    uint8_t encoding = 48;
    uint8_t loader = 49;
    uint8_t format = 50;
    uint8_t side = 51;
};

// Today's records (Bun 1.3.9 on).
inline constexpr record_layout current_records{};

struct string_pointer {
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct module_record {
    string_pointer name;
    string_pointer content;
    string_pointer source_map;
    string_pointer bytecode;
    string_pointer module_info;
    string_pointer bytecode_origin;
    // Empty where the record's generation does not store the byte.
    std::optional<uint8_t> encoding = 0;
    std::optional<uint8_t> loader = 0;
    std::optional<uint8_t> format = 0;
    std::optional<uint8_t> side = 0;
};

enum class enumeration { module_encoding, module_loader, module_format, module_side };

inline constexpr uint8_t encoding_utf16 = 2;

// The display name of a value, or "?" beyond the known values and for a
// byte not stored.
[[nodiscard]] std::string_view enum_name(enumeration which, std::optional<uint8_t> value);

[[nodiscard]] uint32_t read_u32(const unsigned char* at);
[[nodiscard]] uint64_t read_u64(const unsigned char* at);

// Valid when empty, or when offset + length (in 64 bits) stays within the blob.
[[nodiscard]] bool pointer_is_valid(string_pointer pointer, uint64_t blob_size);

// Ends the run (65) naming `label` when the pointer is not valid.
void check_pointer(string_pointer pointer, uint64_t blob_size, const char* label);

// A pointer not stored reads as empty.
[[nodiscard]] module_record decode_module_record(const record_layout& layout, const unsigned char* table_start,
                                                 uint32_t index);
// The record's `name` or `content` pointer alone, for passes over the whole
// table; every generation's record begins with both.
[[nodiscard]] string_pointer decode_module_name(const record_layout& layout, const unsigned char* table_start,
                                                uint32_t index);
[[nodiscard]] string_pointer decode_module_content(const record_layout& layout, const unsigned char* table_start,
                                                   uint32_t index);

// Checks the six pointers in record order; the first bad one ends the run.
void check_module_pointers(const module_record& record, uint64_t blob_size);

}  // namespace ombrix
