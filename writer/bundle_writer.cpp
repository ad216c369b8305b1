// SPDX-License-Identifier: BSD-2-Clause
#include "bundle_writer.hpp"

namespace ombrix::writer {

// Serializes a plan into one region string, with integers stored low byte first. A single pass
// appends the prefix, payload bytes, module table, header and trailer, noting offsets as the
// string grows, since the table and header point back at bytes already placed. build_bundle and
// layout_bundle each run that whole pass and keep one half of its result. Pointer and header
// overrides change just the numbers written, so the reported layout still tells where the bytes
// are.
std::string le32(uint32_t value) {
    std::string out(4, '\0');
    for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string le64(uint64_t value) {
    // Low half first keeps the whole value little-endian: 0x100000002 becomes 02 00 00 00 01 00 00
    // 00.
    return le32(static_cast<uint32_t>(value)) + le32(static_cast<uint32_t>(value >> 32));
}

namespace {

void put(std::string& out, pointer p) {
    out += le32(p.offset);
    out += le32(p.length);
}

struct built {
    std::string region;
    bundle_layout layout;
};

// Built in place in the region, so that a module of hundreds of megabytes
// (the benchmarks' inputs) is copied once.
built build(const bundle_plan& plan) {
    built out;
    bundle_layout& layout = out.layout;
    std::string& region = out.region;
    region = plan.before;
    layout.blob_start = region.size();
    // The offset is taken before the append and counts from the blob start, not the region start.
    // A 12-byte name and 2-byte content placed first give {0, 12} and {12, 2}.
    const auto place = [&](const std::string& bytes) {
        const pointer p{static_cast<uint32_t>(region.size() - layout.blob_start), static_cast<uint32_t>(bytes.size())};
        region += bytes;
        return p;
    };

    for (const module_plan& module : plan.modules) {
        module_layout placed;
        placed.name = place(module.name);
        placed.content = place(module.content);
        if (module.source_map) placed.source_map = place(*module.source_map);
        layout.modules.push_back(placed);
    }
    const pointer argv_placed = plan.argv_text.empty() ? pointer{} : place(plan.argv_text);
    // 0 and 1 both mean no padding, and the test keeps 0 out of the modulo. With 14 bytes placed
    // and an alignment of 8, two zeros put the table at 16.
    if (plan.table_alignment > 1) {
        while ((region.size() - layout.blob_start) % plan.table_alignment != 0) region += '\0';
    }
    layout.table_offset = static_cast<uint32_t>(region.size() - layout.blob_start);
    // Six 8-byte pointers and four single bytes add up to record_size, from which the table length
    // is computed below, so a change to the fields must change both.
    for (size_t i = 0; i < plan.modules.size(); ++i) {
        const module_plan& module = plan.modules[i];
        const module_layout& placed = layout.modules[i];
        put(region, module.name_pointer.value_or(placed.name));
        put(region, module.content_pointer.value_or(placed.content));
        put(region, module.source_map_pointer.value_or(placed.source_map));
        put(region, module.bytecode_pointer.value_or(pointer{}));
        put(region, module.module_info_pointer.value_or(pointer{}));
        put(region, module.bytecode_origin_pointer.value_or(pointer{}));
        region += static_cast<char>(module.encoding);
        region += static_cast<char>(module.loader);
        region += static_cast<char>(module.format);
        region += static_cast<char>(module.side);
    }
    region += plan.blob_tail;
    // Measured before the header is appended, so it counts blob_tail but not the header.
    layout.blob_size = region.size() - layout.blob_start;

    const pointer table{layout.table_offset, static_cast<uint32_t>(plan.modules.size() * record_size)};
    region += encode_header({
        .blob_size = plan.blob_size.value_or(layout.blob_size),
        .module_table = plan.module_table.value_or(table),
        .entry_point = plan.entry_point,
        .argv = plan.argv.value_or(argv_placed),
        .flags = plan.flags,
    });
    layout.trailer_offset = region.size();
    region += plan.trailer;
    region += plan.after;
    return out;
}

}  // namespace

std::string encode_header(const offsets_header& header) {
    std::string out = le64(header.blob_size);
    put(out, header.module_table);
    out += le32(header.entry_point);
    put(out, header.argv);
    out += le32(header.flags);
    return out;
}

std::string build_bundle(const bundle_plan& plan) { return build(plan).region; }

bundle_layout layout_bundle(const bundle_plan& plan) { return build(plan).layout; }

std::string bundle_of(const std::vector<std::pair<std::string, std::string>>& modules) {
    bundle_plan plan;
    for (const auto& [name, content] : modules) plan.modules.push_back({.name = name, .content = content});
    return build_bundle(plan);
}

}  // namespace ombrix::writer
