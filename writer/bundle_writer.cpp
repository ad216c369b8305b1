// SPDX-License-Identifier: BSD-2-Clause
#include "bundle_writer.hpp"

namespace ombrix::writer {

// Shifting rather than copying memory makes the byte order independent of the host: 0x01020304
// becomes 04 03 02 01.
std::string le32(uint32_t value) {
    std::string out(4, '\0');
    for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string le64(uint64_t value) {
    return le32(static_cast<uint32_t>(value)) + le32(static_cast<uint32_t>(value >> 32));
}

namespace {

void put(std::string& out, pointer p) {
    out += le32(p.offset);
    out += le32(p.length);
}

void put_byte(std::string& out, uint8_t byte) { out += static_cast<char>(byte); }

// One record as its generation stores it; the fields it lacks are dropped.
void put_record(std::string& out, bun_generation g, const module_plan& module, const module_layout& placed) {
    // An override replaces only the stored numbers; the bytes stay where build() placed them. A
    // module without a source map stores {0, 0} here.
    put(out, module.name_pointer.value_or(placed.name));
    put(out, module.content_pointer.value_or(placed.content));
    put(out, module.source_map_pointer.value_or(placed.source_map));
    switch (g) {
    case bun_generation::a0:
    case bun_generation::a:
        put_byte(out, module.loader);
        // Three pointers take 24 bytes, so the loader and 7 filler bytes bring the record to 32.
        out.append(7, g == bun_generation::a0 ? '\xAA' : '\0');
        return;
    case bun_generation::b:
        put_byte(out, module.encoding);
        put_byte(out, module.loader);
        out.append(2, '\0');
        return;
    case bun_generation::c:
    case bun_generation::d:
        put(out, module.bytecode_pointer.value_or(pointer{}));
        break;
    case bun_generation::e:
        put(out, module.bytecode_pointer.value_or(pointer{}));
        put(out, module.module_info_pointer.value_or(pointer{}));
        put(out, module.bytecode_origin_pointer.value_or(pointer{}));
        break;
    }
    // Reached by c, d and e only. These four bytes complete 4 pointers to 36 bytes, or 6 pointers
    // to 52.
    put_byte(out, module.encoding);
    put_byte(out, module.loader);
    put_byte(out, module.format);
    put_byte(out, module.side);
}

// Region and offsets come from the same pass, so they cannot disagree.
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
    // Offsets count from the blob start, not the region start, and are taken before the append.
    // With 2 bytes ahead of the blob, a 5-byte name gets {0, 5} and the content after it starts at
    // 5. Empty bytes still get the current offset, with length 0.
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
    // Alignment is also relative to the blob start. A 13-byte blob with alignment 8 gets 3 zero
    // bytes, putting the table at 16. Values 0 and 1 skip the loop, so the remainder never divides
    // by zero.
    if (plan.table_alignment > 1) {
        while ((region.size() - layout.blob_start) % plan.table_alignment != 0) region += '\0';
    }
    layout.table_offset = static_cast<uint32_t>(region.size() - layout.blob_start);
    // Records follow all module bytes because they store the pointers collected above; both
    // vectors share the index.
    for (size_t i = 0; i < plan.modules.size(); ++i) put_record(region, plan.generation, plan.modules[i], layout.modules[i]);
    region += plan.blob_tail;
    layout.blob_size = region.size() - layout.blob_start;

    // The length is in bytes, not records: two modules of generation e give 104.
    const pointer table{layout.table_offset,
                        static_cast<uint32_t>(plan.modules.size() * record_size_of(plan.generation))};
    const std::string header = encode_header({
        .blob_size = plan.blob_size.value_or(layout.blob_size),
        .module_table = plan.module_table.value_or(table),
        .entry_point = plan.entry_point,
        .argv = plan.argv.value_or(argv_placed),
        .flags = plan.flags,
    });
    if (header_size_of(plan.generation) == header_size) {
        region += header;
    } else {
        // No argv: the flags take the place of its offset, the last word.
        region += header.substr(0, 20);
        region += le32(plan.flags);
    }
    layout.trailer_offset = region.size();
    region += plan.trailer;
    region += plan.after;
    return out;
}

}  // namespace

size_t header_size_of(bun_generation g) { return g == bun_generation::d || g == bun_generation::e ? header_size : 24; }

// Must match what put_record() appends for each generation, since the table length is computed
// from it.
size_t record_size_of(bun_generation g) {
    switch (g) {
    case bun_generation::a0:
    case bun_generation::a: return 32;
    case bun_generation::b: return 28;
    case bun_generation::c:
    case bun_generation::d: return 36;
    case bun_generation::e: break;
    }
    return record_size;
}

std::string encode_header(const offsets_header& header) {
    std::string out = le64(header.blob_size);
    put(out, header.module_table);
    out += le32(header.entry_point);
    put(out, header.argv);
    out += le32(header.flags);
    return out;
}

std::string build_bundle(const bundle_plan& plan) { return build(plan).region; }

// Builds the whole region and keeps only the offsets. Pointer and header overrides move no bytes,
// so offsets from a plan still hold after such overrides are added to it.
bundle_layout layout_bundle(const bundle_plan& plan) { return build(plan).layout; }

std::string bundle_of(const std::vector<std::pair<std::string, std::string>>& modules) {
    bundle_plan plan;
    // Modules keep their given order, and repeated names stay separate records.
    for (const auto& [name, content] : modules) plan.modules.push_back({.name = name, .content = content});
    return build_bundle(plan);
}

}  // namespace ombrix::writer
