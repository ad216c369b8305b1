#pragma once

#include <span>
#include <string>

namespace ombrix {

// Creates the file exclusively (or truncates it when `force`), never through
// a symbolic link in its last component, and writes all bytes. Ends the run
// with 73 when the file cannot be created and 74 when writing fails.
void write_output_file(const std::string& path, std::span<const unsigned char> bytes, bool force);

}  // namespace ombrix
