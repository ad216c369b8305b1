#include "cli/run.hpp"

#include "bundle/elf_handle.hpp"
#include "bundle/locate.hpp"
#include "bundle/reader.hpp"
#include "cli/command_line.hpp"
#include "cli/input_file.hpp"
#include "cli/output_pattern.hpp"
#include "cli/self_location.hpp"
#include "output/directories.hpp"
#include "output/passes.hpp"
#include "report/diagnostics.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

int run(int argc, char** argv) {
    run_settings settings = parse_command_line(argc, argv);
    if (settings.self) settings.input_path = find_own_executable(settings.program_path);

    const unique_fd input = open_input(settings.input_path);
    const elf_handle elf = start_libelf(input.fd, settings.input_path);
    std::vector<bundle_source> sources = locate_bundles(elf.elf, settings.input_path, settings);
    validate_output_pattern(settings.output_pattern, sources.size());

    // With -f a target may be the input itself, or a link to it. The input is
    // mapped, so truncating it would change bytes still to be written: read
    // the regions into memory first, and never let the kernel copy from it.
    std::vector<std::vector<unsigned char>> held;
    const bool hold_input = settings.force && !settings.list;
    if (hold_input) {
        held.reserve(sources.size());
        for (bundle_source& source : sources) {
            source.bytes = held.emplace_back(source.bytes.begin(), source.bytes.end());
        }
    }

    directory_cache cache;
    for (const bundle_source& source : sources) {
        const std::string directory = format_output_directory(settings.output_pattern, source.section_number);
        const bool directory_is_new = !settings.list && !directory.empty() && make_directory_chain(directory);
        const bundle_view view = read_bundle(source.bytes, settings.verbosity);
        const input_extent blob_in_input{
            hold_input ? -1 : input.fd,
            source.file_offset + static_cast<uint64_t>(view.blob_start - source.bytes.data())};
        precheck_bundle(settings, view, directory, directory_is_new);
        extract_bundle(settings, view, directory, cache, blob_in_input);
    }
    return EX_OK;
}

int run_and_report(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const fatal_error& error) {
        if (error.usage) {
            std::fflush(stdout);
            write_fully(error.status == EX_OK ? STDOUT_FILENO : STDERR_FILENO, error.message);
        } else {
            write_fully(STDERR_FILENO, diagnostic_line(error.message));
        }
        return error.status;
    } catch (const std::bad_alloc&) {
        write_fully(STDERR_FILENO, diagnostic_line(std::string("malloc: ") + std::strerror(ENOMEM)));
        return EX_OSERR;
    }
}

}  // namespace ombrix
