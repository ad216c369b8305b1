// SPDX-License-Identifier: BSD-2-Clause
// The parsed command line; built once, then only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix {

struct run_settings {
    bool help = false;  // -h: nothing else was parsed
    bool force = false;
    bool list = false;
    int verbosity = 0;
    const char* output_pattern = ".";
    bool self_test = false;  // -t: the program's own executable is the input
    std::vector<uint64_t> section_numbers;
    std::vector<const char*> exclude_patterns;  // point into the argument vector
    std::vector<const char*> select_patterns;
    std::string input_path;
    const char* program_path = nullptr;
};

}  // namespace ombrix
