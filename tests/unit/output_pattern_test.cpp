// SPDX-License-Identifier: BSD-2-Clause
// The -o pattern: its validation and its formatting with a section number.
#include "cli/output_pattern.hpp"

#include "base/diagnostics.hpp"
#include "support/output_pattern_cases.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ombrix::format_output_directory;
using ombrix::validate_output_pattern;

// Runs shared tables of -o patterns through the validator and the formatter. validation_error
// turns a thrown fatal_error into an optional, so an accepted pattern shows as nullopt and a
// refused one can be checked by status, message and usage flag; other exceptions pass through.
std::optional<ombrix::fatal_error> validation_error(const char* pattern, size_t bundles) {
    try {
        validate_output_pattern(pattern, bundles);
    } catch (const ombrix::fatal_error& error) {
        return error;
    }
    return std::nullopt;
}

TEST(ValidateOutputPattern, AcceptedPatterns) {
    for (const auto& c : ombrix::testing::accepted_patterns()) {
        const auto error = validation_error(c.pattern, c.bundles);
        EXPECT_FALSE(error.has_value()) << "pattern \"" << c.pattern << "\": " << error->message;
    }
}

TEST(ValidateOutputPattern, RefusedPatterns) {
    for (const auto& c : ombrix::testing::refused_patterns()) {
        SCOPED_TRACE(c.what);
        const auto error = validation_error(c.pattern, c.bundles);
        // Ends the test here when nothing was thrown, because the checks below dereference the
        // error.
        ASSERT_TRUE(error.has_value()) << "pattern \"" << c.pattern << '"';
        EXPECT_EQ(error->status, 64) << "pattern \"" << c.pattern << '"';
        EXPECT_EQ(error->message, c.message);
        EXPECT_FALSE(error->usage);
    }
}

TEST(FormatOutputDirectory, EveryConversionPrintsTheSectionNumber) {
    for (const auto& c : ombrix::testing::formatted_patterns()) {
        // Throws for a pattern that does not validate, so the formatter is only given accepted
        // ones.
        validate_output_pattern(c.pattern, 1);
        EXPECT_EQ(format_output_directory(c.pattern, c.section), c.directory)
            << c.what << ": pattern \"" << c.pattern << "\", section " << c.section;
    }
}

TEST(FormatOutputDirectory, WideFields) {
    // Width 300 pads the single digit with 299 spaces on its left; with the minus sign, 10 prints
    // as hexadecimal a and the spaces follow it.
    EXPECT_EQ(format_output_directory("%300u", 1), std::string(299, ' ') + "1");
    EXPECT_EQ(format_output_directory("d%-300x", 10), "da" + std::string(299, ' '));
}

}  // namespace
