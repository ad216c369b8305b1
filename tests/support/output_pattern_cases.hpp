// SPDX-License-Identifier: BSD-2-Clause
// Test-only: the -o patterns, as one table of each kind. The unit tests run
// every case against the validation and the formatting; the end-to-end tests
// run them through the program, listing an ELF file with as many ".bun"
// sections as a case asks for (every section number a test file can hold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::testing {

// A pattern the validation accepts for that many bundles.
struct accepted_pattern {
    const char* pattern = "";
    size_t bundles = 1;
};

// A pattern it refuses (64) for that many bundles, with its message.
struct refused_pattern {
    const char* what = "";
    const char* pattern = "";
    size_t bundles = 1;
    std::string message{};
};

// A well-formed pattern and the directory it names for one section number.
struct formatted_pattern {
    const char* what = "";
    const char* pattern = "";
    uint64_t section = 0;
    std::string directory{};
};

// The message for a pattern without a conversion and several bundles.
[[nodiscard]] std::string several_bundles_message(size_t count, const std::string& pattern);

[[nodiscard]] const std::vector<accepted_pattern>& accepted_patterns();
[[nodiscard]] const std::vector<refused_pattern>& refused_patterns();
[[nodiscard]] const std::vector<formatted_pattern>& formatted_patterns();

}  // namespace ombrix::testing
