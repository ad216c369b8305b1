// SPDX-License-Identifier: BSD-2-Clause
// Selection and exclusion patterns against normalized module names.
#include "output/selection.hpp"


#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ombrix::pattern_matches_name;
using ombrix::select_module;
using ombrix::selection;

// Each row is one pattern, one name and the expected answer. A pattern has to cover the whole name
// or a tail of it that begins just after a "/". For "a/b/c" the candidates are "a/b/c", "b/c" and
// "c", so "b/c" matches while "a/b" and "b" do not. An empty pattern does not match "a.txt", but
// "*" matches even an empty name.
TEST(PatternMatchesName, WholeNameOrTrailingComponents) {
    const struct {
        // The compiler takes one level of backslashes away: "a\\*b" reaches the matcher as the
        // four characters a\*b, which match a literal star only.
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.txt", "tests/US-ASCII/a.txt", true},
        {"tests/US-ASCII/a.txt", "tests/US-ASCII/a.txt", true},
        {"US-ASCII/a.txt", "tests/US-ASCII/a.txt", true},
        {"a.txt", "tests/US-ASCII/a.txt", true},
        {"*/a.txt", "tests/US-ASCII/a.txt", true},
        {"?.txt", "tests/US-ASCII/a.txt", true},
        {"[a-c].txt", "tests/US-ASCII/b.txt", true},
        // A leading or middle part alone never matches.
        {"tests", "tests/US-ASCII/a.txt", false},
        {"tests/US-ASCII", "tests/US-ASCII/a.txt", false},
        {"US-ASCII", "tests/US-ASCII/a.txt", false},
        {"b", "a/b/c", false},
        {"a/b", "a/b/c", false},
        {"b/c", "a/b/c", true},
        // Trailing text that does not start at a component is no match.
        {"S-ASCII/a.txt", "tests/US-ASCII/a.txt", false},
        {"txt", "tests/US-ASCII/a.txt", false},
        // "*", "?" and brackets cross "/".
        {"tests/*", "tests/US-ASCII/a.txt", true},
        {"tests?US-ASCII?a.txt", "tests/US-ASCII/a.txt", true},
        {"tests[/]US-ASCII/a.txt", "tests/US-ASCII/a.txt", true},
        {"t*t", "tests/US-ASCII/a.txt", true},
        // A leading dot is not special.
        {"*", ".hidden", true},
        {"*rc", "home/.bashrc", true},
        {"?bashrc", ".bashrc", true},
        // Case matters.
        {"A.TXT", "tests/a.txt", false},
        // A backslash quotes the next character.
        {"a\\*b", "a*b", true},
        {"a\\*b", "axb", false},
        {"a\\*b", "dir/a*b", true},
        {"a*b", "axb", true},
        {"a\\?", "a?", true},
        {"a\\?", "ab", false},
        {"", "a.txt", false},
        {"*", "", true},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message
        // names the row, which the shared source line cannot do.
        EXPECT_EQ(pattern_matches_name(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << '"';
    }
}

// An empty select list lets every name through, and an empty exclude list drops none. Selection is
// decided first: "a.txt" with select "*.js" and exclude "*.txt" gives not_selected, although the
// exclusion matches too.
TEST(SelectModule, SelectionThenExclusion) {
    const struct {
        std::vector<const char*> select;
        std::vector<const char*> exclude;
        const char* name;
        selection expected;
    } cases[] = {
        {{}, {}, "anything/at/all", selection::handled},
        {{}, {}, "", selection::handled},
        {{"*.js"}, {}, "app.js", selection::handled},
        {{"*.js"}, {}, "a.txt", selection::not_selected},
        {{"*.js"}, {"x.min.js"}, "app.js", selection::handled},
        {{"*.js"}, {"x.min.js"}, "lib/x.min.js", selection::excluded},
        {{}, {"*.txt"}, "a.txt", selection::excluded},
        {{}, {"*.txt"}, "a.js", selection::handled},
        // Any one of several patterns is enough.
        {{"x", "*.md", "y"}, {}, "doc/readme.md", selection::handled},
        {{"*.js"}, {"nothing", "lib/*"}, "lib/x.js", selection::excluded},
        // Not selected wins over excluded.
        {{"*.js"}, {"*.txt"}, "a.txt", selection::not_selected},
        {{"*.txt"}, {"*.txt"}, "a.txt", selection::excluded},
        // Exclusion also matches trailing components.
        {{}, {"KOI8-U/*"}, "tests/KOI8-U/vecher.txt", selection::excluded},
        {{}, {"tests"}, "tests/KOI8-U/vecher.txt", selection::handled},
    };
    for (const auto& c : cases) {
        // Selection comes first, exclusion second. Both lists have the same type, so swapping them
        // would still compile and only the expected results would show it.
        const ombrix::selection_patterns patterns{c.select, c.exclude};
        EXPECT_EQ(select_module(patterns, c.name), c.expected) << "name \"" << c.name << '"';
        // The yes-or-no form must agree with the three-way result: true for handled, false for
        // both not_selected and excluded.
        EXPECT_EQ(ombrix::module_is_selected(patterns, c.name), c.expected == selection::handled)
            << "name \"" << c.name << '"';
    }
}

}  // namespace
