// SPDX-License-Identifier: BSD-2-Clause
#include "cli/confined_locate.hpp"

#include "base/diagnostics.hpp"
#include "bundle/elf_handle.hpp"
#include "cli/sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// What the child sends for each bundle.
struct bundle_place {
    uint64_t section_number;
    uint64_t offset;
    uint64_t size;
};

// The child's whole work; gives its exit status.
int locate_in_child(const input_file& input, const locate_options& options, int to_parent) {
    try {
        try {
            enter_listing_sandbox(input.fd.fd);
            const elf_handle elf = start_libelf(input.fd.fd, input.path);
            const std::vector<bundle_source> sources = locate_bundles(elf.elf, input.path, options);
            std::vector<bundle_place> places;
            for (const bundle_source& source : sources) {
                places.push_back({source.section_number, source.file_offset, source.bytes.size()});
            }
            write_fully(to_parent, {reinterpret_cast<const char*>(places.data()), places.size() * sizeof places[0]});
        } catch (const fatal_error&) {
            if (input_has_shrunk(input)) fail_input_changed(input);
            throw;
        }
    } catch (const fatal_error& error) {
        return report_fatal(error);
    } catch (const std::bad_alloc&) {
        write_fully(STDERR_FILENO, diagnostic_line(std::string("malloc: ") + std::strerror(ENOMEM)));
        return EX_OSERR;
    }
    return EX_OK;
}

std::string read_all(int from) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_errno(EX_OSERR, "read");
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

std::vector<bundle_source> locate_confined(const input_file& input, const locate_options& options) {
    const input_mapping& mapping = input.mapping;
    int ends[2];
    if (::pipe(ends) != 0) fail_errno(EX_OSERR, "pipe");
    unique_fd from_child(ends[0]);
    unique_fd to_parent(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) fail_errno(EX_OSERR, "fork");
    if (child == 0) {
        from_child = unique_fd();
        // No destructor, atexit handler or stdio buffer of the parent's runs
        // twice; everything of the child's own is released before this.
        ::_exit(locate_in_child(input, options, to_parent.fd));
    }
    to_parent = unique_fd();
    const std::string sent = read_all(from_child.fd);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) fail_errno(EX_OSERR, "waitpid");
    }
    if (WIFSIGNALED(status)) {
        // Ended as the child was, as one process reading the file would be.
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
        ::_exit(128 + WTERMSIG(status));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != EX_OK) {
        throw fatal_error{WIFEXITED(status) ? WEXITSTATUS(status) : EX_OSERR, "", false, true};
    }

    std::vector<bundle_source> sources;
    if (sent.empty() || sent.size() % sizeof(bundle_place) != 0) fail(EX_SOFTWARE, "locating bundles failed");
    for (size_t at = 0; at < sent.size(); at += sizeof(bundle_place)) {
        bundle_place place;
        std::memcpy(&place, sent.data() + at, sizeof place);
        // Only what this process mapped: a file that grew or changed under
        // the child is not read past the size it had when it was opened.
        if (place.offset > mapping.size || place.size > mapping.size - place.offset) fail_input_changed(input);
        sources.push_back({mapping.bytes().subspan(place.offset, place.size), place.section_number, place.offset});
    }
    return sources;
}

}  // namespace ombrix
