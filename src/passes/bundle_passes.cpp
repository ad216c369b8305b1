// SPDX-License-Identifier: BSD-2-Clause
#include "passes/bundle_passes.hpp"

#include "base/diagnostics.hpp"
#include "base/display.hpp"
#include "bundle/records.hpp"
#include "output/converted_file.hpp"
#include "output/existing_target.hpp"
#include "output/file_writer.hpp"
#include "output/module_name.hpp"
#include "output/output_path.hpp"
#include "output/target_failure.hpp"
#include "output/utf16.hpp"
#include "passes/module_line.hpp"
#include "passes/summary.hpp"

#include <optional>
#include <sysexits.h>

namespace ombrix {

namespace {

std::span<const unsigned char> bytes_of(const bundle_view& view, string_pointer pointer) {
    if (pointer.length == 0) return {};
    return {view.blob_start + pointer.offset, pointer.length};
}

std::string_view raw_name(const bundle_view& view, const module_record& record) {
    return stored_name(bytes_of(view, record.name));
}

// One module as both passes see it.
struct module_entry {
    uint32_t index = 0;
    module_record record;
    std::string name;  // normalized
    selection choice = selection::handled;
    std::optional<output_path> path;  // for a handled module with a safe name
};

// How far the walk goes with each module. The pre-check needs only the
// name's pointer checked, and in an output directory made just now nothing
// more, as nothing can exist there yet; the module pass checks all six
// pointers, whatever the selection, so that a bad one ends the run at its
// turn.
enum class module_walk {
    name_pointer,  // each name's pointer checked; `visit` is not called
    named,         // each name's pointer, then the name, selection and path
    all_pointers,  // all six pointers, then the same
};

// Decodes each record in table order, checks its pointers, normalizes its
// name, selects it and joins its path, and gives it to `visit`.
template <typename Visit>
void walk_modules(const bundle_view& view, const selection_patterns& patterns, std::string_view directory,
                  module_walk walk, Visit&& visit) {
    for (uint32_t index = 0; index < view.module_count; ++index) {
        module_entry module;
        module.index = index;
        module.record = decode_module_record(view.layout->records, view.table_start, index);
        if (walk == module_walk::all_pointers) {
            check_module_pointers(module.record, view.blob_size);
        } else {
            check_pointer(module.record.name, view.blob_size, "module name");
            if (walk == module_walk::name_pointer) continue;
        }
        module.name = normalize_module_name(raw_name(view, module.record), view.layout != &current_layout);
        module.choice = select_module(patterns, module.name);
        if (module.choice == selection::handled) module.path = join_output_path(directory, module.name);
        visit(module);
    }
}

// The one warning about a module's own bytes, for listing and writing
// alike: said, as every warning is, only once the bytes are confirmed.
void warn_about_contents(const module_entry& module, std::span<const unsigned char> content) {
    if (module.record.encoding == encoding_utf16) warn_odd_utf16_length(module.path->text, content.size());
}

// What listing does with a module: learns the size it would write.
uint64_t list_module(const pass_options& options, const bundle_view& view, const module_entry& module) {
    const auto content = bytes_of(view, module.record.content);
    const bool utf16 = module.record.encoding == encoding_utf16;
    const uint64_t size = utf16 ? utf16le_to_utf8_length(content) : content.size();
    confirm_before_saying(options.input);
    // A rewrite of the same size cuts nothing: the line would mix old and
    // new bytes as a written file would.
    confirm_before_completing(options.input);
    warn_about_contents(module, content);
    return size;
}

// What writing does with a module: its directories, then its file, from
// UTF-16 converted or else straight from the input.
uint64_t write_module(const pass_options& options, const bundle_view& view, const module_entry& module,
                      output_tree& tree) {
    confirm_before_saying(options.input);
    const output_path& path = *module.path;
    const input_bytes content{bytes_of(view, module.record.content), options.input,
                              view.blob_offset + module.record.content.offset};
    const write_options writing{.force = options.force};
    const output_parent parent = make_parent_directories(tree, path);
    warn_about_contents(module, content.bytes);
    if (module.record.encoding == encoding_utf16) return write_converted_file(parent, path.text, content, writing);
    write_output_file(parent, path.text, content, writing);
    return content.bytes.size();
}

// The module pass with the action for each handled module chosen once.
template <typename Action>
void run_module_pass(const pass_options& options, const bundle_view& view, std::string_view directory,
                     Action&& action) {
    const int verbosity = options.printing.verbosity;
    uint32_t handled = 0;
    uint64_t total = 0;
    walk_modules(view, options.patterns, directory, module_walk::all_pointers, [&](const module_entry& module) {
        if (module.choice != selection::handled || !module.path) {
            // A warning says what the bytes said: only once they are known
            // to be still there.
            confirm_before_saying(options.input);
            if (module.choice != selection::handled) {
                if (verbosity >= 2) {
                    print_diagnostic(strformat("skipping module %u: \"%s\" is %s", module.index,
                                   escape_for_display(module.name).c_str(),
                                   module.choice == selection::excluded ? "excluded" : "not selected"));
                }
            } else {
                print_diagnostic(strformat("skipping module %u: unsafe name \"%s\"", module.index,
                               escape_for_display(raw_name(view, module.record)).c_str()));
            }
            return;
        }
        const uint64_t size = action(module);
        ++handled;
        total += size;
        print_module_line(options.printing, module.path->text, size, module.record, module.index, view);
    });
    print_bundle_summary(options.printing, handled, view.module_count, total, std::string(directory));
}

}  // namespace

void precheck_bundle(const pass_options& options, const bundle_view& view, bundle_output output) {
    if (options.force || output.tree == nullptr) return;
    output_tree& tree = *output.tree;
    const module_walk walk = tree.made_now ? module_walk::name_pointer : module_walk::named;
    walk_modules(view, options.patterns, output.directory, walk, [&](const module_entry& module) {
        // An unsafe name goes on silently: the module pass warns about it.
        // Links are followed: a dangling one counts as absent here and is
        // refused by the file writer at its turn.
        if (module.path && target_exists(tree, *module.path)) {
            fail_target_exists(module.path->text);
        }
    });
}

void list_or_write_modules(const pass_options& options, const bundle_view& view, bundle_output output) {
    if (output.tree == nullptr) {
        run_module_pass(options, view, output.directory,
                        [&](const module_entry& module) { return list_module(options, view, module); });
    } else {
        run_module_pass(options, view, output.directory,
                        [&](const module_entry& module) { return write_module(options, view, module, *output.tree); });
    }
}

}  // namespace ombrix
