// SPDX-License-Identifier: BSD-2-Clause
// The directories below the output directory, reached one component at a
// time from open descriptors.
#include "output/output_tree.hpp"

#include "base/diagnostics.hpp"
#include "output/directories.hpp"
#include "support/planted_entries.hpp"
#include "support/process.hpp"
#include "support/scratch_test.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ombrix::make_directory_chain;
using ombrix::output_parent;
using ombrix::output_tree;

class OutputTree : public ombrix::testing::scratch_test {
protected:
    // Creates the file the way the writer would, from the parent's descriptor.
    static void create(const output_parent& parent) {
        const int fd = ::openat(parent.fd, std::string(parent.leaf).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0) << parent.leaf;
        ::close(fd);
    }
};

TEST_F(OutputTree, MakesTheParentsBelowTheOutputDirectory) {
    make_directory_chain({}, at("out"));
    const mode_t previous = ::umask(027);
    output_tree tree = ombrix::open_output_tree({}, at("out"));
    create(make_parent_directories(tree, at("out/a/b/c.txt")));
    // Siblings in the same and in new directories, and back out again.
    create(make_parent_directories(tree, at("out/a/b/two.txt")));
    create(make_parent_directories(tree, at("out/a/c/three.txt")));
    create(make_parent_directories(tree, at("out/a/b/d/e/four.txt")));
    create(make_parent_directories(tree, at("out/top.txt")));
    ::umask(previous);
    for (const char* file : {"out/a/b/c.txt", "out/a/b/two.txt", "out/a/c/three.txt", "out/a/b/d/e/four.txt",
                             "out/top.txt"}) {
        EXPECT_TRUE(fs::is_regular_file(at(file))) << file;
    }
    struct stat status {};
    ASSERT_EQ(::stat(at("out/a/b/d").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);

    // An output directory written with a trailing slash; a link there is followed.
    fs::create_directory_symlink("out", at("link"));
    output_tree slashed = ombrix::open_output_tree({}, at("link") + "/");
    create(make_parent_directories(slashed, at("link") + "/x/y.txt"));
    EXPECT_TRUE(fs::is_regular_file(at("out/x/y.txt")));
}

TEST_F(OutputTree, EntriesThatAreNotRealDirectoriesAreRefused) {
    make_directory_chain({}, at("out/deep/er"));
    make_directory_chain({}, at("elsewhere"));
    make_file("out/file");
    make_file("out/deep/er/file");
    fs::create_directory_symlink("../elsewhere", at("out/link"));
    fs::create_symlink("nowhere", at("out/dangling"));

    const struct {
        std::string module_path;
        std::string refused;
    } cases[] = {
        {"file/x.txt", "file"},
        {"file/x/y.txt", "file"},
        {"link/x.txt", "link"},  // a link, even to a directory
        {"dangling/x.txt", "dangling"},
        {"deep/er/file/z/x.txt", "deep/er/file"},
    };
    for (const auto& c : cases) {
        output_tree tree = ombrix::open_output_tree({}, at("out"));
        const auto error = fatal_of([&] { (void)make_parent_directories(tree, at("out/" + c.module_path)); });
        ASSERT_TRUE(error.has_value()) << c.module_path;
        EXPECT_EQ(error->status, 73) << c.module_path;
        EXPECT_EQ(error->message, at("out/" + c.refused) + ": not a directory") << c.module_path;
    }
    EXPECT_TRUE(fs::is_empty(at("elsewhere")));
    EXPECT_FALSE(fs::exists(at("out/file/x")));
}

TEST_F(OutputTree, AnOutputDirectoryThatCannotBeOpenedFailsAtTheFirstModule) {
    // As creating by path would: "mkdir" for the first directory, or the file.
    make_file("file");
    const struct {
        std::string directory;
        std::string module_path;
        std::string message;
    } cases[] = {
        {"missing", "a/b.txt", "mkdir: " + at("missing/a") + ": No such file or directory"},
        {"missing", "b.txt", at("missing/b.txt") + ": No such file or directory"},
        {"file", "a/b/c.txt", "mkdir: " + at("file/a") + ": Not a directory"},
        {"file", "c.txt", at("file/c.txt") + ": Not a directory"},
    };
    for (const auto& c : cases) {
        output_tree tree = ombrix::open_output_tree({}, at(c.directory));
        const auto error =
            fatal_of([&] { (void)make_parent_directories(tree, at(c.directory + "/" + c.module_path)); });
        ASSERT_TRUE(error.has_value()) << c.message;
        EXPECT_EQ(error->status, 73);
        EXPECT_EQ(error->message, c.message);
        EXPECT_FALSE(ombrix::target_exists(tree, at(c.directory + "/" + c.module_path)));
    }
}

TEST_F(OutputTree, ADirectorySwappedForALinkDuringTheRunIsNeverFollowed) {
    make_directory_chain({}, at("out"));
    make_directory_chain({}, at("elsewhere"));
    output_tree tree = ombrix::open_output_tree({}, at("out"));
    create(make_parent_directories(tree, at("out/a/b/one.txt")));

    // The open directories stay the ones this run reached: the next module in
    // them lands beside the first, wherever that has been moved.
    fs::rename(at("out/a"), at("out/moved"));
    fs::create_directory_symlink("../elsewhere", at("out/a"));
    create(make_parent_directories(tree, at("out/a/b/two.txt")));
    EXPECT_TRUE(fs::is_regular_file(at("out/moved/b/two.txt")));

    // A path walked afresh meets the link and stops there.
    output_tree fresh = ombrix::open_output_tree({}, at("out"));
    const auto error = fatal_of([&] { (void)make_parent_directories(fresh, at("out/a/c/three.txt")); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, at("out/a") + ": not a directory");
    EXPECT_TRUE(fs::is_empty(at("elsewhere")));
}

TEST_F(OutputTree, DeepChainsBeyondTheOpenLevelsAndBackUp) {
    // Only the most recent directories stay open; a parent forgotten is walked
    // to again from the nearest one still open, or from the output directory;
    // every file still lands where its path says.
    make_directory_chain({}, at("out"));
    output_tree tree = ombrix::open_output_tree({}, at("out"));
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "d" + std::to_string(i) + "/";
    create(make_parent_directories(tree, at("out/" + deep + "bottom")));
    std::string middle;
    for (int i = 0; i < 60; ++i) middle += "d" + std::to_string(i) + "/";
    create(make_parent_directories(tree, at("out/" + middle + "middle")));
    create(make_parent_directories(tree, at("out/" + middle + "side/file")));
    create(make_parent_directories(tree, at("out/" + deep + "bottom2")));
    for (const std::string& file :
         {deep + "bottom", middle + "middle", middle + "side/file", deep + "bottom2"}) {
        EXPECT_TRUE(fs::is_regular_file(at("out/" + file))) << file;
    }
}

TEST_F(OutputTree, TargetExistsFollowsLinksAndCountsFailuresAsAbsent) {
    make_directory_chain({}, at("out/sub"));
    make_file("out/sub/file");
    make_file("out/plain");
    fs::create_symlink("sub/file", at("out/link"));
    fs::create_symlink("nowhere", at("out/dangling"));
    output_tree tree = ombrix::open_output_tree({}, at("out"));
    const struct {
        const char* path;
        bool exists;
    } cases[] = {
        {"sub/file", true}, {"sub", true},         {"link", true},  {"dangling", false},
        {"missing", false}, {"plain/below", false}, {"no/such", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ombrix::target_exists(tree, at("out/") + c.path), c.exists) << c.path;

    // A path longer than one lookup allows is tested a directory at a time.
    std::string relative;
    while (relative.size() < 5000) relative += "component-of-a-long-path/";
    ombrix::output_tree walking = ombrix::open_output_tree({}, at("out"));
    create(make_parent_directories(walking, at("out/" + relative + "f")));
    EXPECT_TRUE(ombrix::target_exists(walking, at("out/" + relative + "f")));
    EXPECT_FALSE(ombrix::target_exists(walking, at("out/" + relative + "g")));
    ombrix::testing::remove_tree(at("out/component-of-a-long-path"));
}

}  // namespace
