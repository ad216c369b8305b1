// SPDX-License-Identifier: BSD-2-Clause
#include "cli/confined_locate.hpp"

#include "base/diagnostics.hpp"
#include "bundle/elf_handle.hpp"
#include "sandbox/child_process.hpp"
#include "sandbox/sandbox.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

std::vector<bundle_location> find_bundle_locations(int fd, const std::string& path, const locate_options& options) {
    const elf_handle elf = start_libelf(fd, path);
    return locate_bundles(elf.elf, path, options);
}

// Only what this process mapped: a file that grew or changed under libelf is
// not read past the size it had when it was opened.
std::vector<bundle_location> in_mapping(const input_file& input, std::vector<bundle_location> locations) {
    for (const bundle_location& location : locations) (void)input_region(input, location.offset, location.size);
    return locations;
}

// The child's whole work: where the bundles lie, sent to the parent.
void locate_in_child(const input_file& input, const locate_options& options, int to_parent) {
    reopen_input(input);
    enter_reading_sandbox(input.file.fd);
    const std::vector<bundle_location> locations = find_bundle_locations(input.file.fd, input.path, options);
    write_fully(to_parent, {reinterpret_cast<const char*>(locations.data()), locations.size() * sizeof locations[0]});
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

std::vector<bundle_location> locate_here(const input_file& input, const locate_options& options) {
    return in_mapping(input, find_bundle_locations(input.file.fd, input.path, options));
}

std::vector<bundle_location> locate_confined(const input_file& input, const locate_options& options) {
    int ends[2];
    if (::pipe(ends) != 0) fail_errno(EX_OSERR, "pipe");
    unique_fd from_child(ends[0]);
    unique_fd to_parent(ends[1]);
    child_process child = start_child(
        [&] {
            from_child = unique_fd();
            blaming_shrunk_input(input, [&] { locate_in_child(input, options, to_parent.fd); });
        },
        child_interruptions::end_the_run);
    to_parent = unique_fd();
    const std::string sent = read_all(from_child.fd);
    wait_for_child(child);
    if (sent.empty() || sent.size() % sizeof(bundle_location) != 0) fail(EX_SOFTWARE, "locating bundles failed");
    std::vector<bundle_location> locations(sent.size() / sizeof(bundle_location));
    std::memcpy(locations.data(), sent.data(), sent.size());
    return in_mapping(input, std::move(locations));
}

}  // namespace ombrix
