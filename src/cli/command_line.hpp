#pragma once

#include "cli/run_settings.hpp"

#include <string_view>

namespace ombrix {

inline constexpr std::string_view usage_text =
    "usage: ombrix [-flv] [-o pattern] [-s section] [-x pattern] file [pattern ...]\n"
    "       ombrix -t [-flv] [-o pattern] [-s section] [-x pattern] [pattern ...]\n"
    "       ombrix -h\n";

// Ends the run with the usage text: on stdout for status 0, else on stderr.
[[noreturn]] void print_usage(int status);

// Parses options and operands. Does not look up the program's own path for
// -t; the driver does that, so parsing stays free of file-system access.
[[nodiscard]] run_settings parse_command_line(int argc, char** argv);

// Parses one -s argument, or ends the run with status 64.
[[nodiscard]] uint64_t parse_section_number(const char* text);

}  // namespace ombrix
