// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "cli/run_settings.hpp"

#include <string_view>

namespace ombrix {

inline constexpr std::string_view usage_text =
    "usage: ombrix [-flv] [-o pattern] [-s section] [-x pattern] file [pattern ...]\n"
    "       ombrix -t [-flv] [-o pattern] [-s section] [-x pattern] [pattern ...]\n"
    "       ombrix -h\n";

// Ends the run with the usage text on standard error and status 64.
[[noreturn]] void usage_error();

// -h: the usage text on standard output; where it cannot be written, the
// run ends with status 74.
void print_help();

// Parses options and operands; at -h it stops and sets `help`. Does not look
// up the program's own path for -t; the driver does that, so parsing stays
// free of file-system access.
[[nodiscard]] run_settings parse_command_line(int argc, char** argv);

// Parses one -s argument, or ends the run with status 64.
[[nodiscard]] uint64_t parse_section_number(const char* text);

}  // namespace ombrix
