// SPDX-License-Identifier: BSD-2-Clause
// The -o pattern: a printf-like text whose numeric conversions all print the
// bundle's section number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrix {

// Ends the run (64) for a malformed pattern, or for a pattern without a
// conversion when several bundles would share one directory.
void validate_output_pattern(const char* pattern, size_t bundle_count);

// Formats a validated pattern. Every conversion prints the same section
// number, taken as a 32-bit integer.
[[nodiscard]] std::string format_output_directory(const char* pattern, uint64_t section_number);

}  // namespace ombrix
