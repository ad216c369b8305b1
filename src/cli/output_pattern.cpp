// SPDX-License-Identifier: BSD-2-Clause
#include "cli/output_pattern.hpp"

#include "base/diagnostics.hpp"

#include <cstdio>
#include <cstring>
#include <sysexits.h>

namespace ombrix {

namespace {

constexpr const char* flag_characters = " #+-0";
constexpr const char* conversion_characters = "diouxX";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the conversion that starts at pattern[0] == '%' and is not "%%":
// flags, width and the conversion character. Stops at the end of the text.
size_t conversion_length(const char* pattern) {
    size_t i = 1;
    while (pattern[i] != '\0' && std::strchr(flag_characters, pattern[i]) != nullptr) ++i;
    while (is_digit(pattern[i])) ++i;
    return i + 1;  // includes the conversion character, or the end of text
}

}  // namespace

namespace {

// The pattern's conversions, or, when it is malformed, what is wrong with it.
struct pattern_check {
    size_t conversions = 0;
    std::string problem;
};

pattern_check check_output_pattern(const char* pattern) {
    pattern_check check;
    for (size_t i = 0; pattern[i] != '\0';) {
        if (pattern[i] != '%') {
            ++i;
            continue;
        }
        if (pattern[i + 1] == '%') {
            i += 2;
            continue;
        }
        const size_t length = conversion_length(pattern + i);
        const char conversion = pattern[i + length - 1];
        if (conversion == '\0') {
            check.problem = strformat("-o: pattern ends in a bare %%: %s", pattern);
            return check;
        }
        if (std::strchr(conversion_characters, conversion) == nullptr) {
            check.problem = strformat("-o: %%%c is not a number: %s", conversion, pattern);
            return check;
        }
        ++check.conversions;
        i += length;
    }
    return check;
}

}  // namespace

void validate_output_pattern(const char* pattern, size_t bundle_count) {
    const pattern_check check = check_output_pattern(pattern);
    if (!check.problem.empty()) fail(EX_USAGE, check.problem);
    if (check.conversions == 0 && bundle_count >= 2) {
        fail(EX_USAGE,
             strformat("-o: %zu bundles to unpack and \"%s\" names one place; give it a %%u",
                       bundle_count, pattern));
    }
}

std::string format_output_directory(const char* pattern, uint64_t section_number) {
    const auto number = static_cast<uint32_t>(section_number);
    std::string directory;
    for (size_t i = 0; pattern[i] != '\0';) {
        if (pattern[i] != '%') {
            directory.push_back(pattern[i++]);
            continue;
        }
        if (pattern[i + 1] == '%') {
            directory.push_back('%');
            i += 2;
            continue;
        }
        // Each conversion is formatted on its own, from a format we built
        // that holds exactly that one conversion and gets exactly one value.
        const size_t length = conversion_length(pattern + i);
        const std::string conversion(pattern + i, length);
        const char kind = conversion.back();
        const bool is_signed = kind == 'd' || kind == 'i';
        int size = is_signed
            ? std::snprintf(nullptr, 0, conversion.c_str(), static_cast<int32_t>(number))
            : std::snprintf(nullptr, 0, conversion.c_str(), number);
        if (size < 0) fail_errno(EX_OSERR, "snprintf");
        const size_t start = directory.size();
        directory.resize(start + static_cast<size_t>(size) + 1);
        if (is_signed) {
            std::snprintf(directory.data() + start, static_cast<size_t>(size) + 1, conversion.c_str(),
                          static_cast<int32_t>(number));
        } else {
            std::snprintf(directory.data() + start, static_cast<size_t>(size) + 1, conversion.c_str(), number);
        }
        directory.resize(start + static_cast<size_t>(size));
        i += length;
    }
    return directory;
}

}  // namespace ombrix
