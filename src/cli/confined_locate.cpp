// SPDX-License-Identifier: BSD-2-Clause
#include "cli/confined_locate.hpp"

#include "base/diagnostics.hpp"
#include "bundle/elf_handle.hpp"
#include "bundle/trailer.hpp"
#include "sandbox/child_process.hpp"
#include "sandbox/sandbox.hpp"

#include <algorithm>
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

// As many bundles as the input can hold: each section has a trailer of its
// own, and no two share a byte; else the whole file is the one.
size_t most_bundles(const input_file& input) { return std::max<size_t>(1, input.mapping.size / trailer_size); }

// Whatever the locating said, from this process or a child that a fault in
// libelf may have taken over: only what this process mapped (a file that
// grew or changed under libelf is not read past the size it had when it was
// opened), and no byte in two bundles, so that one input never makes the
// run write its bytes more than once.
std::vector<bundle_location> checked(const input_file& input, std::vector<bundle_location> locations) {
    if (locations.size() > most_bundles(input)) fail(EX_SOFTWARE, "locating bundles failed");
    for (const bundle_location& location : locations) (void)input_region(input, location.offset, location.size);
    std::vector<const bundle_location*> by_offset;
    for (const bundle_location& location : locations) by_offset.push_back(&location);
    std::sort(by_offset.begin(), by_offset.end(), [](const bundle_location* a, const bundle_location* b) {
        return a->offset != b->offset ? a->offset < b->offset : a->section_number < b->section_number;
    });
    // Up to the first overlap the regions before are disjoint, so the one
    // just before ends furthest.
    for (size_t i = 1; i < by_offset.size(); ++i) {
        const bundle_location& before = *by_offset[i - 1];
        const bundle_location& here = *by_offset[i];
        if (here.offset < before.offset + before.size) {
            fail(EX_DATAERR, strformat("sections %zu and %zu overlap",
                                       static_cast<size_t>(std::min(before.section_number, here.section_number)),
                                       static_cast<size_t>(std::max(before.section_number, here.section_number))));
        }
    }
    return locations;
}

// The child's whole work: where the bundles lie, sent to the parent.
void locate_in_child(const input_file& input, const locate_options& options, int to_parent) {
    reopen_input(input);
    enter_reading_sandbox(input.file.fd);
    const std::vector<bundle_location> locations = find_bundle_locations(input.file.fd, input.path, options);
    write_fully(to_parent, {reinterpret_cast<const char*>(locations.data()), locations.size() * sizeof locations[0]});
}

// All the child sent, but never more than `most` bytes: what could be more
// is no answer, and the child goes with this process.
std::string read_all(int from, size_t most) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        if (bytes.size() > most) fail(EX_SOFTWARE, "locating bundles failed");
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_errno(EX_OSERR, "read");
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace

std::vector<bundle_location> locate_here(const input_file& input, const locate_options& options) {
    return checked(input, find_bundle_locations(input.file.fd, input.path, options));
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
    const std::string sent = read_all(from_child.fd, most_bundles(input) * sizeof(bundle_location));
    wait_for_child(child);
    if (sent.empty() || sent.size() % sizeof(bundle_location) != 0) fail(EX_SOFTWARE, "locating bundles failed");
    std::vector<bundle_location> locations(sent.size() / sizeof(bundle_location));
    std::memcpy(locations.data(), sent.data(), sent.size());
    return checked(input, std::move(locations));
}

}  // namespace ombrix
