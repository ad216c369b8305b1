// SPDX-License-Identifier: BSD-2-Clause
#include "cli/run.hpp"

#include "base/diagnostics.hpp"
#include "bundle/elf_handle.hpp"
#include "bundle/locate.hpp"
#include "bundle/reader.hpp"
#include "cli/command_line.hpp"
#include "cli/confined_locate.hpp"
#include "cli/input_faults.hpp"
#include "cli/open_input.hpp"
#include "cli/output_pattern.hpp"
#include "cli/sandbox.hpp"
#include "cli/self_location.hpp"
#include "output/output_directory.hpp"
#include "output/passes.hpp"
#include "output/unfinished_file.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// The bundles of the input, located with the sandbox already in place: in
// this process when listing, which needs no more rights than that anyway;
// else in a child, so that this process keeps the rights to make the output
// directories.
std::vector<bundle_source> locate(const run_settings& settings, const input_file& input,
                                  std::optional<elf_handle>& elf, std::optional<input_mapping>& mapping) {
    const locate_options options{settings.verbosity, settings.section_numbers};
    if (settings.list) {
        enter_listing_sandbox(input.fd.fd);
        elf.emplace(start_libelf(input.fd.fd, input.path));
        return locate_bundles(elf->elf, input.path, options);
    }
    mapping.emplace(map_input(input));
    return locate_confined(input, *mapping, options);
}

// Lists or writes one bundle, its output directory made and open when writing.
void handle_bundle(const run_settings& settings, const pass_options& passes, const input_file& input,
                   const bundle_source& source, output_tree tree, bool directory_is_new) {
    const bundle_view view = read_bundle(source.bytes, settings.verbosity);
    const input_extent blob_in_input{
        input.fd.fd, source.file_offset + static_cast<uint64_t>(view.blob_start - source.bytes.data())};
    precheck_bundle(passes, view, tree, directory_is_new);
    extract_bundle(passes, view, tree, blob_in_input);
}

// Everything after the input is open: locating, validating, listing and
// writing its bundles.
void run_on_input(const run_settings& settings, const input_file& input) {
    std::optional<elf_handle> elf;
    std::optional<input_mapping> mapping;
    const std::vector<bundle_source> sources = locate(settings, input, elf, mapping);
    validate_output_pattern(settings.output_pattern, sources.size());

    const pass_options passes{settings.force, settings.list, settings.verbosity,
                              {settings.select_patterns, settings.exclude_patterns}, &input};
    if (settings.list) {
        for (const bundle_source& source : sources) {
            handle_bundle(settings, passes, input, source,
                          output_tree_of(format_output_directory(settings.output_pattern, source.section_number)),
                          false);
        }
        return;
    }

    remove_unfinished_file_on_signals();
    // Where each bundle's directory will be made, found before any is made,
    // creating nothing. One bundle: once made, its directory is all the run
    // may write below. Several: where each one's making begins.
    std::vector<output_directory_plan> plans;
    for (const bundle_source& source : sources) {
        plans.push_back(plan_output_directory(format_output_directory(settings.output_pattern, source.section_number)));
    }
    const bool one_place = plans.size() == 1;
    if (!one_place) {
        std::vector<int> places;
        for (const output_directory_plan& plan : plans) {
            for (const unique_fd& place : plan.places) places.push_back(place.fd);
        }
        enter_writing_sandbox(input.fd.fd, places);
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        output_directory_plan& plan = plans[i];
        const bool directory_is_new = !plan.text.empty() && make_planned_directory(plan);
        unique_fd root = open_planned_directory(plan);
        const int root_error = errno;
        plan.places.clear();
        if (one_place) {
            const int directories[] = {root.fd};
            enter_writing_sandbox(input.fd.fd, root.fd >= 0 ? std::span<const int>(directories) : std::span<const int>());
        }
        handle_bundle(settings, passes, input, sources[i], open_output_tree(std::move(root), root_error, std::move(plan.text)),
                      directory_is_new);
    }
}

}  // namespace

int run(int argc, char** argv) {
    run_settings settings = parse_command_line(argc, argv);
    if (settings.help) {
        print_help();
        return EX_OK;
    }
    if (settings.self) settings.input_path = find_own_executable(settings.program_path);

    const input_file opened = open_input(settings.input_path);
    report_input_faults(settings.input_path);
    try {
        run_on_input(settings, opened);
    } catch (const fatal_error&) {
        // Whatever was found wrong may have been read from bytes the input
        // no longer holds: past its new end the last page reads as zeros.
        if (input_has_shrunk(opened)) fail_input_changed(opened);
        throw;
    }
    return EX_OK;
}

int run_and_report(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const fatal_error& error) {
        return report_fatal(error);
    } catch (const std::bad_alloc&) {
        write_fully(STDERR_FILENO, diagnostic_line(std::string("malloc: ") + std::strerror(ENOMEM)));
        return EX_OSERR;
    } catch (const std::exception& error) {
        // Nothing else should reach here; if it does, say what and end as a
        // fault of this program, not with a bare terminate.
        write_fully(STDERR_FILENO, diagnostic_line(error.what()));
        return EX_SOFTWARE;
    }
}

}  // namespace ombrix
