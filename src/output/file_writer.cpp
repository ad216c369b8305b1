// SPDX-License-Identifier: BSD-2-Clause
#include "output/file_writer.hpp"

#include "base/diagnostics.hpp"
#include "base/unique_fd.hpp"
#include "output/unfinished_file.hpp"
#include "output/utf16.hpp"
#include "report/display.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// Below this size a plain write costs no more than the kernel's copy.
constexpr size_t kernel_copy_threshold = size_t{1} << 20;

// What the kernel moves in one round: large enough that a copy from an
// unaligned offset costs what an aligned one does, small enough that a
// signal ends the run within a round.
constexpr size_t kernel_copy_round = size_t{1} << 20;

constexpr int create_flags = O_WRONLY | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// The input ended before the module did: it was cut, whatever it holds now.
[[noreturn]] void fail_short_input(const input_file* input) {
    if (input != nullptr) fail_input_changed(*input);
    fail(EX_IOERR, "read: unexpected end of input");
}

#if defined(__linux__)
// Linux: through a pipe with splice, input to pipe and pipe to file, a round
// at a time; between file systems too, where copy_file_range would give up.
// The pipe is made for the module, inside the sandbox, which allows pipes.
size_t copy_from_input(int out, const std::string& path, size_t length, input_extent from, const input_file* input) {
    if (from.fd < 0 || length < kernel_copy_threshold) return 0;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return 0;
    const unique_fd pipe_out(ends[0]);
    const unique_fd pipe_in(ends[1]);
    const int enlarged = ::fcntl(pipe_in.fd, F_SETPIPE_SZ, static_cast<int>(kernel_copy_round));
    const size_t round = enlarged > 0 ? static_cast<size_t>(enlarged) : size_t{64} << 10;
    auto offset = static_cast<loff_t>(from.offset);
    size_t done = 0;
    while (done < length) {
        const ssize_t taken = ::splice(from.fd, &offset, pipe_in.fd, nullptr, std::min(round, length - done), 0);
        if (taken < 0) {
            if (errno == EINTR) continue;
            // A file system that cannot splice: what is left goes from memory.
            if (done == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ESPIPE ||
                              errno == EBADF)) {
                return 0;
            }
            fail_errno(EX_IOERR, escape_for_display(path));
        }
        if (taken == 0) fail_short_input(input);
        for (auto left = static_cast<size_t>(taken); left > 0;) {
            const ssize_t given = ::splice(pipe_out.fd, nullptr, out, nullptr, left, 0);
            if (given < 0 && errno == EINTR) continue;
            if (given < 0) fail_errno(EX_IOERR, escape_for_display(path));
            if (given == 0) fail(EX_IOERR, escape_for_display(path) + ": write wrote nothing");
            left -= static_cast<size_t>(given);
        }
        done += static_cast<size_t>(taken);
        end_if_interrupted();
    }
    return done;
}
#elif defined(__FreeBSD__)
// FreeBSD: the kernel's copy, a round at a time.
size_t copy_from_input(int out, const std::string& path, size_t length, input_extent from, const input_file* input) {
    if (from.fd < 0 || length < kernel_copy_threshold) return 0;
    auto offset = static_cast<off_t>(from.offset);
    size_t done = 0;
    while (done < length) {
        const ssize_t copied =
            ::copy_file_range(from.fd, &offset, out, nullptr, std::min(kernel_copy_round, length - done), 0);
        end_if_interrupted();
        if (copied < 0) {
            if (errno == EINTR) continue;
            if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EBADF)) {
                return 0;
            }
            fail_errno(EX_IOERR, escape_for_display(path));
        }
        if (copied == 0) fail_short_input(input);
        done += static_cast<size_t>(copied);
    }
    return done;
}
#else
size_t copy_from_input(int, const std::string&, size_t, input_extent, const input_file*) { return 0; }
#endif

// A failure to open for want of descriptors is tried once more after the
// directories kept open for later modules are closed.
unique_fd create_in(output_parent where, const char* name) {
    unique_fd file = create_unfinished_file(where.fd, name, create_flags);
    if (file.fd < 0 && (errno == EMFILE || errno == ENFILE) && where.root != nullptr) {
        release_spare_directories(*where.root, where.fd);
        file = create_unfinished_file(where.fd, name, create_flags);
    }
    return file;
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
            fail_errno(EX_IOERR, escape_for_display(path));
        }
        if (written == 0) fail(EX_IOERR, escape_for_display(path) + ": write wrote nothing");
        done += static_cast<size_t>(written);
    }
}

// Writes the module's contents to the new, unfinished file with `contents`
// and closes it; on any failure removes the file and ends the run.
template <typename Contents>
void fill_new_file(unique_fd file, const std::string& path, const write_options& options, Contents&& contents) {
    try {
        contents(file.fd);
        // Past the input's new end its last page reads as zeros, with no
        // fault, and a cut restored since leaves the size as it was: only
        // the file's times tell.
        if (options.input != nullptr) check_input_unchanged(*options.input);
        if (::close(file.release()) != 0) fail_errno(EX_IOERR, escape_for_display(path));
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
        if (errno != EEXIST) fail_errno(EX_CANTCREAT, escape_for_display(path));
    }
    fail_errno(EX_CANTCREAT, escape_for_display(path), EEXIST);
}

// With -f: the existing entry may be replaced only when it is a regular file
// other than the input.
void check_replaceable(const std::string& path, const write_options& options, const struct stat& status) {
    if (S_ISLNK(status.st_mode)) fail(EX_CANTCREAT, escape_for_display(path) + ": is a symbolic link");
    if (S_ISDIR(status.st_mode)) fail_errno(EX_CANTCREAT, escape_for_display(path), EISDIR);
    if (!S_ISREG(status.st_mode)) fail(EX_CANTCREAT, escape_for_display(path) + ": not a regular file");
    if (options.input != nullptr && status.st_dev == options.input->identity.device &&
        status.st_ino == options.input->identity.inode) {
        fail(EX_CANTCREAT, escape_for_display(path) + ": is the input file");
    }
}

}  // namespace

namespace {

// Creates the file and fills it with `contents`, or with -f replaces the
// existing one by a new file so filled.
template <typename Contents>
void write_file_with(output_parent where, const std::string& path, const write_options& options,
                     Contents&& contents) {
    // What an open of the whole path would meet.
    if (path.size() >= PATH_MAX) fail_errno(EX_CANTCREAT, escape_for_display(path), ENAMETOOLONG);
    const std::string leaf(where.leaf);
    // Someone else may remove the entry between the tries; a few rounds settle it.
    for (int round = 0; round < 8; ++round) {
        unique_fd file = create_in(where, leaf.c_str());
        if (file.fd >= 0) {
            fill_new_file(std::move(file), path, options, contents);
            forget_unfinished_file();
            return;
        }
        if (errno != EEXIST) {
            // Systems differ in which of the two they report for a link.
            if (errno == ELOOP || errno == EMLINK) fail(EX_CANTCREAT, escape_for_display(path) + ": is a symbolic link");
            fail_errno(EX_CANTCREAT, escape_for_display(path));
        }
        if (!options.force) fail(EX_CANTCREAT, escape_for_display(path) + ": already exists (-f overwrites)");

        struct stat status {};
        if (::fstatat(where.fd, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            fail_errno(EX_CANTCREAT, escape_for_display(path));
        }
        check_replaceable(path, options, status);
        auto [temporary, name] = create_temporary(where, path);
        fill_new_file(std::move(temporary), path, options, contents);
        if (::renameat(where.fd, name.c_str(), where.fd, leaf.c_str()) != 0) {
            const int error = errno;
            discard_unfinished_file();
            fail_errno(EX_CANTCREAT, escape_for_display(path), error);
        }
        forget_unfinished_file();
        return;
    }
    fail_errno(EX_CANTCREAT, escape_for_display(path), EEXIST);
}

// How much UTF-16 is converted at a time: memory stays bounded whatever the
// module's size, and each write is still large.
constexpr size_t utf16_piece_bytes = size_t{1} << 20;

// The next piece of the module's text: read from the input file where it is
// open, so that the module's pages are never mapped in at all; else from
// memory.
std::span<const unsigned char> utf16_piece(std::span<const unsigned char> utf16, size_t at, size_t length,
                                           input_extent from, const input_file* input, unsigned char* buffer) {
    if (from.fd < 0) return utf16.subspan(at, length);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(from.fd, buffer + done, length - done, static_cast<off_t>(from.offset + at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_errno(EX_IOERR, input != nullptr ? input->path : std::string("read"));
        // Short: the input was cut.
        if (got == 0) fail_short_input(input);
        done += static_cast<size_t>(got);
    }
    return {buffer, length};
}

}  // namespace

void write_output_file(output_parent where, const std::string& path, std::span<const unsigned char> bytes,
                       const write_options& options, input_extent from) {
    write_file_with(where, path, options, [&](int fd) {
        const size_t done = copy_from_input(fd, path, bytes.size(), from, options.input);
        write_all(fd, path, bytes.subspan(done), options.input);
    });
}

uint64_t write_converted_file(output_parent where, const std::string& path, std::span<const unsigned char> utf16,
                              const write_options& options, input_extent from) {
    const size_t even = utf16le_even_length(path, utf16.size());
    const size_t piece = std::min(even, utf16_piece_bytes);
    const auto in = std::make_unique_for_overwrite<unsigned char[]>(from.fd >= 0 ? piece : 0);
    const auto out = std::make_unique_for_overwrite<unsigned char[]>(piece / 2 * 3 + 1);
    uint64_t total = 0;
    write_file_with(where, path, options, [&](int fd) {
        total = 0;
        for (size_t at = 0; at < even;) {
            const size_t length = std::min(piece, even - at);
            const std::span<const unsigned char> text = utf16_piece(utf16, at, length, from, options.input, in.get());
            const utf8_piece converted = utf16le_piece_to_utf8(text, at + length < even, out.get());
            write_all(fd, path, {out.get(), converted.written}, options.input);
            total += converted.written;
            at += converted.used;
        }
    });
    return total;
}

}  // namespace ombrix
