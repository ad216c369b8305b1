// SPDX-License-Identifier: BSD-2-Clause
#include "bundle/reader.hpp"

#include "bundle/content_overlap.hpp"
#include "bundle/records.hpp"
#include "bundle/trailer.hpp"
#include "base/diagnostics.hpp"

#include <sysexits.h>

namespace ombrix {

namespace {

// An older layout's bundle is read only whole: every pointer of every record,
// in table order, before anything of it is listed or written.
void check_every_record(const bundle_view& view) {
    for (uint32_t index = 0; index < view.module_count; ++index) {
        check_module_pointers(decode_module_record(view.layout->records, view.table_start, index), view.blob_size);
    }
}

}  // namespace

bundle_view read_bundle(std::span<const unsigned char> region, int verbosity, const std::string& input_path,
                        uint64_t region_offset) {
    const auto trailer = find_trailer(region);
    if (!trailer) fail(EX_DATAERR, "no Bun trailer found: not a Bun standalone binary");
    const bun_layout& layout = choose_layout(region, *trailer);
    const bool older = &layout != &current_layout;
    if (older && verbosity >= 1) {
        print_diagnostic(strformat("%s: Bun %s layout (%u-byte header, %u-byte records)", input_path.c_str(),
                                   std::string(layout.versions).c_str(), layout.header_size, layout.records.size));
    }
    if (*trailer < layout.header_size) fail(EX_DATAERR, "truncated payload: no room for the offsets header");

    const header_fields header = read_header_fields(region, *trailer, layout);
    const uint64_t blob_size = header.blob_size;
    const string_pointer table = header.table;
    const uint32_t record_size = layout.records.size;

    if (blob_size > header.room) {
        fail(EX_DATAERR, strformat("blob size %ju exceeds the %ju bytes before the header",
                                   static_cast<uintmax_t>(blob_size), static_cast<uintmax_t>(header.room)));
    }
    if (table.length % record_size != 0) {
        fail(EX_DATAERR, strformat("module table length %u is not a multiple of %d", table.length,
                                   static_cast<int>(record_size)));
    }
    check_pointer(table, blob_size, "module table");
    check_pointer(header.argv, blob_size, "argv");
    const uint32_t module_count = table.length / record_size;
    if (module_count > 0 && header.entry_point >= module_count) {
        fail(EX_DATAERR,
             strformat("entry point index %u is beyond the %u modules", header.entry_point, module_count));
    }
    if (verbosity >= 2) {
        print_diagnostic(strformat("blob %ju bytes, %u modules, entry %u, flags %#x", static_cast<uintmax_t>(blob_size),
                                   module_count, header.entry_point, header.flags));
    }

    bundle_view view;
    view.blob_start = header.at - blob_size;
    view.blob_size = blob_size;
    view.blob_offset = region_offset + (header.room - blob_size);
    // An empty table may name any offset; never form a pointer from it.
    view.table_start = module_count > 0 ? view.blob_start + table.offset : view.blob_start;
    view.module_count = module_count;
    view.entry_point = header.entry_point;
    view.flags = header.flags;
    view.layout = &layout;
    if (older) check_every_record(view);
    // Before any module is listed or written, so that shared contents never
    // make the run write more than the bundle holds.
    check_content_overlap(layout.records, view.table_start, module_count, blob_size);
    return view;
}

}  // namespace ombrix
