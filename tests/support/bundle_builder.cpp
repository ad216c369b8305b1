/*
 * Serialises a plan of modules into the bytes of a bundle file, and reports where each piece
 * landed. Contents go into one growing blob, followed by the module table, a header and the
 * trailer, with optional bytes around them. Values set in the plan replace the computed ones in
 * the written bytes only, so a test can describe a malformed bundle while the layout still gives
 * the real positions.
 */
#include "support/bundle_builder.hpp"

namespace ombrix::testing {

std::string le32(uint32_t value) {
    std::string out(4, '\0');
    // The lowest byte goes first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string le64(uint64_t value) {
    return le32(static_cast<uint32_t>(value)) + le32(static_cast<uint32_t>(value >> 32));
}

namespace {

std::string encode(pointer p) { return le32(p.offset) + le32(p.length); }

// Offsets count from the start of the blob, not of the file, so `before` can grow without changing
// them. Placing "ab" in a blob of 5 bytes returns {5, 2} and leaves 7.
pointer place(std::string& blob, const std::string& bytes) {
    const pointer p{static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(bytes.size())};
    blob += bytes;
    return p;
}

struct built {
    std::string region;
    bundle_layout layout;
};

built build(const bundle_plan& plan) {
    built out;
    bundle_layout& layout = out.layout;
    std::string blob;
    for (const module_plan& module : plan.modules) {
        module_layout placed;
        placed.name = place(blob, module.name);
        placed.content = place(blob, module.content);
        if (module.source_map) placed.source_map = place(blob, *module.source_map);
        layout.modules.push_back(placed);
    }
    const pointer argv_placed = plan.argv_text.empty() ? pointer{} : place(blob, plan.argv_text);
    layout.table_offset = static_cast<uint32_t>(blob.size());
    for (size_t i = 0; i < plan.modules.size(); ++i) {
        const module_plan& module = plan.modules[i];
        const module_layout& placed = layout.modules[i];
        // Six pointers of 8 bytes and four single bytes make a record of 52 bytes; `record_size`
        // must agree, since the table's length is computed from it.
        blob += encode(module.name_pointer.value_or(placed.name));
        blob += encode(module.content_pointer.value_or(placed.content));
        blob += encode(module.source_map_pointer.value_or(placed.source_map));
        blob += encode(module.bytecode_pointer.value_or(pointer{}));
        blob += encode(module.module_info_pointer.value_or(pointer{}));
        blob += encode(module.bytecode_origin_pointer.value_or(pointer{}));
        blob += static_cast<char>(module.encoding);
        blob += static_cast<char>(module.loader);
        blob += static_cast<char>(module.format);
        blob += static_cast<char>(module.side);
    }
    blob += plan.blob_tail;
    // Taken after the tail is added, so the table and the tail both count towards the blob's size.
    layout.blob_size = blob.size();

    const pointer table{layout.table_offset, static_cast<uint32_t>(plan.modules.size() * record_size)};
    std::string header = le64(plan.blob_size.value_or(blob.size()));
    header += encode(plan.module_table.value_or(table));
    header += le32(plan.entry_point);
    header += encode(plan.argv.value_or(argv_placed));
    header += le32(plan.flags);

    layout.blob_start = plan.before.size();
    layout.trailer_offset = plan.before.size() + blob.size() + header.size();
    out.region = plan.before + blob + header + plan.trailer + plan.after;
    return out;
}

}  // namespace

std::string build_bundle(const bundle_plan& plan) { return build(plan).region; }

// Repeats the whole build, which depends on the plan alone, so its offsets fit the bytes
// `build_bundle` returns for an unchanged plan.
bundle_layout layout_bundle(const bundle_plan& plan) { return build(plan).layout; }

std::string bundle_of(const std::vector<std::pair<std::string, std::string>>& modules) {
    bundle_plan plan;
    for (const auto& [name, content] : modules) plan.modules.push_back({.name = name, .content = content});
    return build_bundle(plan);
}

}  // namespace ombrix::testing
