// SPDX-License-Identifier: BSD-2-Clause
// Writing one module's file below its parent directory's descriptor.
#pragma once

#include "base/input.hpp"
#include "output/output_tree.hpp"

#include <cstdint>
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

// The same for a module stored as UTF-16, written as UTF-8 converted piece
// by piece, so that memory stays bounded whatever the module's size; gives
// the number of bytes written. An odd last byte is dropped (the passes warn
// about it).
uint64_t write_converted_file(output_parent where, const std::string& path, const input_bytes& utf16,
                              write_options options);

// Ends the run (73, "%s: already exists (-f overwrites)") for a target found
// where a run without -f would create it.
[[noreturn]] void fail_target_exists(const std::string& path);

}  // namespace ombrix
