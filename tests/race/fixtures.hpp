// SPDX-License-Identifier: BSD-2-Clause
// The runs the race explorer perturbs: each a command line, the input the
// bundle writer made for it, what was on disk before, and what each module's
// file must hold.
#pragma once

#include "support/file_tree.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace ombrix::race {

struct expected_file {
    std::string directory{};  // its output directory, relative to the run's directory
    std::string name{};  // below that directory
    std::string bytes{};  // what the file must hold
    // Where the module's stored contents lie in the input, and its bundle's table.
    size_t content_offset = 0;
    size_t content_size = 0;
    size_t table_offset = 0;
};

struct fixture {
    std::string name{};
    std::vector<std::string> args{};
    std::string input{};                  // written as "app"
    std::vector<std::string> output_directories{};  // relative to the run's directory
    std::vector<expected_file> files{};   // in the order the run writes them
    ombrix::testing::file_tree before{};  // made before the run, besides app and outside/
    std::string parent{};                 // an existing directory above the output directory
    std::string pattern_prefix{};         // -o's text before its conversion, when it has one
    bool listing = false;
    bool large = false;                 // explored on a fixed sample of its points by default
};

[[nodiscard]] std::vector<fixture> all_fixtures();

}  // namespace ombrix::race
