// SPDX-License-Identifier: BSD-2-Clause
#include "cli/run.hpp"

#include "base/diagnostics.hpp"
#include "base/input.hpp"
#include "base/signals.hpp"
#include "bundle/reader.hpp"
#include "cli/command_line.hpp"
#include "cli/confined_locate.hpp"
#include "cli/inherited_descriptors.hpp"
#include "cli/output_pattern.hpp"
#include "cli/self_location.hpp"
#include "output/output_plan.hpp"
#include "output/unfinished_file.hpp"
#include "passes/bundle_passes.hpp"
#include "sandbox/child_process.hpp"
#include "sandbox/sandbox.hpp"

#include <sysexits.h>

namespace ombrix {

namespace {

// Runs both passes over one bundle, listed or written as `output` says.
void list_or_write_bundle(const run_settings& settings, const input_file& input, const pass_options& passes,
                          const bundle_location& location, bundle_output output) {
    const bundle_view view = read_bundle(input_region(input, location.offset, location.size), settings.verbosity,
                                         settings.input_path, location.offset);
    precheck_bundle(passes, view, output);
    list_or_write_modules(passes, view, output);
}

// Listing: confined to reading before libelf reads a byte; nothing is made,
// and the output directory is only a text.
void list_run(const run_settings& settings, const input_file& input, const pass_options& passes) {
    enter_reading_sandbox(input.file.fd);
    const std::vector<bundle_location> bundles = locate_here(input, {settings.verbosity, settings.section_numbers});
    validate_output_pattern(settings.output_pattern, bundles.size());
    for (const bundle_location& bundle : bundles) {
        const std::string directory = format_output_directory(settings.output_pattern, bundle.section_number);
        list_or_write_bundle(settings, input, passes, bundle, {directory, nullptr});
    }
}

// One bundle, confined to its output directory before a byte of it is read.
void write_bundle(const run_settings& settings, const input_file& input, const pass_options& passes,
                  const bundle_location& bundle, output_tree& tree) {
    enter_writing_sandbox(input.file.fd, tree.opened.fd, settings.force);
    install_unfinished_file_handlers();
    list_or_write_bundle(settings, input, passes, bundle, {tree.directory, &tree});
}

// Writing: a confined child reads the ELF structure and finds the bundles;
// every bundle's output directory is planned, and the run confined to
// making directories where they are made, before any is made. Each bundle is
// then read and written only by a process confined to its own output
// directory: this one for a single bundle, else one child per bundle, while
// this process only makes the directories and waits.
void write_run(const run_settings& settings, const input_file& input, const pass_options& passes) {
    const char* pattern = settings.output_pattern;
    const std::vector<bundle_location> bundles = locate_confined(input, {settings.verbosity, settings.section_numbers});
    validate_output_pattern(pattern, bundles.size());
    std::vector<std::string> directories;
    for (const bundle_location& bundle : bundles) {
        directories.push_back(format_output_directory(pattern, bundle.section_number));
    }
    output_plan plan = plan_output_trees(std::move(directories));
    enter_making_sandbox(input.file.fd, sandbox_directories(plan), settings.force);
    if (bundles.size() == 1) {
        output_tree tree = make_output_tree(plan, 0);
        write_bundle(settings, input, passes, bundles[0], tree);
        return;
    }
    for (size_t i = 0; i < bundles.size(); ++i) {
        output_tree tree = make_output_tree(plan, i);
        child_process writer = start_child(
            [&] {
                // Where later directories are made is none of this bundle's business.
                plan.anchors.fds.clear();
                blaming_shrunk_input(input, [&] { write_bundle(settings, input, passes, bundles[i], tree); });
            },
            child_interruptions::passed_on);
        wait_for_child(writer);
    }
}

// Everything after the input is open, by what the run does.
void run_on_input(const run_settings& settings, const input_file& input) {
    const pass_options passes{settings.force, print_mode_for(settings.list, settings.verbosity),
                              {settings.select_patterns, settings.exclude_patterns}, &input};
    if (settings.list) {
        list_run(settings, input, passes);
    } else {
        write_run(settings, input, passes);
    }
}

}  // namespace

int run(int argc, char** argv) {
    close_inherited_descriptors();
    run_settings settings = parse_command_line(argc, argv);
    if (settings.help) {
        print_help();
        return EX_OK;
    }
    if (settings.self_test) settings.input_path = find_own_executable(settings.program_path);

    // Before the mapping exists: a cut at any moment after it is made,
    // the first look at its end included, is a changed input, never a signal.
    install_input_fault_handler(input_changed_message(settings.input_path), remove_unfinished_file);
    const input_file input = open_input(settings.input_path);
    blaming_shrunk_input(input, [&] { run_on_input(settings, input); });
    return EX_OK;
}

int run_and_report(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        return report_current_failure();
    }
}

}  // namespace ombrix
