// SPDX-License-Identifier: BSD-2-Clause
// Writing one module's file below its parent directory's descriptor.
#pragma once

#include "base/input.hpp"
#include "output/output_tree.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ombrix {

struct write_options {
    bool force = false;  // replace an existing regular file
};

// Creates the file exclusively and writes all of `contents`; with `force` an
// existing regular file is replaced by a complete new one, renamed over it,
// so other links to the old file keep their bytes and a failure leaves it
// intact. Never through a symbolic link, never over the input. A file this
// call made and could not complete is removed, also when a signal ends the
// run. A file is complete only once the input is known to still hold the
// bytes it was written from. Ends the run with 73 when the file cannot be
// created (a path too long to open included) and 74 when writing fails;
// `path` is the joined path the messages name.
void write_output_file(output_parent where, const std::string& path, const input_bytes& contents,
                       write_options options);

// The same, with the new file filled by `contents` (given its descriptor),
// for writers of their own bytes.
void write_new_file(output_parent where, const std::string& path, const input_file* input, write_options options,
                    const std::function<void(int)>& contents);

// Writes all of `bytes` to the new file `fd` (74 naming `path` on a failure;
// as a changed input when the bytes were the input's and it shrank).
void write_all(int fd, const std::string& path, std::span<const unsigned char> bytes, const input_file* input);

}  // namespace ombrix
