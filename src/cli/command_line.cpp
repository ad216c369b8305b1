// SPDX-License-Identifier: BSD-2-Clause
#include "cli/command_line.hpp"

#include "base/diagnostics.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

void usage_error() {
    throw fatal_error{.status = EX_USAGE, .message = std::string(usage_text), .usage = true};
}

// Asked for, the text is the run's output: lost, it ends the run as a lost
// listing line does.
void print_help() {
    if (std::fwrite(usage_text.data(), 1, usage_text.size(), stdout) != usage_text.size() ||
        std::fflush(stdout) != 0) {
        fail_errno(EX_IOERR, "stdout");
    }
}

uint64_t parse_section_number(const char* text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0') {
        fail(EX_USAGE, strformat("-s: not a section number: %s", text));
    }
    return static_cast<uint64_t>(value);
}

run_settings parse_command_line(int argc, char** argv) {
    run_settings settings;
    settings.program_path = argc > 0 ? argv[0] : nullptr;
    // getopt keeps its position in globals: the parser can run more than
    // once in one process (the unit tests do).
    platform::reset_getopt();
    int option;
    // GNU getopt permutes operands unless the option string starts with
    // '+'; BSD getopt never permutes and would read '+' as an option letter.
    const char* const options = platform::getopt_options("+fhlo:s:tvx:", "fhlo:s:tvx:");
    while ((option = ::getopt(argc, argv, options)) != -1) {
        switch (option) {
        case 'f': settings.force = true; break;
        case 'h': settings.help = true; return settings;
        case 'l': settings.list = true; break;
        case 'o': settings.output_pattern = optarg; break;
        case 's': settings.section_numbers.push_back(parse_section_number(optarg)); break;
        case 't': settings.self_test = true; break;
        case 'v': ++settings.verbosity; break;
        case 'x': settings.exclude_patterns.push_back(optarg); break;
        default: usage_error();
        }
    }
    int next = optind;
    if (!settings.self_test) {
        if (next >= argc) usage_error();
        settings.input_path = argv[next++];
    }
    for (; next < argc; ++next) settings.select_patterns.push_back(argv[next]);
    return settings;
}

}  // namespace ombrix
