// SPDX-License-Identifier: BSD-2-Clause
// Stored module names to relative names: prefixes, separators, drive letters.
#include "output/module_name.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace {

using ombrix::normalize_module_name;
using ombrix::stored_name;

struct name_case {
    std::string_view stored;
    std::string_view normalized;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << '"' << c.stored << '"'; }

class NormalizeModuleName : public testing::TestWithParam<name_case> {};

TEST_P(NormalizeModuleName, GivesTheRelativeName) {
    EXPECT_EQ(normalize_module_name(GetParam().stored), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeModuleName,
    testing::Values(
        // The two virtual-filesystem prefixes.
        name_case{"/$bunfs/root/src/index.js", "root/src/index.js"},
        name_case{"B:\\~BUN\\root\\app.js", "root/app.js"},
        // Prefixes are exact and case-sensitive.
        name_case{"/$BUNFS/a", "$BUNFS/a"},
        name_case{"/$bunfsx/a", "$bunfsx/a"},
        name_case{"/$bunfs", "$bunfs"},
        name_case{"$bunfs/x", "$bunfs/x"},
        // Written with forward slashes, the Windows prefix is not one; only
        // its drive letter goes.
        name_case{"B:/~BUN/root/app.js", "~BUN/root/app.js"},
        name_case{"b:\\~bun\\x", "~bun/x"},
        // Only one prefix is dropped, then the separators after it.
        name_case{"/$bunfs//$bunfs/x", "$bunfs/x"},
        name_case{"B:\\~BUN\\/$bunfs/x", "$bunfs/x"},
        name_case{"/$bunfs/B:\\~BUN\\x", "~BUN/x"},
        // Leading separators of either kind.
        name_case{"//srv/share/a.txt", "srv/share/a.txt"},
        name_case{"\\\\/x", "x"},
        name_case{"/", ""},
        // Drive letters: once, any letter, whatever follows.
        name_case{"C:\\Users\\a\\b.js", "Users/a/b.js"},
        name_case{"C:\\\\\\Users\\a\\b.js", "Users/a/b.js"},
        name_case{"c:/x", "x"},
        name_case{"/$bunfs/C:/x.js", "x.js"},
        name_case{"C:D:x", "D:x"},
        name_case{"/$bunfs/a:b.txt", "b.txt"},
        name_case{"C:", ""},
        name_case{"z:/", ""},
        name_case{"A:x", "x"},
        name_case{"Z:\\~BUN\\x", "~BUN/x"},
        // Characters next to the letters in ASCII are not letters.
        name_case{"@:x", "@:x"},
        name_case{"[:x", "[:x"},
        name_case{"`:x", "`:x"},
        name_case{"{:x", "{:x"},
        name_case{"1:x", "1:x"},
        name_case{":x", ":x"},
        // A colon later in the name is no drive letter.
        name_case{"ab:c", "ab:c"},
        // Backslashes inside become slashes; dots stay for the join to resolve.
        name_case{"/$bunfs/a\\b\\c.txt", "a/b/c.txt"},
        name_case{"/$bunfs/../x", "../x"},
        name_case{"/$bunfs/a/./b//c", "a/./b//c"},
        name_case{"/$bunfs/", ""},
        name_case{"", ""}));

// Bun before 1.0.22 named its root "compiled://": a prefix only in the
// bundles of the layouts it wrote, and then the same rules follow.
TEST(NormalizeModuleName, CompiledRootOfOlderBundles) {
    const struct {
        std::string_view stored;
        std::string_view older;
        std::string_view today;
    } cases[] = {
        {"compiled://root/app.js", "root/app.js", "compiled://root/app.js"},
        {"compiled://root/./app.js", "root/./app.js", "compiled://root/./app.js"},
        {"compiled:///x", "x", "compiled:///x"},
        {"compiled://C:\\x", "x", "compiled://C:/x"},
        {"compiled:/root/x", "compiled:/root/x", "compiled:/root/x"},
        {"Compiled://x", "Compiled://x", "Compiled://x"},
        {"/$bunfs/compiled://x", "compiled://x", "compiled://x"},
        {"/$bunfs/root/x", "root/x", "root/x"},
        {"B:\\~BUN\\root\\x", "root/x", "root/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_module_name(c.stored, true), c.older) << c.stored;
        EXPECT_EQ(normalize_module_name(c.stored, false), c.today) << c.stored;
    }
}

TEST(StoredName, EndsAtTheFirstZeroByteOrTheLength) {
    const struct {
        std::string_view bytes;
        std::string_view expected;
    } cases[] = {
        {std::string_view("abc", 3), "abc"},
        {std::string_view("a\0b", 3), "a"},
        {std::string_view("\0abc", 4), ""},
        {std::string_view("ab\0", 3), "ab"},
        {std::string_view("", 0), ""},
    };
    for (const auto& c : cases) {
        const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                   c.bytes.size());
        EXPECT_EQ(stored_name(bytes), c.expected) << "input of " << c.bytes.size() << " bytes";
    }
}

TEST(StoredName, NeverReadsPastTheLength) {
    // The byte after the pointer's length is no part of the name.
    const std::string storage = "/$bunfs/a.txtMORE";
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(storage.data()), 13);
    EXPECT_EQ(stored_name(bytes), "/$bunfs/a.txt");
    EXPECT_EQ(normalize_module_name(stored_name(bytes)), "a.txt");
}

TEST(StoredName, ZeroByteHidesAClimbAfterIt) {
    const std::string storage("/$bunfs/a\0/../../x", 18);
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(storage.data()),
                                               storage.size());
    EXPECT_EQ(normalize_module_name(stored_name(bytes)), "a");
}

}  // namespace
