// SPDX-License-Identifier: BSD-2-Clause
// Joining the output directory and a normalized name, never above the directory.
#include "output/output_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using ombrix::join_output_path;

struct join_case {
    std::string_view directory;
    std::string_view name;
    std::optional<std::string_view> joined;  // nullopt: unsafe
};

void PrintTo(const join_case& c, std::ostream* os) {
    *os << "directory \"" << c.directory << "\", name \"" << c.name << '"';
}

class JoinOutputPath : public testing::TestWithParam<join_case> {};

TEST_P(JoinOutputPath, JoinsOrRefuses) {
    const join_case& c = GetParam();
    const std::optional<ombrix::output_path> joined = join_output_path(c.directory, c.name);
    if (c.joined) {
        ASSERT_TRUE(joined.has_value());
        EXPECT_EQ(joined->text, *c.joined);
        // The part below the directory is the joined path less the directory
        // and one separator, if the directory has none at its end.
        EXPECT_EQ(joined->text.substr(0, joined->relative_start).find_first_not_of('/', c.directory.size()), std::string::npos);
        EXPECT_FALSE(joined->relative().starts_with('/'));
    } else {
        EXPECT_FALSE(joined.has_value()) << "joined as \"" << joined->text << '"';
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, JoinOutputPath,
    testing::Values(join_case{".", "root/src/index.js", "./root/src/index.js"},
                    join_case{"out/", "a.txt", "out/a.txt"},
                    join_case{"out", "a.txt", "out/a.txt"},
                    // The empty directory stands for "/".
                    join_case{"", "a.txt", "/a.txt"},
                    join_case{"", "a/b.txt", "/a/b.txt"},
                    join_case{"/", "a", "/a"},
                    join_case{"..", "a", "../a"},
                    // The directory text itself is kept as given.
                    join_case{"out//", "a", "out//a"},
                    join_case{"a/./", "x", "a/./x"},
                    join_case{"a/../b", "x", "a/../b/x"}));

INSTANTIATE_TEST_SUITE_P(
    Resolution, JoinOutputPath,
    testing::Values(join_case{".", "a/./b//c", "./a/b/c"},
                    join_case{".", "a/../b", "./b"},
                    join_case{".", "a/b/../../c", "./c"},
                    join_case{".", "./a", "./a"},
                    join_case{".", "a/", "./a"},
                    join_case{".", "a//", "./a"},
                    join_case{".", "a/b/..", "./a"},
                    join_case{".", "a/b/../c/./d", "./a/c/d"},
                    // Pieces that merely begin with dots are ordinary names.
                    join_case{".", ".x", "./.x"},
                    join_case{".", "..x/...", "./..x/..."},
                    join_case{".", "a/.../b", "./a/.../b"},
                    join_case{".", "x..", "./x.."},
                    join_case{".", ". /a", "./. /a"}));

INSTANTIATE_TEST_SUITE_P(
    Unsafe, JoinOutputPath,
    testing::Values(join_case{".", "a/..", std::nullopt},
                    join_case{".", ".", std::nullopt},
                    join_case{".", "", std::nullopt},
                    join_case{".", "/", std::nullopt},
                    join_case{".", "//./", std::nullopt},
                    join_case{".", "..", std::nullopt},
                    join_case{".", "../x", std::nullopt},
                    join_case{".", "a/../../b", std::nullopt},
                    // A climb is unsafe even when later pieces would come back down.
                    join_case{".", "../a/b/c", std::nullopt},
                    join_case{"out", "a/../../out/b", std::nullopt},
                    join_case{"", "..", std::nullopt}));

}  // namespace
