// SPDX-License-Identifier: BSD-2-Clause
#include "output/file_writer.hpp"

#include "base/diagnostics.hpp"
#include "base/unique_fd.hpp"
#include "output/existing_target.hpp"
#include "output/kernel_copy.hpp"
#include "output/target_failure.hpp"
#include "output/unfinished_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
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

// Writes the module's contents to the new, unfinished file with `contents`
// and closes it; on any failure removes the file and ends the run.
void fill_new_file(unique_fd file, const std::string& path, const input_file* input,
                   const std::function<void(int)>& contents) {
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

}  // namespace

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

void write_new_file(output_parent where, const std::string& path, const input_file* input, write_options options,
                    const std::function<void(int)>& contents) {
    if (too_long_for_a_path(path.size())) fail_on_target(EX_CANTCREAT, path, ENAMETOOLONG);
    const std::string file_name(where.file_name);
    // Someone else may remove the entry between the tries; a few rounds settle it.
    for (int round = 0; round < 8; ++round) {
        unique_fd file = create_in(where, file_name.c_str());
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
        if (!may_replace(where.fd, file_name, path, input, options.force)) continue;
        auto [temporary, name] = create_temporary(where, path);
        fill_new_file(std::move(temporary), path, input, contents);
        if (::renameat(where.fd, name.c_str(), where.fd, file_name.c_str()) != 0) {
            const int error = errno;
            discard_unfinished_file();
            fail_on_target(EX_CANTCREAT, path, error);
        }
        forget_unfinished_file();
        return;
    }
    fail_on_target(EX_CANTCREAT, path, EEXIST);
}

void write_output_file(output_parent where, const std::string& path, const input_bytes& contents,
                       write_options options) {
    write_new_file(where, path, contents.input, options, [&](int fd) {
        const size_t done = copy_from_input(fd, path, contents);
        write_all(fd, path, contents.bytes.subspan(done), contents.input);
    });
}

}  // namespace ombrix
