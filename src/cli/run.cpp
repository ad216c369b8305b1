// SPDX-License-Identifier: BSD-2-Clause
#include "cli/run.hpp"

#include "base/diagnostics.hpp"
#include "bundle/elf_handle.hpp"
#include "bundle/locate.hpp"
#include "bundle/reader.hpp"
#include "cli/command_line.hpp"
#include "cli/input_faults.hpp"
#include "cli/open_input.hpp"
#include "cli/output_pattern.hpp"
#include "cli/sandbox.hpp"
#include "cli/self_location.hpp"
#include "output/directories.hpp"
#include "output/passes.hpp"
#include "output/unfinished_file.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// Everything after the input is open: locating, validating, listing and
// writing its bundles.
void run_on_input(const run_settings& settings, const input_file& opened) {
    const unique_fd& input = opened.fd;
    const elf_handle elf = start_libelf(input.fd, settings.input_path);
    if (settings.list) enter_listing_sandbox(input.fd);
    const std::vector<bundle_source> sources =
        locate_bundles(elf.elf, settings.input_path, {settings.verbosity, settings.section_numbers});
    validate_output_pattern(settings.output_pattern, sources.size());

    const pass_options passes{settings.force, settings.list, settings.verbosity,
                              {settings.select_patterns, settings.exclude_patterns}, &opened};
    std::vector<std::string> directories;
    for (const bundle_source& source : sources) {
        directories.push_back(format_output_directory(settings.output_pattern, source.section_number));
    }
    // One bundle: its directory, once made, is all the run may write below.
    // Several: the directory that holds them all, found before any is made.
    const bool one_place = sources.size() == 1;
    const output_base base = settings.list || one_place ? output_base{} : find_output_base(directories);
    if (!settings.list && !one_place) enter_writing_sandbox(input.fd, base.fd.fd);
    if (!settings.list) remove_unfinished_file_on_signals();

    for (size_t i = 0; i < sources.size(); ++i) {
        const bundle_source& source = sources[i];
        std::string& directory = directories[i];
        const bool directory_is_new = !settings.list && !directory.empty() && make_directory_chain(base, directory);
        output_tree tree = settings.list ? output_tree_of(std::move(directory))
                                         : open_output_tree(base, std::move(directory));
        if (!settings.list && one_place) enter_writing_sandbox(input.fd, tree.root.fd);
        const bundle_view view = read_bundle(source.bytes, settings.verbosity);
        const input_extent blob_in_input{
            input.fd, source.file_offset + static_cast<uint64_t>(view.blob_start - source.bytes.data())};
        precheck_bundle(passes, view, tree, directory_is_new);
        extract_bundle(passes, view, tree, blob_in_input);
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
        if (error.usage) {
            std::fflush(stdout);
            write_fully(STDERR_FILENO, error.message);
        } else {
            write_fully(STDERR_FILENO, diagnostic_line(error.message));
        }
        return error.status;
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
