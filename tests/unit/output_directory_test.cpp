// SPDX-License-Identifier: BSD-2-Clause
// Creating the output directory and its missing parents.
#include "output/output_directory.hpp"

#include "base/diagnostics.hpp"
#include "support/process.hpp"
#include "support/scratch_test.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using ombrix::make_directory_chain;

class Directories : public ombrix::testing::scratch_test {};

TEST_F(Directories, ChainCreatesEveryPrefix) {
    EXPECT_TRUE(make_directory_chain(at("a/b/c")));
    EXPECT_TRUE(is_real_directory("a"));
    EXPECT_TRUE(is_real_directory("a/b"));
    EXPECT_TRUE(is_real_directory("a/b/c"));

    // Existing prefixes, a trailing slash and doubled slashes are all
    // accepted; the result tells whether the last directory was made now.
    make_directory_chain(at("a/b/d/"));
    EXPECT_TRUE(is_real_directory("a/b/d"));
    EXPECT_TRUE(make_directory_chain(at("a//e")));
    EXPECT_TRUE(is_real_directory("a/e"));
    EXPECT_FALSE(make_directory_chain(at("a/b/c")));
    EXPECT_FALSE(make_directory_chain(at("a/b/c/")));
    EXPECT_FALSE(make_directory_chain(at("a/b/c/.")));
}

TEST_F(Directories, ChainWithATrailingSlashReportsADirectoryMadeNow) {
    // The pattern "out/" names a directory that did not exist before.
    EXPECT_TRUE(make_directory_chain(at("fresh/")));
    EXPECT_TRUE(is_real_directory("fresh"));
    EXPECT_FALSE(make_directory_chain(at("fresh/")));
}

TEST_F(Directories, ChainAcceptsAnExistingEntryOfAnyType) {
    make_file("file");
    fs::create_symlink("nowhere", at("dangling"));
    EXPECT_FALSE(make_directory_chain(at("file")));
    EXPECT_FALSE(make_directory_chain(at("dangling")));
    EXPECT_TRUE(fs::is_regular_file(at("file")));
    EXPECT_TRUE(fs::is_symlink(at("dangling")));
}

TEST_F(Directories, ChainBelowAFileFails) {
    make_file("file");
    fs::create_symlink("file", at("to-file"));
    // Where making each prefix by path fails first; nothing is made.
    const struct {
        const char* path;
        const char* failing;
    } cases[] = {
        {"file/x/y", "file/x"},
        {"file/../x", "file/.."},
        {"file//./x", "file//."},
        {"to-file/x", "to-file/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto error = fatal_of([&] { make_directory_chain(at(c.path)); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->status, 73);
        EXPECT_EQ(error->message, "mkdir: " + at(c.failing) + ": Not a directory");
        EXPECT_FALSE(fs::exists(at("x")));
    }
}

TEST_F(Directories, ChainWithRelativePath) {
    // Relative prefixes are split the same way; run inside the temporary directory.
    struct back_to {
        fs::path previous = fs::current_path();
        ~back_to() { fs::current_path(previous); }
    } restore;
    fs::current_path(root);
    make_directory_chain("r/s");
    EXPECT_TRUE(is_real_directory("r/s"));
}

}  // namespace
