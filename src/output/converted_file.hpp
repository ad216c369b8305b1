// SPDX-License-Identifier: BSD-2-Clause
// Writing a module stored as UTF-16: as UTF-8, converted piece by piece, so
// that memory stays bounded whatever the module's size; the pieces are read
// from the input file where it is open, so that the module's pages are never
// mapped in at all.
#pragma once

#include "base/input.hpp"
#include "output/file_writer.hpp"
#include "output/output_tree.hpp"

#include <cstdint>
#include <string>

namespace ombrix {

// As write_output_file, and gives the number of bytes written. An odd last
// byte is dropped (the passes warn about it).
uint64_t write_converted_file(output_parent where, const std::string& path, const input_bytes& utf16,
                              write_options options);

}  // namespace ombrix
