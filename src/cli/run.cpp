// SPDX-License-Identifier: BSD-2-Clause
#include "cli/run.hpp"

#include "base/diagnostics.hpp"
#include "base/input_fault_handler.hpp"
#include "base/input_open.hpp"
#include "bundle/reader.hpp"
#include "cli/command_line.hpp"
#include "cli/confined_locate.hpp"
#include "cli/inherited_descriptors.hpp"
#include "cli/output_pattern.hpp"
#include "cli/sandbox.hpp"
#include "cli/self_location.hpp"
#include "output/output_tree.hpp"
#include "output/passes.hpp"
#include "output/unfinished_file.hpp"

#include <sysexits.h>

namespace ombrix {

namespace {

// Runs both passes over one bundle, listed or written as `output` says.
void list_or_write_bundle(const run_settings& settings, const pass_options& passes, const bundle_source& source,
                          bundle_output output) {
    const bundle_view view = read_bundle(source.bytes, settings.verbosity, source.file_offset);
    precheck_bundle(passes, view, output);
    extract_bundle(passes, view, output);
}

// Listing: confined to reading before libelf reads a byte; nothing is made,
// and the output directory is only a text.
void list_run(const run_settings& settings, const input_file& input, const pass_options& passes) {
    enter_listing_sandbox(input.file.fd);
    const std::vector<bundle_source> sources = locate_here(input, {settings.verbosity, settings.section_numbers});
    validate_output_pattern(settings.output_pattern, sources.size());
    for (const bundle_source& source : sources) {
        const std::string directory = format_output_directory(settings.output_pattern, source.section_number);
        list_or_write_bundle(settings, passes, source, {directory, nullptr});
    }
}

// Writing, whatever the shape of -o: libelf reads the input only inside a
// sandbox, and every bundle's output directory is planned, and the run
// confined to where they are made, before any directory is made. A pattern
// without conversions names its one directory before locating, so the run
// confines itself first and locates here; otherwise each directory comes
// from a section number, and a confined child locates first.
void write_run(const run_settings& settings, const input_file& input, const pass_options& passes) {
    const char* pattern = settings.output_pattern;
    const locate_options locating{settings.verbosity, settings.section_numbers};
    const bool one_directory = names_one_directory(pattern);
    std::vector<bundle_source> sources;
    std::vector<std::string> directories;
    if (one_directory) {
        directories.push_back(format_output_directory(pattern, 0));
    } else {
        sources = locate_confined(input, locating);
        validate_output_pattern(pattern, sources.size());
        for (const bundle_source& source : sources) {
            directories.push_back(format_output_directory(pattern, source.section_number));
        }
    }
    output_plan plan = plan_output_trees(std::move(directories));
    enter_writing_sandbox(input.file.fd, sandbox_directories(plan));
    if (one_directory) {
        sources = locate_here(input, locating);
        validate_output_pattern(pattern, sources.size());
    }
    remove_unfinished_file_on_signals();
    for (size_t i = 0; i < sources.size(); ++i) {
        output_tree tree = make_output_tree(plan, one_directory ? 0 : i);
        list_or_write_bundle(settings, passes, sources[i], {tree.directory, &tree});
    }
}

// Everything after the input is open, by what the run does.
void run_on_input(const run_settings& settings, const input_file& input) {
    const pass_options passes{settings.force, report_mode_for(settings.list, settings.verbosity),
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
    install_input_fault_handler(settings.input_path, remove_unfinished_file);
    const input_file input = open_input(settings.input_path);
    try {
        run_on_input(settings, input);
    } catch (const fatal_error&) {
        rethrow_blaming_shrunk_input(input);
    }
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
