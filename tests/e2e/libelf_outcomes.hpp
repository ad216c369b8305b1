// SPDX-License-Identifier: BSD-2-Clause
// Where libelf decides, not the program: the program is built with elfutils'
// libelf on Linux and with elftoolchain's on FreeBSD, which word their errors
// differently and do not refuse the same malformed files in elf_begin.
#pragma once

#include "support/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ombrix::testing {

// `err` is one diagnostic line "ombrix: " + `before` + libelf's text, then
// exactly `after`. The text is checked by its place only: present, and on
// that one line.
inline ::testing::AssertionResult libelf_line_then(std::string_view err, std::string_view before,
                                                   std::string_view after) {
    const std::string head = "ombrix: " + std::string(before);
    if (!err.starts_with(head)) {
        return ::testing::AssertionFailure() << "standard error does not begin with \"" << head << "\":\n" << err;
    }
    if (err.size() < head.size() + after.size() || !err.ends_with(after)) {
        return ::testing::AssertionFailure() << "standard error does not end with\n" << after << "but is\n" << err;
    }
    const std::string_view line = err.substr(head.size(), err.size() - head.size() - after.size());
    if (line.size() < 2 || line.back() != '\n' || line.find('\n') != line.size() - 1) {
        return ::testing::AssertionFailure() << "libelf's text after \"" << head
                                             << "\" is not one non-empty line:\n" << err;
    }
    // What printf makes of a null message: libelf's text was lost.
    if (line == "(null)\n") return ::testing::AssertionFailure() << "no text from libelf:\n" << err;
    return ::testing::AssertionSuccess();
}

enum class elf_begin_verdict { read, refused };

// For a file that one libelf's elf_begin refuses and the other reads: either
// the run is exactly as asked, or it is the refusal, status 71 and one line
// "ombrix: <input>: elf_begin: <libelf's text>", with nothing on stdout.
inline elf_begin_verdict expect_result_unless_elf_begin_refused(const run_result& r, const std::string& input,
                                                                int status, std::string_view out,
                                                                std::string_view err) {
    const std::string refusal = input + ": elf_begin: ";
    if (r.status == 71 && r.err.starts_with("ombrix: " + refusal)) {
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(libelf_line_then(r.err, refusal, ""));
        return elf_begin_verdict::refused;
    }
    expect_result(r, status, out, err);
    return elf_begin_verdict::read;
}

}  // namespace ombrix::testing
