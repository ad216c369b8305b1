// SPDX-License-Identifier: BSD-2-Clause
// The -o pattern: its validation and its formatting with a section number.
#include "cli/output_pattern.hpp"

#include "base/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using ombrix::format_output_directory;
using ombrix::validate_output_pattern;

std::optional<ombrix::fatal_error> validation_error(const char* pattern, size_t bundles) {
    try {
        validate_output_pattern(pattern, bundles);
    } catch (const ombrix::fatal_error& error) {
        return error;
    }
    return std::nullopt;
}

TEST(ValidateOutputPattern, AcceptedPatterns) {
    const struct {
        const char* pattern;
        size_t bundles;
    } cases[] = {
        {".", 1},
        {"", 1},
        {"out-%03u", 2},
        {"out-% u", 2},
        {"out-%-8X", 2},
        {"%#x", 3},
        {"%+d", 2},
        {"%i", 2},
        {"%o", 2},
        {"% #+-0123u", 2},
        {"%d/%i/%o/%u/%x/%X", 9},
        {"out%%", 1},
        {"100%%-%u", 2},
        {"%%%u%%", 2},
    };
    for (const auto& c : cases) {
        const auto error = validation_error(c.pattern, c.bundles);
        EXPECT_FALSE(error.has_value()) << "pattern \"" << c.pattern << "\": " << error->message;
    }
}

TEST(ValidateOutputPattern, RefusedPatterns) {
    const struct {
        const char* pattern;
        size_t bundles;
        std::string message;
    } cases[] = {
        {"out%", 1, "-o: pattern ends in a bare %: out%"},
        {"%", 1, "-o: pattern ends in a bare %: %"},
        {"out%05", 1, "-o: pattern ends in a bare %: out%05"},
        {"out%#-", 1, "-o: pattern ends in a bare %: out%#-"},
        {"%%%", 1, "-o: pattern ends in a bare %: %%%"},
        {"out%s", 1, "-o: %s is not a number: out%s"},
        {"out%.3u", 1, "-o: %. is not a number: out%.3u"},
        {"out%lu", 1, "-o: %l is not a number: out%lu"},
        {"out%hu", 1, "-o: %h is not a number: out%hu"},
        {"out%zu", 1, "-o: %z is not a number: out%zu"},
        {"out%c", 1, "-o: %c is not a number: out%c"},
        {"out%n", 1, "-o: %n is not a number: out%n"},
        {"out%*u", 1, "-o: %* is not a number: out%*u"},
        {"%1$u", 1, "-o: %$ is not a number: %1$u"},
        {"%u%s", 2, "-o: %s is not a number: %u%s"},
        {"out% /", 1, "-o: %/ is not a number: out% /"},
        // Without a conversion, several bundles would share one place.
        {".", 2, "-o: 2 bundles to unpack and \".\" names one place; give it a %u"},
        {"out%%u", 3, "-o: 3 bundles to unpack and \"out%%u\" names one place; give it a %u"},
        {"", 2, "-o: 2 bundles to unpack and \"\" names one place; give it a %u"},
        // A malformed conversion is reported before the count.
        {"out%s", 2, "-o: %s is not a number: out%s"},
    };
    for (const auto& c : cases) {
        const auto error = validation_error(c.pattern, c.bundles);
        ASSERT_TRUE(error.has_value()) << "pattern \"" << c.pattern << '"';
        EXPECT_EQ(error->status, 64) << "pattern \"" << c.pattern << '"';
        EXPECT_EQ(error->message, c.message);
        EXPECT_FALSE(error->usage);
    }
}

TEST(FormatOutputDirectory, EveryConversionPrintsTheSectionNumber) {
    const struct {
        const char* pattern;
        uint64_t section;
        std::string directory;
    } cases[] = {
        {".", 12, "."},
        {"", 12, ""},
        {"out-%u", 12, "out-12"},
        {"out-%u", 0, "out-0"},
        {"out-%03u", 5, "out-005"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%#x", 255, "0xff"},
        {"%#X", 255, "0XFF"},
        {"%o", 8, "10"},
        {"%#o", 8, "010"},
        {"%-4u|", 7, "7   |"},
        {"%5u", 42, "   42"},
        {"% d", 7, " 7"},
        {"%+d", 7, "+7"},
        {"%+i", 0, "+0"},
        {"%0-4d|", 3, "3   |"},
        // Literal percent signs.
        {"out%%", 3, "out%"},
        {"%%%u%%", 9, "%9%"},
        {"100%%-%u", 1, "100%-1"},
        // Several conversions all print the same number.
        {"a%u-%x-%d-%o", 26, "a26-1a-26-32"},
        {"%u/%u", 14, "14/14"},
        // 32-bit values: signed for d and i, unsigned for the others.
        {"%d", 0x80000000ULL, "-2147483648"},
        {"%i", 0xFFFFFFFFULL, "-1"},
        {"%012d", 0x80000000ULL, "-02147483648"},
        {"%u", 0x80000000ULL, "2147483648"},
        {"%u", 0xFFFFFFFFULL, "4294967295"},
        {"%x", 0xFFFFFFFFULL, "ffffffff"},
        // Numbers above 32 bits keep only their low 32 bits.
        {"%u", 0x100000005ULL, "5"},
        {"%d", 0x100000005ULL, "5"},
        {"%u", UINT64_MAX, "4294967295"},
        {"%d", UINT64_MAX, "-1"},
        {"%x", 0x123456789ULL, "23456789"},
    };
    for (const auto& c : cases) {
        validate_output_pattern(c.pattern, 1);
        EXPECT_EQ(format_output_directory(c.pattern, c.section), c.directory)
            << "pattern \"" << c.pattern << "\", section " << c.section;
    }
}

TEST(FormatOutputDirectory, WideFields) {
    EXPECT_EQ(format_output_directory("%300u", 1), std::string(299, ' ') + "1");
    EXPECT_EQ(format_output_directory("d%-300x", 10), "da" + std::string(299, ' '));
}

}  // namespace
