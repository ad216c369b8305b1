// SPDX-License-Identifier: BSD-2-Clause
// The bundle summary on standard error: printed only when verbose, its
// directory unescaped.
#include "passes/summary.hpp"

#include "base/diagnostics.hpp"
#include "support/report_grid_cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string summary(bool list, int verbosity, uint32_t handled, uint32_t count, uint64_t total,
                    const std::string& directory) {
    const ombrix::print_mode mode = ombrix::print_mode_for(list, verbosity);
    testing::internal::CaptureStderr();
    ombrix::print_bundle_summary(mode, handled, count, total, directory);
    return testing::internal::GetCapturedStderr();
}

TEST(PrintBundleSummary, VerboseOnlyAndUnescaped) {
    for (const auto& c : ombrix::testing::report_grid_cases()) {
        // Holds only the text after the program name; empty means that nothing at all may be
        // printed, not even the name.
        const std::string expected = !c.summary ? ""
                                     : c.list   ? ": would extract 3 of 3 modules, 287 bytes into .\n"
                                                : ": extracted 3 of 3 modules, 287 bytes into .\n";
        EXPECT_EQ(summary(c.list, c.verbosity, 3, 3, 287, "."),
                  expected.empty() ? "" : ombrix::program_short_name() + expected)
            << c.what;
    }
    EXPECT_EQ(summary(false, 1, 2, 3, 10, "out"), std::string(ombrix::program_short_name()) + ": extracted 2 of 3 modules, 10 bytes into out\n");
    // Zero modules still give a line, and an empty directory leaves the space after "into".
    EXPECT_EQ(summary(false, 2, 0, 0, 0, ""), std::string(ombrix::program_short_name()) + ": extracted 0 of 0 modules, 0 bytes into \n");
    // 0x100000000 is 4294967296, one more than 32 bits can hold, so a total narrowed to uint32_t
    // would print 0.
    EXPECT_EQ(summary(true, 3, 1, 1, 0x100000000ULL, "o\tut"),
              std::string(ombrix::program_short_name()) + ": would extract 1 of 1 modules, 4294967296 bytes into o\tut\n");
}

}  // namespace
