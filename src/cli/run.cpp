// SPDX-License-Identifier: BSD-2-Clause
#include "cli/run.hpp"

#include "base/diagnostics.hpp"
#include "bundle/reader.hpp"
#include "cli/command_line.hpp"
#include "cli/confined_locate.hpp"
#include "cli/inherited_descriptors.hpp"
#include "cli/input_fault_handler.hpp"
#include "cli/open_input.hpp"
#include "cli/output_pattern.hpp"
#include "cli/sandbox.hpp"
#include "cli/self_location.hpp"
#include "output/output_root.hpp"
#include "output/passes.hpp"
#include "output/unfinished_file.hpp"

#include <cerrno>
#include <cstring>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// Runs both passes over one bundle, listed or written as `output` says.
void handle_bundle(const run_settings& settings, const pass_options& passes, const bundle_source& source,
                   bundle_output output) {
    const bundle_view view = read_bundle(source.bytes, settings.verbosity, source.file_offset);
    precheck_bundle(passes, view, output);
    extract_bundle(passes, view, output);
}

// Listing: confined to reading before libelf reads a byte; nothing is made,
// and the output directory is only a text.
void list_run(const run_settings& settings, const input_file& input, const pass_options& passes) {
    enter_listing_sandbox(input.fd.fd);
    const std::vector<bundle_source> sources = locate_here(input, {settings.verbosity, settings.section_numbers});
    validate_output_pattern(settings.output_pattern, sources.size());
    for (const bundle_source& source : sources) {
        const std::string directory = format_output_directory(settings.output_pattern, source.section_number);
        handle_bundle(settings, passes, source, {directory, nullptr});
    }
}

// Makes and opens the bundle's output directory and writes the bundle there;
// with `confine_to_it`, the run may write only below it from then on.
void write_bundle(const run_settings& settings, const pass_options& passes, const input_file& input,
                  const bundle_source& source, output_root root, bool confine_to_it) {
    make_output_root(root);
    if (confine_to_it) enter_writing_sandbox(input.fd.fd, sandbox_directories(root));
    handle_bundle(settings, passes, source, {root.directory, &root});
}

// Writing to the one place a pattern without conversions names: its making
// is planned first, creating nothing, and the run is confined to where it
// will be made before libelf reads a byte; once the directory is made, to the
// directory itself.
void write_run_to_one_place(const run_settings& settings, const input_file& input, const pass_options& passes) {
    output_root root = plan_output_root(format_output_directory(settings.output_pattern, 0));
    enter_writing_sandbox(input.fd.fd, sandbox_directories(root));
    const std::vector<bundle_source> sources = locate_here(input, {settings.verbosity, settings.section_numbers});
    validate_output_pattern(settings.output_pattern, sources.size());
    remove_unfinished_file_on_signals();
    write_bundle(settings, passes, input, sources.front(), std::move(root), true);
}

// Writing where each bundle's place depends on its section number: the
// bundles are located by a confined child, then every place is planned before
// the first is made, and the run is confined to them.
void write_run_by_section(const run_settings& settings, const input_file& input, const pass_options& passes) {
    const std::vector<bundle_source> sources = locate_confined(input, {settings.verbosity, settings.section_numbers});
    validate_output_pattern(settings.output_pattern, sources.size());
    remove_unfinished_file_on_signals();
    std::vector<output_root> roots;
    std::vector<int> places;
    for (const bundle_source& source : sources) {
        roots.push_back(plan_output_root(format_output_directory(settings.output_pattern, source.section_number)));
        for (const int place : sandbox_directories(roots.back())) places.push_back(place);
    }
    const bool one_place = roots.size() == 1;
    if (!one_place) enter_writing_sandbox(input.fd.fd, places);
    for (size_t i = 0; i < sources.size(); ++i) {
        write_bundle(settings, passes, input, sources[i], std::move(roots[i]), one_place);
    }
}

// Everything after the input is open, by what the run does.
void run_on_input(const run_settings& settings, const input_file& input) {
    const pass_options passes{settings.force, report_mode_for(settings.list, settings.verbosity),
                              {settings.select_patterns, settings.exclude_patterns}, &input};
    if (settings.list) {
        list_run(settings, input, passes);
    } else if (std::strchr(settings.output_pattern, '%') == nullptr) {
        write_run_to_one_place(settings, input, passes);
    } else {
        write_run_by_section(settings, input, passes);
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
    if (settings.self) settings.input_path = find_own_executable(settings.program_path);

    const input_file opened = open_input(settings.input_path);
    install_input_fault_handler(settings.input_path);
    try {
        run_on_input(settings, opened);
    } catch (const fatal_error&) {
        rethrow_blaming_shrunk_input(opened);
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
