// SPDX-License-Identifier: BSD-2-Clause
#include "output/passes.hpp"

#include "bundle/records.hpp"
#include "output/file_writer.hpp"
#include "output/module_name.hpp"
#include "output/output_path.hpp"
#include "output/selection.hpp"
#include "output/utf16.hpp"
#include "base/diagnostics.hpp"
#include "report/display.hpp"
#include "report/module_line.hpp"
#include "report/summary.hpp"

#include <optional>
#include <sysexits.h>

namespace ombrix {

namespace {

// Walks one bundle's module table in two passes: a check that stops the run when a selected target
// already exists, then a pass that lists or writes each handled module and adds up the totals.
// Both decode a record, check its pointers against the blob size before reading through them,
// normalize the name and join it to the output directory, so they must derive the same path from a
// record. The check has to run first, since the second pass writes as it goes.
std::span<const unsigned char> bytes_of(const bundle_view& view, string_pointer pointer) {
    if (pointer.length == 0) return {};
    return {view.blob_start + pointer.offset, pointer.length};
}

// Call this only once the record's name pointer has been checked, because bytes_of adds the offset
// without any bounds test.
std::string_view raw_name(const bundle_view& view, const module_record& record) {
    return stored_name(bytes_of(view, record.name));
}

}  // namespace

void precheck_bundle(const pass_options& options, const bundle_view& view, output_tree& tree,
                     bool directory_is_new) {
    if (options.force || options.list) return;
    for (uint32_t index = 0; index < view.module_count; ++index) {
        const module_record record = decode_module_record(view.table_start, index);
        check_pointer(record.name, view.blob_size, "module name");
        // Placed after the pointer check, so a bad name pointer still ends the run before the
        // first write.
        if (directory_is_new) continue;
        const std::string name = normalize_module_name(raw_name(view, record));
        if (!module_is_selected(options.patterns, name)) continue;
        const auto path = join_output_path(tree.directory, name);
        if (!path) continue;  // the module pass warns about it
        // Follows links: a dangling one counts as absent here and is refused
        // by the file writer at its turn.
        if (target_exists(tree, *path)) fail(EX_CANTCREAT, *path + ": already exists (-f overwrites)");
    }
}

void extract_bundle(const pass_options& options, const bundle_view& view, output_tree& tree,
                    input_extent blob_in_input) {
    const report_mode mode{options.list, options.verbosity};
    const write_options writing{options.force, options.input};
    uint32_t handled = 0;
    uint64_t total = 0;
    for (uint32_t index = 0; index < view.module_count; ++index) {
        const module_record record = decode_module_record(view.table_start, index);
        // Must precede every read through the record; the earlier pass looks at name pointers
        // only, and at none with -f or -l.
        check_module_pointers(record, view.blob_size);
        const std::string name = normalize_module_name(raw_name(view, record));
        const selection choice = select_module(options.patterns, name);
        const auto path =
            choice == selection::handled ? join_output_path(tree.directory, name) : std::optional<std::string>();
        const auto content = bytes_of(view, record.content);
        const bool utf16 = record.encoding == encoding_utf16;
        // For UTF-16 this becomes the UTF-8 length, counted when listing and taken from the
        // conversion when writing: the bytes E9 00 41 00 start as 4 and end as 2 + 1 = 3.
        uint64_t size = content.size();
        if (options.list && path && utf16) size = utf16le_to_utf8_length(*path, content);
        // All that is said of this module comes from the bytes read so far;
        // the file's own bytes are confirmed again before it is complete.
        check_input_intact(options.input);

        // Tested before the path, which is also empty for an unselected module and would otherwise
        // be reported as an unsafe name.
        if (choice != selection::handled) {
            if (options.verbosity >= 2) {
                warn(strformat("skipping module %u: \"%s\" is %s", index, escape_for_display(name).c_str(),
                               choice == selection::excluded ? "excluded" : "not selected"));
            }
            continue;
        }
        if (!path) {
            warn(strformat("skipping module %u: unsafe name \"%s\"", index,
                           escape_for_display(raw_name(view, record)).c_str()));
            continue;
        }
        if (!options.list) {
            const output_parent parent = make_parent_directories(tree, *path);
            if (utf16) {
                const utf8_buffer converted = utf16le_to_utf8(*path, content);
                write_output_file(parent, *path, converted.view(), writing);
                size = converted.length;
            } else {
                // The record's offset counts from the start of the blob, so a blob at 4096 with
                // content at 100 gives 4196 in the input. Converted text gets no such extent, as
                // its bytes exist only in memory.
                write_output_file(parent, *path, content, writing,
                                  {blob_in_input.fd, blob_in_input.offset + record.content.offset});
            }
        }
        ++handled;
        total += size;
        print_module_line(mode, *path, size, record, index, view);
    }
    print_bundle_summary(mode, handled, view.module_count, total, tree.directory);
}

}  // namespace ombrix
