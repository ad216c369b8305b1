// SPDX-License-Identifier: BSD-2-Clause
// The input: opened once, its bytes mapped and never copied, and checked
// whenever the run is about to rely on what it read. Someone else may change
// the file at any moment; every finding ends the run with 74, "FILE: input
// file changed while being read".
//
// Where the input is checked, and why there:
// - When it is opened (open_input): its size, times, device and inode are
//   kept, a read lease is taken where the system gives one, and its last
//   non-zero byte is found.
// - A cut past a byte still to be read faults (SIGBUS): the handler that
//   base/signals installs for every process removes the unfinished file and
//   ends the run.
// - A child that reads it opens it again by its path and must find the same
//   file (reopen_input); where the child says the bundles lie is checked
//   against this process's own mapping (input_region).
// - Before anything read from its bytes is said, a module's line or a
//   message about it, or written (confirm_before_saying): the last non-zero
//   byte is still there, since a cut makes it read as zero.
// - Before a module's line is complete and before a written file is
//   (confirm_before_completing): the lease still holds, or without one the
//   size and times are as when opened, since a rewrite of the same size
//   cuts nothing.
// - A fatal error that a cut caused (a bundle check failing on zeros) is
//   blamed on the changed input (blaming_shrunk_input).
#pragma once

#include "base/error.hpp"
#include "base/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace ombrix {

// A file by device and inode.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// When the file's contents and inode last changed: a cut that someone
// restores leaves the size as it was, not these.
struct input_times {
    timespec modified{};
    timespec changed{};
};

// The file's bytes as this process sees them, mapped read-only for as long
// as the run needs them.
struct input_mapping {
    const unsigned char* data = nullptr;
    size_t size = 0;
    input_mapping() = default;
    input_mapping(const input_mapping&) = delete;
    input_mapping& operator=(const input_mapping&) = delete;
    input_mapping(input_mapping&& other) noexcept : data(other.data), size(other.size) { other.data = nullptr; }
    input_mapping& operator=(input_mapping&& other) noexcept;
    ~input_mapping();
    [[nodiscard]] std::span<const unsigned char> bytes() const { return {data, size}; }
};

struct input_file {
    unique_fd file;
    file_identity identity;  // so that no output ever replaces it
    uint64_t size = 0;       // when it was opened
    input_times times;       // when it was opened
    bool leased = false;     // a read lease taken when it was opened
    std::string path;        // as given, for messages
    input_mapping mapping;   // the whole file, as it was opened
    // The last byte that is not zero, in the mapping. Any cut before it makes
    // it read as zero, or fault; a cut after it takes only zeros, which read
    // the same. So one read tells, without asking the kernel.
    const volatile unsigned char* last_nonzero = nullptr;
};

// Bytes of the input as the output side takes them: where they are mapped,
// and the file and offset they lie at, so that the kernel can copy them
// without a pass through this process. Without a file they are plain memory
// (tests, fuzzing), copied by no kernel and confirmed against nothing.
struct input_bytes {
    std::span<const unsigned char> bytes;
    const input_file* input = nullptr;  // never a target; confirmed before a file is complete
    uint64_t offset = 0;                // of `bytes` in the file
    // Whether they can be read from the file itself, not only from memory.
    [[nodiscard]] bool in_open_file() const { return input != nullptr && input->file.fd >= 0; }
};

// Opens a non-empty regular file read-only, takes the read lease where there
// is one and maps it, or ends the run (66 or 65; 71 when it cannot be
// mapped).
[[nodiscard]] input_file open_input(const std::string& path);

// In a child: opens the input again by its path, under the number of the
// parent's descriptor (whose open file description holds the lease, which
// nothing the child does may give up). Another file put under its name since
// is a changed input.
void reopen_input(const input_file& input);

// `size` bytes at `offset` of the mapping; a range past what was mapped (a
// file that grew or changed under libelf) is a changed input.
[[nodiscard]] std::span<const unsigned char> input_region(const input_file& input, uint64_t offset, uint64_t size);

// Confirm points; none does anything without an input (tests, fuzzing).
// Before anything read from the bytes is said or written: none of them has
// been cut away.
void confirm_before_saying(const input_file* input);
// Before a module's line or file is complete: the file is as it was opened,
// its lease unbroken, or without one its size, modification and change time
// unchanged. tar's rule for a file it archives ("file changed as we read
// it"): what was read may be a mix of old and new bytes, or zeros from a cut
// since restored.
void confirm_before_completing(const input_file* input);

// "%s: input file changed while being read", naming the input as given.
[[nodiscard]] std::string input_changed_message(const std::string& path);

// 74, with that message.
[[noreturn]] void fail_input_changed(const input_file& input);

// The input ended before the bytes asked for did: it was cut, whatever it
// holds now (74 as a changed input; without an input, "read: unexpected end
// of input").
[[noreturn]] void fail_input_ended(const input_file* input);

// Inside a catch of a fatal error: whatever was found wrong may have been
// read from bytes the input no longer holds (past its new end the last page
// reads as zeros), so a shrunk input is named as the cause; else rethrows.
// One a child has reported already stands as it is.
[[noreturn]] void rethrow_blaming_shrunk_input(const input_file& input);

// Runs `work` (a whole run, or a child's), a fatal error it ends with
// blamed on the input as above.
template <typename Work>
void blaming_shrunk_input(const input_file& input, Work&& work) {
    try {
        work();
    } catch (const fatal_error&) {
        rethrow_blaming_shrunk_input(input);
    }
}

// The times of a file as fstat gives them.
[[nodiscard]] input_times input_times_of(const struct stat& status);

}  // namespace ombrix
