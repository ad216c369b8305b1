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

// Reads the pattern once, in order: each literal character ("%%" is one
// "%") goes to `literal`, each conversion, with its flags and width, to
// `conversion`. Gives what is wrong with the pattern, or nothing.
template <typename Literal, typename Conversion>
std::string scan_output_pattern(const char* pattern, Literal&& literal, Conversion&& conversion) {
    for (size_t i = 0; pattern[i] != '\0';) {
        if (pattern[i] != '%' || pattern[i + 1] == '%') {
            literal(pattern[i]);
            i += pattern[i] == '%' ? 2 : 1;
            continue;
        }
        const size_t length = conversion_length(pattern + i);
        const char kind = pattern[i + length - 1];
        if (kind == '\0') return strformat("-o: pattern ends in a bare %%: %s", pattern);
        if (std::strchr(conversion_characters, kind) == nullptr) {
            return strformat("-o: %%%c is not a number: %s", kind, pattern);
        }
        conversion(std::string(pattern + i, length));
        i += length;
    }
    return {};
}

}  // namespace

void validate_output_pattern(const char* pattern, size_t bundle_count) {
    size_t conversions = 0;
    const std::string problem = scan_output_pattern(pattern, [](char) {}, [&](const std::string&) { ++conversions; });
    if (!problem.empty()) fail(EX_USAGE, problem);
    if (conversions == 0 && bundle_count >= 2) {
        fail(EX_USAGE,
             strformat("-o: %zu bundles to unpack and \"%s\" names one place; give it a %%u",
                       bundle_count, pattern));
    }
}

std::string format_output_directory(const char* pattern, uint64_t section_number) {
    const auto number = static_cast<uint32_t>(section_number);
    std::string directory;
    // Each conversion is formatted on its own, from a format we built that
    // holds exactly that one conversion and gets exactly one value.
    const auto format = [&](const std::string& conversion) {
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
    };
    const std::string problem = scan_output_pattern(pattern, [&](char c) { directory.push_back(c); }, format);
    if (!problem.empty()) fail(EX_USAGE, problem);  // validated before: never
    return directory;
}

}  // namespace ombrix
