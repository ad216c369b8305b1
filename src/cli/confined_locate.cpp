// SPDX-License-Identifier: BSD-2-Clause
#include "cli/confined_locate.hpp"

#include "base/diagnostics.hpp"
#include "bundle/elf_handle.hpp"
#include "cli/sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__FreeBSD__)
#include <sys/procctl.h>
#endif
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// Where a bundle lies; what the child sends for each.
struct bundle_location {
    uint64_t section_number;
    uint64_t offset;
    uint64_t size;
};

std::vector<bundle_location> find_bundle_locations(const input_file& input, const locate_options& options) {
    const elf_handle elf = start_libelf(input.file.fd, input.path);
    std::vector<bundle_location> locations;
    for (const bundle_source& source : locate_bundles(elf.elf, input.path, options)) {
        locations.push_back({source.section_number, source.file_offset, source.bytes.size()});
    }
    return locations;
}

// Only what this process mapped: a file that grew or changed under libelf is
// not read past the size it had when it was opened.
std::vector<bundle_source> in_mapping(const input_file& input, std::span<const bundle_location> locations) {
    const input_mapping& mapping = input.mapping;
    std::vector<bundle_source> sources;
    for (const bundle_location& location : locations) {
        if (location.offset > mapping.size || location.size > mapping.size - location.offset) fail_input_changed(input);
        sources.push_back(
            {mapping.bytes().subspan(location.offset, location.size), location.section_number, location.offset});
    }
    return sources;
}

// The child's whole work; gives its exit status.
int locate_in_child(const input_file& input, const locate_options& options, int to_parent) {
    try {
        try {
            enter_listing_sandbox(input.file.fd);
            const std::vector<bundle_location> locations = find_bundle_locations(input, options);
            write_fully(to_parent,
                        {reinterpret_cast<const char*>(locations.data()), locations.size() * sizeof locations[0]});
        } catch (const fatal_error&) {
            rethrow_blaming_shrunk_input(input);
        }
    } catch (...) {
        return report_current_failure();
    }
    return EX_OK;
}

// The child must not outlive the run: a parent ended by a signal takes it
// along, before it could print anything more. A parent that is gone already
// (before the request took effect) is seen in getppid.
void end_with_parent(pid_t parent) {
#if defined(__linux__)
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
#elif defined(__FreeBSD__)
    int signal_number = SIGKILL;
    (void)::procctl(P_PID, 0, PROC_PDEATHSIG_CTL, &signal_number);
#endif
    if (::getppid() != parent) ::_exit(EX_OSERR);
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

std::vector<bundle_source> locate_here(const input_file& input, const locate_options& options) {
    return in_mapping(input, find_bundle_locations(input, options));
}

std::vector<bundle_source> locate_confined(const input_file& input, const locate_options& options) {
    int ends[2];
    if (::pipe(ends) != 0) fail_errno(EX_OSERR, "pipe");
    unique_fd from_child(ends[0]);
    unique_fd to_parent(ends[1]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) fail_errno(EX_OSERR, "fork");
    if (child == 0) {
        end_with_parent(parent);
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
        throw fatal_error{.status = WIFEXITED(status) ? WEXITSTATUS(status) : EX_OSERR, .reported = true};
    }
    if (sent.empty() || sent.size() % sizeof(bundle_location) != 0) fail(EX_SOFTWARE, "locating bundles failed");
    std::vector<bundle_location> locations(sent.size() / sizeof(bundle_location));
    std::memcpy(locations.data(), sent.data(), sent.size());
    return in_mapping(input, locations);
}

}  // namespace ombrix
