// SPDX-License-Identifier: BSD-2-Clause
// Options and operands into run settings; -s section numbers.
#include "cli/command_line.hpp"

#include "base/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using ombrix::run_settings;

// An argument vector that outlives the settings pointing into it.
struct arguments {
    // The strings own the text and pointers holds the argv view of them, so words must not change
    // once the pointers are taken.
    std::vector<std::string> words;
    std::vector<char*> pointers;
    explicit arguments(std::vector<std::string> given) : words(std::move(given)) {
        // The program name takes index 0, which moves each given word up by one: the first is
        // pointers[1].
        words.insert(words.begin(), "ombrix");
        // Taken only after the insertion above, which can move the strings and leave earlier
        // pointers dangling.
        for (std::string& word : words) pointers.push_back(word.data());
        // argv ends with a null pointer that argc does not count; count() therefore uses words,
        // not pointers.
        pointers.push_back(nullptr);
    }
    int count() const { return static_cast<int>(words.size()); }
};

// Either settings or error is set. Asking for help counts as settings, not as an error.
struct parse_result {
    std::optional<run_settings> settings;
    std::optional<ombrix::fatal_error> error;
    std::string stderr_text;  // the option parser's own diagnostics
};

// Takes the arguments by reference because the settings point into them; the caller must keep them
// alive as long as it uses the result.
parse_result parse(arguments& args) {
    parse_result result;
    // Keeps the option parser's messages out of the test output and lets a case check whether
    // there were any.
    testing::internal::CaptureStderr();
    try {
        result.settings = ombrix::parse_command_line(args.count(), args.pointers.data());
    } catch (const ombrix::fatal_error& error) {
        result.error = error;
    }
    result.stderr_text = testing::internal::GetCapturedStderr();
    return result;
}

// Copies the text, so that comparing two lists compares their contents and not the addresses of C
// strings.
std::vector<std::string> strings(const std::vector<const char*>& texts) {
    return {texts.begin(), texts.end()};
}

// The defaults are those of a run without options, so a case names only what its arguments change.
struct expected_settings {
    bool force = false;
    bool list = false;
    int verbosity = 0;
    std::string output_pattern = ".";
    bool self_test = false;
    std::vector<uint64_t> sections{};
    std::vector<std::string> exclude{};
    std::vector<std::string> select{};
    std::string input{};
};

TEST(ParseCommandLine, OptionsAndOperands) {
    // Options given more than once behave differently: "-v", "-vv" add up to 3, the last -o wins,
    // while -s and -x keep each value in order, duplicates included. So "12", "0x0e", "12" gives
    // 12, 14, 12. Clustered flags and values attached to their option, as in "-fl" and "-oout",
    // mean the same as separate words.
    const struct {
        std::vector<std::string> argv;
        expected_settings expected;
    } cases[] = {
        {{"app"}, {.input = "app"}},
        {{"-f", "-l", "app"}, {.force = true, .list = true, .input = "app"}},
        {{"-fl", "app"}, {.force = true, .list = true, .input = "app"}},
        {{"-v", "-vv", "app"}, {.verbosity = 3, .input = "app"}},
        {{"-o", "a", "-o", "out-%u", "app"}, {.output_pattern = "out-%u", .input = "app"}},
        {{"-oout", "app"}, {.output_pattern = "out", .input = "app"}},
        {{"-o", "", "app"}, {.output_pattern = "", .input = "app"}},
        {{"-s", "12", "-s", "0x0e", "-s", "12", "app"}, {.sections = {12, 14, 12}, .input = "app"}},
        {{"-x", "a", "-xb", "-x", "*.map", "app"}, {.exclude = {"a", "b", "*.map"}, .input = "app"}},
        // Operands after the input are patterns, even when they look like options.
        {{"app", "*.js", "lib/*"}, {.select = {"*.js", "lib/*"}, .input = "app"}},
        {{"app", "-l"}, {.select = {"-l"}, .input = "app"}},
        {{"app", "-h", "-x", "y"}, {.select = {"-h", "-x", "y"}, .input = "app"}},
        {{"-x", "a", "app", "-x", "b"}, {.exclude = {"a"}, .select = {"-x", "b"}, .input = "app"}},
        // "--" ends the options and is dropped.
        {{"--", "-app"}, {.input = "-app"}},
        {{"-l", "--", "-app", "--"}, {.list = true, .select = {"--"}, .input = "-app"}},
        {{"-o", "--", "app"}, {.output_pattern = "--", .input = "app"}},
        // A lone hyphen is an ordinary operand.
        {{"-"}, {.input = "-"}},
        {{"-", "-"}, {.select = {"-"}, .input = "-"}},
        // With -t every operand is a pattern and there is no input operand.
        {{"-t"}, {.self_test = true}},
        {{"-t", "-l", "a", "b"}, {.list = true, .self_test = true, .select = {"a", "b"}}},
        {{"-t", "-x", "KOI8-U/*", "*.txt", "-x", "z"},
         {.self_test = true, .exclude = {"KOI8-U/*"}, .select = {"*.txt", "-x", "z"}}},
        {{"-tv", "--", "-v"}, {.verbosity = 1, .self_test = true, .select = {"-v"}}},
    };
    for (const auto& c : cases) {
        arguments args(c.argv);
        const parse_result result = parse(args);
        std::string shown;
        // Brackets keep word limits and empty words visible in a failure: "-o", "", "app" is shown
        // as [-o][][app].
        for (const auto& word : c.argv) shown += "[" + word + "]";
        // The message is evaluated only when the check fails, which is when error holds a value.
        ASSERT_TRUE(result.settings.has_value()) << shown << ": " << result.error->message;
        const run_settings& s = *result.settings;
        const expected_settings& e = c.expected;
        EXPECT_EQ(s.force, e.force) << shown;
        EXPECT_EQ(s.list, e.list) << shown;
        EXPECT_EQ(s.verbosity, e.verbosity) << shown;
        EXPECT_EQ(std::string(s.output_pattern), e.output_pattern) << shown;
        EXPECT_EQ(s.self_test, e.self_test) << shown;
        EXPECT_EQ(s.section_numbers, e.sections) << shown;
        EXPECT_EQ(strings(s.exclude_patterns), e.exclude) << shown;
        EXPECT_EQ(strings(s.select_patterns), e.select) << shown;
        EXPECT_EQ(s.input_path, e.input) << shown;
        EXPECT_EQ(s.program_path, args.pointers[0]) << shown;
        EXPECT_EQ(result.stderr_text, "") << shown;
    }
}

TEST(ParseCommandLine, PatternsPointIntoTheArgumentVector) {
    // With the program name at 0, "dir" is word 2, "ex" word 4 and "sel" word 6.
    arguments args({"-o", "dir", "-x", "ex", "app", "sel"});
    const parse_result result = parse(args);
    ASSERT_TRUE(result.settings.has_value());
    EXPECT_EQ(result.settings->output_pattern, args.pointers[2]);
    // The patterns are C strings, and EXPECT_EQ compares those by address, so a copy with the same
    // text would fail here.
    EXPECT_EQ(result.settings->exclude_patterns.at(0), args.pointers[4]);
    EXPECT_EQ(result.settings->select_patterns.at(0), args.pointers[6]);
}

TEST(ParseCommandLine, UsageEndings) {
    const std::string usage(ombrix::usage_text);
    // Arguments are handled from left to right, and the first that ends parsing decides the
    // outcome: "-l", "-h", "-q" stops at -h with status 0 and never reaches the bad -q, while
    // "-q", "-h" ends with 64. A missing operand is also 64, but the option parser prints nothing
    // for it.
    const struct {
        std::vector<std::string> argv;
        int status;
        bool parser_message;  // the option parser explains a bad option itself
    } cases[] = {
        {{}, 64, false},
        {{"-l"}, 64, false},
        {{"-v", "--"}, 64, false},
        {{"-q", "app"}, 64, true},
        {{"-o"}, 64, true},
        {{"-x"}, 64, true},
        {{"-s"}, 64, true},
        {{"-h"}, 0, false},
        {{"-h", "missing-file"}, 0, false},
        {{"-l", "-h", "-q"}, 0, false},
        {{"-lh"}, 0, false},
        {{"-t", "-h"}, 0, false},
        {{"-q", "-h"}, 64, true},
    };
    for (const auto& c : cases) {
        arguments args(c.argv);
        const parse_result result = parse(args);
        std::string shown;
        for (const auto& word : c.argv) shown += "[" + word + "]";
        // Only the presence of a message is compared; its wording belongs to the option parser.
        EXPECT_EQ(!result.stderr_text.empty(), c.parser_message) << shown << ": " << result.stderr_text;
        if (c.status == 0) {
            // -h is no error: parsing stops there and says so.
            ASSERT_TRUE(result.settings.has_value()) << shown;
            EXPECT_TRUE(result.settings->help) << shown;
            continue;
        }
        ASSERT_TRUE(result.error.has_value()) << shown;
        EXPECT_EQ(result.error->status, c.status) << shown;
        // The usage flag tells this ending from other errors with status 64, such as a bad section
        // number.
        EXPECT_TRUE(result.error->usage) << shown;
        EXPECT_EQ(result.error->message, usage) << shown;
    }
}

TEST(ParseCommandLine, BadSectionNumberEndsParsingAtOnce) {
    // The first list has -h after the bad number: had parsing gone on, the result would be help
    // and not an error.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"-s", "bad", "-h"}, std::vector<std::string>{"-s", "bad", "app"}}) {
        arguments args(argv);
        const parse_result result = parse(args);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->status, 64);
        EXPECT_FALSE(result.error->usage);
        EXPECT_EQ(result.error->message, "-s: not a section number: bad");
    }
}

TEST(ParseCommandLine, ParsesAgainAfterAnEarlierParse) {
    // The option parser keeps state between calls; a second parse starts afresh.
    arguments first({"-v", "a", "b"});
    // This parse stops at "a", index 2. Were the second to resume there, it would miss "-l" at
    // index 1 and list would stay false. The verbosity of 1 below shows that counts do not carry
    // over either.
    ASSERT_TRUE(parse(first).settings.has_value());
    arguments second({"-l", "-v", "c"});
    const parse_result result = parse(second);
    ASSERT_TRUE(result.settings.has_value());
    EXPECT_TRUE(result.settings->list);
    EXPECT_EQ(result.settings->verbosity, 1);
    EXPECT_EQ(result.settings->input_path, "c");
    EXPECT_TRUE(result.settings->select_patterns.empty());
}

TEST(UsageText, ExactText) {
    // The three lines have 79, 77 and 17 characters, newlines included.
    EXPECT_EQ(ombrix::usage_text.size(), 173u);
    EXPECT_EQ(ombrix::usage_text,
              "usage: ombrix [-flv] [-o pattern] [-s section] [-x pattern] file [pattern ...]\n"
              "       ombrix -t [-flv] [-o pattern] [-s section] [-x pattern] [pattern ...]\n"
              "       ombrix -h\n");
}

TEST(ParseSectionNumber, AcceptedForms) {
    // The prefix picks the base: 0x is hexadecimal and a leading 0 octal, so "014" is 8 + 4 = 12.
    // Leading white space and one sign are accepted. A minus wraps modulo 2^64, so "-12" becomes
    // UINT64_MAX - 11 and "-18446744073709551615" becomes 1. 4294967296 is 2^32, which a 32-bit
    // result could not hold.
    const struct {
        const char* text;
        uint64_t number;
    } cases[] = {
        {"12", 12},
        {"0x0c", 12},
        {"0X0C", 12},
        {"014", 12},
        {" 12", 12},
        {"\t\n\v\f\r 12", 12},
        {"+12", 12},
        {"0", 0},
        {"00", 0},
        {"0x0", 0},
        {"-0", 0},
        {"-1", UINT64_MAX},
        {"-12", UINT64_MAX - 11},
        {"18446744073709551615", UINT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
        {"-18446744073709551615", 1},
        {"4294967296", 0x100000000ULL},
    };
    for (const auto& c : cases) {
        // Declared outside the try block so that the comparison after it can use the value; a
        // refused form is reported and skipped, and the remaining ones are still tried.
        std::optional<uint64_t> number;
        try {
            number = ombrix::parse_section_number(c.text);
        } catch (const ombrix::fatal_error& error) {
            ADD_FAILURE() << '"' << c.text << "\": " << error.message;
            continue;
        }
        EXPECT_EQ(number, c.number) << '"' << c.text << '"';
    }
}

TEST(ParseSectionNumber, RefusedForms) {
    // White space may come before the number but not after it, so "12 " and "12\n" are refused.
    // "08" is octal with a digit octal lacks, and "0x" has no digits after its prefix.
    // 18446744073709551616 is 2^64, one too many; a minus in front does not make it wrap into
    // range.
    for (const char* text : {"12abc", "", "12 ", " ", "abc", "0x", "08", "1.5", "--1", "+-1", "0x0cg", "12\n",
                             "18446744073709551616", "-18446744073709551616", "0x10000000000000000",
                             "99999999999999999999999"}) {
        try {
            // Returning at all is the failure here, since a refused form must throw.
            const uint64_t number = ombrix::parse_section_number(text);
            ADD_FAILURE() << '"' << text << "\" taken as " << number;
        } catch (const ombrix::fatal_error& error) {
            EXPECT_EQ(error.status, 64) << '"' << text << '"';
            // The message repeats the argument unchanged, so for the empty text it ends after the
            // colon and space.
            EXPECT_EQ(error.message, std::string("-s: not a section number: ") + text);
            EXPECT_FALSE(error.usage);
        }
    }
}

}  // namespace
