// SPDX-License-Identifier: BSD-2-Clause
#include "output/file_writer.hpp"

#include "base/diagnostics.hpp"
#include "base/unique_fd.hpp"
#include "output/kernel_copy.hpp"
#include "output/target_failure.hpp"
#include "output/unfinished_file.hpp"
#include "output/utf16.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

constexpr int create_flags = O_WRONLY | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

unique_fd create_in(output_parent where, const char* name) {
    return open_in_parent(where, [&] { return create_unfinished_file(where.fd, name, create_flags); });
}

// Writes all of `bytes` to the file.
void write_all(int fd, const std::string& path, std::span<const unsigned char> bytes, const input_file* input) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        end_if_interrupted();
        if (written < 0) {
            if (errno == EINTR) continue;
            // The bytes are the mapped input's and it shrank: the kernel
            // met the fault a read here would have met.
            if (errno == EFAULT && input != nullptr) fail_input_changed(*input);
            fail_on_target(EX_IOERR, path, errno);
        }
        if (written == 0) fail_on_target(EX_IOERR, path, "write wrote nothing");
        done += static_cast<size_t>(written);
    }
}

// Writes the module's contents to the new, unfinished file with `contents`
// and closes it; on any failure removes the file and ends the run.
template <typename Contents>
void fill_new_file(unique_fd file, const std::string& path, const input_file* input, Contents&& contents) {
    try {
        contents(file.fd);
        // Past the input's new end its last page reads as zeros, with no
        // fault, and a cut restored since leaves the size as it was: only
        // the file's times tell.
        confirm_before_completing(input);
        if (::close(file.release()) != 0) fail_on_target(EX_IOERR, path, errno);
    } catch (const fatal_error&) {
        file = unique_fd();
        discard_unfinished_file();
        throw;
    }
}

// A fresh file beside the target, under a name no one can guess.
std::pair<unique_fd, std::string> create_temporary(output_parent where, const std::string& path) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[12];
        arc4random_buf(random, sizeof random);
        std::string name = ".ombrix-";
        for (const unsigned char byte : random) name.push_back(digits[byte % 36]);
        unique_fd file = create_in(where, name.c_str());
        if (file.fd >= 0) return {std::move(file), std::move(name)};
        if (errno != EEXIST) fail_on_target(EX_CANTCREAT, path, errno);
    }
    fail_on_target(EX_CANTCREAT, path, EEXIST);
}

// With -f: the existing entry may be replaced only when it is a regular file
// other than the input.
void check_replaceable(const std::string& path, const input_file* input, const struct stat& status) {
    if (S_ISLNK(status.st_mode)) fail_on_target(EX_CANTCREAT, path, "is a symbolic link");
    if (S_ISDIR(status.st_mode)) fail_on_target(EX_CANTCREAT, path, EISDIR);
    if (!S_ISREG(status.st_mode)) fail_on_target(EX_CANTCREAT, path, "not a regular file");
    if (input != nullptr && status.st_dev == input->identity.device && status.st_ino == input->identity.inode) {
        fail_on_target(EX_CANTCREAT, path, "is the input file");
    }
}

// Creates the file and fills it with `contents`, or with -f replaces the
// existing one by a new file so filled.
template <typename Contents>
void write_file_with(output_parent where, const std::string& path, const input_file* input, write_options options,
                     Contents&& contents) {
    if (too_long_for_a_path(path.size())) fail_on_target(EX_CANTCREAT, path, ENAMETOOLONG);
    const std::string leaf(where.leaf);
    // Someone else may remove the entry between the tries; a few rounds settle it.
    for (int round = 0; round < 8; ++round) {
        unique_fd file = create_in(where, leaf.c_str());
        if (file.fd >= 0) {
            fill_new_file(std::move(file), path, input, contents);
            forget_unfinished_file();
            return;
        }
        if (errno != EEXIST) {
            // Systems differ in which of the two they report for a link.
            if (errno == ELOOP || errno == EMLINK) fail_on_target(EX_CANTCREAT, path, "is a symbolic link");
            fail_on_target(EX_CANTCREAT, path, errno);
        }
        if (!options.force) fail_target_exists(path);

        struct stat status {};
        if (::fstatat(where.fd, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            fail_on_target(EX_CANTCREAT, path, errno);
        }
        check_replaceable(path, input, status);
        auto [temporary, name] = create_temporary(where, path);
        fill_new_file(std::move(temporary), path, input, contents);
        if (::renameat(where.fd, name.c_str(), where.fd, leaf.c_str()) != 0) {
            const int error = errno;
            discard_unfinished_file();
            fail_on_target(EX_CANTCREAT, path, error);
        }
        forget_unfinished_file();
        return;
    }
    fail_on_target(EX_CANTCREAT, path, EEXIST);
}

// How much UTF-16 is converted at a time: memory stays bounded whatever the
// module's size, and each write is still large.
constexpr size_t utf16_piece_bytes = size_t{1} << 20;

// The next piece of the module's text: read from the input file where it is
// open, so that the module's pages are never mapped in at all; else from
// memory.
std::span<const unsigned char> utf16_piece(const input_bytes& utf16, size_t at, size_t length, unsigned char* buffer) {
    if (!utf16.in_open_file()) return utf16.bytes.subspan(at, length);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(utf16.input->file.fd, buffer + done, length - done,
                                    static_cast<off_t>(utf16.offset + at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_errno(EX_IOERR, utf16.input->path);
        // Short: the input was cut.
        if (got == 0) fail_input_ended(utf16.input);
        done += static_cast<size_t>(got);
    }
    return {buffer, length};
}

}  // namespace

void write_output_file(output_parent where, const std::string& path, const input_bytes& contents,
                       write_options options) {
    write_file_with(where, path, contents.input, options, [&](int fd) {
        const size_t done = copy_from_input(fd, path, contents);
        write_all(fd, path, contents.bytes.subspan(done), contents.input);
    });
}

uint64_t write_converted_file(output_parent where, const std::string& path, const input_bytes& utf16,
                              write_options options) {
    // An odd last byte is no unit (the passes warn about it).
    const size_t even = utf16.bytes.size() - utf16.bytes.size() % 2;
    const size_t piece = std::min(even, utf16_piece_bytes);
    const auto in = std::make_unique_for_overwrite<unsigned char[]>(utf16.in_open_file() ? piece : 0);
    const auto out = std::make_unique_for_overwrite<unsigned char[]>(piece / 2 * 3 + 1);
    uint64_t total = 0;
    write_file_with(where, path, utf16.input, options, [&](int fd) {
        total = 0;
        for (size_t at = 0; at < even;) {
            const size_t length = std::min(piece, even - at);
            const std::span<const unsigned char> text = utf16_piece(utf16, at, length, in.get());
            const utf8_piece converted = utf16le_piece_to_utf8(text, at + length < even, out.get());
            write_all(fd, path, {out.get(), converted.written}, utf16.input);
            total += converted.written;
            at += converted.used;
        }
    });
    return total;
}

void fail_target_exists(const std::string& path) {
    fail_on_target(EX_CANTCREAT, path, "already exists (-f overwrites)");
}

}  // namespace ombrix
