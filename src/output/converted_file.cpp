// SPDX-License-Identifier: BSD-2-Clause
#include "output/converted_file.hpp"

#include "base/diagnostics.hpp"
#include "output/file_writer.hpp"
#include "output/utf16.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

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

uint64_t write_converted_file(output_parent where, const std::string& path, const input_bytes& utf16,
                              write_options options) {
    // An odd last byte is no unit (the passes warn about it).
    const size_t even = utf16.bytes.size() - utf16.bytes.size() % 2;
    const size_t piece = std::min(even, utf16_piece_bytes);
    // Left uninitialised, as make_unique_for_overwrite would (which FreeBSD
    // 13's libc++ lacks): every byte is written before it is read.
    const std::unique_ptr<unsigned char[]> in(new unsigned char[utf16.in_open_file() ? piece : 0]);
    const std::unique_ptr<unsigned char[]> out(new unsigned char[piece / 2 * 3 + 1]);
    uint64_t total = 0;
    write_new_file(where, path, utf16.input, options, [&](int fd) {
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

}  // namespace ombrix
