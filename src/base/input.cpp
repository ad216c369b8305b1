// SPDX-License-Identifier: BSD-2-Clause
#include "base/input.hpp"

#include "base/diagnostics.hpp"
#include "base/signals.hpp"
#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sysexits.h>
#include <unistd.h>
#include <utility>

namespace ombrix {

namespace {

input_mapping map_file(int fd, uint64_t size) {
    input_mapping mapping;
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) fail_errno(EX_OSERR, "mmap");
    mapping.data = static_cast<const unsigned char*>(bytes);
    mapping.size = size;
    return mapping;
}

// Maps the open input and finds its last non-zero byte near the end; without
// one there, the checks ask the kernel for the file's size instead.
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

// Under a lease the state noted at the open cannot change unnoticed.
bool take_lease(int fd) {
    if (!install_lease_break_handler(fd)) return false;
    if (platform::take_read_lease(fd)) return true;
    forget_lease();
    return false;
}

// Whether the file is now shorter than when it was opened, as the kernel
// says: for a run that is already failing, where a fault would cut its
// report short.
bool input_has_shrunk(const input_file& input) {
    struct stat status {};
    if (input.file.fd < 0 || ::fstat(input.file.fd, &status) != 0) return false;
    return static_cast<uint64_t>(status.st_size) < input.size;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

input_mapping& input_mapping::operator=(input_mapping&& other) noexcept {
    if (this != &other) {
        if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
        data = std::exchange(other.data, nullptr);
        size = other.size;
    }
    return *this;
}

input_mapping::~input_mapping() {
    if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
}

input_file open_input(const std::string& path) {
    // Non-blocking, so that a FIFO without a writer is refused at once
    // instead of waiting in open.
    unique_fd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (input.fd < 0) fail_errno(EX_NOINPUT, path);
    struct stat status {};
    if (::fstat(input.fd, &status) != 0) fail_errno(EX_NOINPUT, path);
    if (!S_ISREG(status.st_mode)) fail(EX_NOINPUT, path + ": not a regular file");
    if (status.st_size == 0) fail(EX_DATAERR, path + ": empty file");
    const int flags = ::fcntl(input.fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(input.fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool leased = take_lease(input.fd);
    if (leased && ::fstat(input.fd, &status) != 0) fail_errno(EX_NOINPUT, path);
    input_file opened;
    opened.leased = leased;
    opened.file = std::move(input);
    opened.identity = {status.st_dev, status.st_ino};
    opened.size = static_cast<uint64_t>(status.st_size);
    opened.times = input_times_of(status);
    opened.path = path;
    map_input(opened);
    return opened;
}

void reopen_input(const input_file& input) {
    const unique_fd again(::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (again.fd < 0 || ::fstat(again.fd, &status) != 0 || status.st_dev != input.identity.device ||
        status.st_ino != input.identity.inode || ::dup3(again.fd, input.file.fd, O_CLOEXEC) < 0) {
        fail_input_changed(input);
    }
}

std::span<const unsigned char> input_region(const input_file& input, uint64_t offset, uint64_t size) {
    const uint64_t mapped = input.mapping.size;
    if (offset > mapped || size > mapped - offset) fail_input_changed(input);
    return input.mapping.bytes().subspan(offset, size);
}

void confirm_before_saying(const input_file* input) {
    if (input == nullptr) return;
    // A cut far enough faults here instead, which ends the run the same way.
    const bool shrunk = input->last_nonzero != nullptr ? *input->last_nonzero == 0 : input_has_shrunk(*input);
    if (shrunk) fail_input_changed(*input);
}

void confirm_before_completing(const input_file* input) {
    if (input == nullptr) return;
    if (input->leased) {
        // Not trusted from what the handler saw: a lease the kernel revoked,
        // or one given up by anyone sharing the descriptor, is gone all the
        // same. Someone opened the file for writing: whether or not the
        // times show it (a write through a shared mapping may change none
        // yet), what was read since may be a mix of old and new bytes.
        if (platform::read_lease_held(input->file.fd)) return;
        fail_input_changed(*input);
    }
    struct stat status {};
    if (::fstat(input->file.fd, &status) != 0) fail_input_changed(*input);
    const input_times now = input_times_of(status);
    if (static_cast<uint64_t>(status.st_size) != input->size || !same_time(now.modified, input->times.modified) ||
        !same_time(now.changed, input->times.changed)) {
        fail_input_changed(*input);
    }
}

std::string input_changed_message(const std::string& path) { return path + ": input file changed while being read"; }

void fail_input_changed(const input_file& input) { fail(EX_IOERR, input_changed_message(input.path)); }

void fail_input_ended(const input_file* input) {
    if (input != nullptr) fail_input_changed(*input);
    fail(EX_IOERR, "read: unexpected end of input");
}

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

input_times input_times_of(const struct stat& status) { return {status.st_mtim, status.st_ctim}; }

}  // namespace ombrix
