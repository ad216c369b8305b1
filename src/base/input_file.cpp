// SPDX-License-Identifier: BSD-2-Clause
#include "base/input_file.hpp"

#include "base/error.hpp"
#include "base/input_lease.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <sysexits.h>

namespace ombrix {

namespace {

// Whether the file is now shorter than when it was opened, as the kernel
// says: for a run that is already failing, where a fault would cut its
// report short.
bool input_has_shrunk(const input_file& input) {
    struct stat status {};
    if (input.file.fd < 0 || ::fstat(input.file.fd, &status) != 0) return false;
    return static_cast<uint64_t>(status.st_size) < input.size;
}

}  // namespace

void map_input(input_file& input) {
    input.mapping = map_file(input.file.fd, input.size);
    // Bounded: a file that ends in a long run of zeros is watched by its size.
    constexpr size_t furthest = size_t{64} << 10;
    const std::span<const unsigned char> bytes = input.mapping.bytes();
    const size_t stop = bytes.size() > furthest ? bytes.size() - furthest : 0;
    for (size_t at = bytes.size(); at > stop; --at) {
        if (bytes[at - 1] != 0) {
            input.last_nonzero = bytes.data() + at - 1;
            return;
        }
    }
}

std::string input_changed_message(const std::string& path) { return path + ": input file changed while being read"; }

void fail_input_changed(const input_file& input) { fail(EX_IOERR, input_changed_message(input.path)); }

void rethrow_blaming_shrunk_input(const input_file& input) {
    try {
        throw;
    } catch (const fatal_error& error) {
        // A child that failed has said why already, blaming the input itself
        // where it was to blame.
        if (!error.reported && input_has_shrunk(input)) fail_input_changed(input);
        throw;
    }
}

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

input_times input_times_of(const struct stat& status) { return {status.st_mtim, status.st_ctim}; }

void check_input_unchanged(const input_file& input) {
    switch (input_lease_state(input.file.fd)) {
    case lease_state::held:
        return;
    case lease_state::lost:
        // Someone opened the file for writing: whether or not the times
        // show it (a write through a shared mapping may change none yet),
        // what was read since may be a mix of old and new bytes.
        fail_input_changed(input);
    case lease_state::none:
        break;
    }
    struct stat status {};
    if (::fstat(input.file.fd, &status) != 0) fail_input_changed(input);
    const input_times now = input_times_of(status);
    if (static_cast<uint64_t>(status.st_size) != input.size || !same_time(now.modified, input.times.modified) ||
        !same_time(now.changed, input.times.changed)) {
        fail_input_changed(input);
    }
}

void check_input_intact(const input_file* input) {
    if (input == nullptr) return;
    // A cut far enough faults here instead, which ends the run the same way.
    const bool shrunk = input->last_nonzero != nullptr ? *input->last_nonzero == 0 : input_has_shrunk(*input);
    if (shrunk) fail_input_changed(*input);
}

}  // namespace ombrix
