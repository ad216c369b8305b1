// SPDX-License-Identifier: BSD-2-Clause
// The directories below the output directory, reached one component at a
// time from open descriptors.
#include "output/output_tree.hpp"
#include "output/existing_target.hpp"

#include "base/diagnostics.hpp"
#include "output/output_directory.hpp"
#include "support/planted_entries.hpp"
#include "support/process.hpp"
#include "support/scratch_test.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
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
    // A joined path below the output directory, as the passes hand it over.
    static ombrix::output_path joined(const output_tree& tree, const std::string& text) {
        return {text, ombrix::relative_start_of(tree.directory)};
    }
    // Creates the file the way the writer would, from the parent's descriptor.
    static void create(const output_parent& parent) {
        const int fd = ::openat(parent.fd, std::string(parent.file_name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0) << parent.file_name;
        ::close(fd);
    }
};

TEST_F(OutputTree, MakesTheParentsBelowTheOutputDirectory) {
    make_directory_chain(at("out"));
    const mode_t previous = ::umask(027);
    output_tree tree = ombrix::open_output_tree(at("out"));
    create(make_parent_directories(tree, joined(tree, at("out/a/b/c.txt"))));
    // Siblings in the same and in new directories, and back out again.
    create(make_parent_directories(tree, joined(tree, at("out/a/b/two.txt"))));
    create(make_parent_directories(tree, joined(tree, at("out/a/c/three.txt"))));
    create(make_parent_directories(tree, joined(tree, at("out/a/b/d/e/four.txt"))));
    create(make_parent_directories(tree, joined(tree, at("out/top.txt"))));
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
    output_tree slashed = ombrix::open_output_tree(at("link") + "/");
    create(make_parent_directories(slashed, joined(slashed, at("link") + "/x/y.txt")));
    EXPECT_TRUE(fs::is_regular_file(at("out/x/y.txt")));
}

TEST_F(OutputTree, EntriesThatAreNotRealDirectoriesAreRefused) {
    make_directory_chain(at("out/deep/er"));
    make_directory_chain(at("elsewhere"));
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
        output_tree tree = ombrix::open_output_tree(at("out"));
        const auto error = fatal_of([&] { (void)make_parent_directories(tree, joined(tree, at("out/" + c.module_path))); });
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
        output_tree tree = ombrix::open_output_tree(at(c.directory));
        const auto error =
            fatal_of([&] { (void)make_parent_directories(tree, joined(tree, at(c.directory + "/" + c.module_path))); });
        ASSERT_TRUE(error.has_value()) << c.message;
        EXPECT_EQ(error->status, 73);
        EXPECT_EQ(error->message, c.message);
        EXPECT_FALSE(ombrix::target_exists(tree, joined(tree, at(c.directory + "/" + c.module_path))));
    }
}

TEST_F(OutputTree, ADirectorySwappedForALinkDuringTheRunIsNeverFollowed) {
    make_directory_chain(at("out"));
    make_directory_chain(at("elsewhere"));
    output_tree tree = ombrix::open_output_tree(at("out"));
    create(make_parent_directories(tree, joined(tree, at("out/a/b/one.txt"))));

    // The open directories stay the ones this run reached: the next module in
    // them lands beside the first, wherever that has been moved.
    fs::rename(at("out/a"), at("out/moved"));
    fs::create_directory_symlink("../elsewhere", at("out/a"));
    create(make_parent_directories(tree, joined(tree, at("out/a/b/two.txt"))));
    EXPECT_TRUE(fs::is_regular_file(at("out/moved/b/two.txt")));

    // A path walked afresh meets the link and stops there.
    output_tree fresh = ombrix::open_output_tree(at("out"));
    const auto error = fatal_of([&] { (void)make_parent_directories(fresh, joined(fresh, at("out/a/c/three.txt"))); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, at("out/a") + ": not a directory");
    EXPECT_TRUE(fs::is_empty(at("elsewhere")));
}

TEST_F(OutputTree, TargetExistsFollowsLinksAndCountsFailuresAsAbsent) {
    make_directory_chain(at("out/sub"));
    make_file("out/sub/file");
    make_file("out/plain");
    fs::create_symlink("sub/file", at("out/link"));
    fs::create_symlink("nowhere", at("out/dangling"));
    output_tree tree = ombrix::open_output_tree(at("out"));
    const struct {
        const char* path;
        bool exists;
    } cases[] = {
        {"sub/file", true}, {"sub", true},         {"link", true},  {"dangling", false},
        {"missing", false}, {"plain/below", false}, {"no/such", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ombrix::target_exists(tree, joined(tree, at("out/") + c.path)), c.exists) << c.path;

    // As access(2) on the joined path: one of PATH_MAX bytes or more cannot be
    // looked up, so it counts as absent even where it exists.
    std::string directory = at("out/long");
    while (directory.size() + 10 < PATH_MAX - 2) directory += "/ddddddddd";
    (void)make_parent_directories(tree, joined(tree, directory + "/f"));
    const ombrix::unique_fd inside(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(inside.fd, 0);
    const std::string too_long = std::string(PATH_MAX - directory.size(), 'g');
    for (const std::string& file_name : {std::string("f"), too_long}) {
        const int fd = ::openat(inside.fd, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_TRUE(ombrix::target_exists(tree, joined(tree, directory + "/f")));
    EXPECT_FALSE(ombrix::target_exists(tree, joined(tree, directory + "/" + too_long)));
    ombrix::testing::remove_tree(at("out/long"));
}

// What FreeBSD's capability mode leaves the existence test when a link
// leads out: whether the names above the last are directories themselves.
TEST_F(OutputTree, ParentsAreDirectoriesOnlyWhenNoneIsALink) {
    make_directory_chain(at("out/sub/deeper"));
    make_directory_chain(at("elsewhere/x"));
    make_file("out/plain");
    fs::create_directory_symlink("../elsewhere", at("out/link"));
    fs::create_directory_symlink("../../elsewhere", at("out/sub/link"));
    fs::create_symlink("../nowhere", at("out/dangling"));
    const ombrix::unique_fd out(::open(at("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(out.fd, 0);
    const struct {
        const char* path;
        bool plain;
    } cases[] = {
        {"x", true},         {"link", true},          {"sub/deeper/x", true}, {"sub/x", true},
        {"link/x", false},   {"sub/link/x", false},   {"dangling/x", false},  {"plain/x", false},
        {"missing/x", false}, {"sub/missing/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ombrix::parents_are_directories(out.fd, c.path), c.plain) << c.path;
}

TEST_F(OutputTree, DeepChainsBeyondTheOpenLevelsAndBackUp) {
    // Only the most recent directories stay open (8 here); a parent forgotten
    // is walked to again from the output directory, and every file still
    // lands where its path says.
    make_directory_chain(at("out"));
    output_tree tree = ombrix::open_output_tree(at("out"), 8);
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "d" + std::to_string(i) + "/";
    create(make_parent_directories(tree, joined(tree, at("out/" + deep + "bottom"))));
    EXPECT_EQ(ombrix::open_directory_count(tree), 8u);
    std::string middle;
    for (int i = 0; i < 60; ++i) middle += "d" + std::to_string(i) + "/";
    create(make_parent_directories(tree, joined(tree, at("out/" + middle + "middle"))));
    create(make_parent_directories(tree, joined(tree, at("out/" + middle + "side/file"))));
    create(make_parent_directories(tree, joined(tree, at("out/" + deep + "bottom2"))));
    create(make_parent_directories(tree, joined(tree, at("out/d0/top"))));
    EXPECT_EQ(ombrix::open_directory_count(tree), 8u);
    for (const std::string& file :
         {deep + "bottom", middle + "middle", middle + "side/file", deep + "bottom2", std::string("d0/top")}) {
        EXPECT_TRUE(fs::is_regular_file(at("out/" + file))) << file;
    }
}

TEST_F(OutputTree, DirectoriesOfPathMaxBytesOrMoreAreRefusedAsByPath) {
    // The limit that making each directory by its joined path would meet:
    // the first directory whose text is PATH_MAX bytes long fails, with the
    // ones before it made; a file's path is left to the writer.
    make_directory_chain(at("out"));
    const std::string base = at("out/");
    std::string fits = base;
    while (fits.size() + 10 <= PATH_MAX - 2) fits += "ddddddddd/";
    fits += std::string(PATH_MAX - 1 - fits.size(), 'x');  // the last directory's text, one byte short
    output_tree tree = ombrix::open_output_tree(at("out"));
    const auto made = fatal_of([&] { EXPECT_EQ(make_parent_directories(tree, joined(tree, fits + "/f")).file_name, "f"); });
    EXPECT_FALSE(made.has_value()) << made->message;
    const std::string too_long = fits + "e/f";
    const auto error = fatal_of([&] { (void)make_parent_directories(tree, joined(tree, too_long)); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 73);
    EXPECT_EQ(error->message, "mkdir: " + fits + "e: " + std::strerror(ENAMETOOLONG));
    ombrix::testing::remove_tree(at("out/ddddddddd"));
}

TEST_F(OutputTree, RunningOutOfDescriptorsClosesTheKeptDirectoriesAndGoesOn) {
    make_directory_chain(at("out"));
    output_tree tree = ombrix::open_output_tree(at("out"));
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "d" + std::to_string(i) + "/";
    // Room for the walk and a few more, far below the 256 the tree would keep.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    const rlimit tight{static_cast<rlim_t>(lowest_free) + 6, previous.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto error = fatal_of([&] {
        create(make_parent_directories(tree, joined(tree, at("out/" + deep + "f"))));
        create(make_parent_directories(tree, joined(tree, at("out/" + deep + "g"))));
        create(make_parent_directories(tree, joined(tree, at("out/d0/d1/h"))));
    });
    ::setrlimit(RLIMIT_NOFILE, &previous);
    ASSERT_FALSE(error.has_value()) << error->message;
    EXPECT_LE(ombrix::open_directory_count(tree), 6u);
    for (const std::string& file : {deep + "f", deep + "g", std::string("d0/d1/h")}) {
        EXPECT_TRUE(fs::is_regular_file(at("out/" + file))) << file;
    }
}

// The second try, after the kept directories are closed, is as strict as the
// first: out of descriptors right at a link, the walk still refuses it.
TEST_F(OutputTree, RunningOutOfDescriptorsAtALinkStillRefusesIt) {
    make_directory_chain(at("out"));
    make_directory_chain(at("elsewhere"));
    fs::create_directory_symlink("../elsewhere", at("out/link"));
    output_tree tree = ombrix::open_output_tree(at("out"));
    // Directories kept open, for the retry to close.
    for (const char* kept : {"a", "b", "c"}) {
        create(make_parent_directories(tree, joined(tree, at(std::string("out/") + kept + "/f"))));
    }
    ASSERT_GE(ombrix::open_directory_count(tree), 3u);
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    // Not one descriptor more: the first open of "link" fails with EMFILE.
    const rlimit none_left{static_cast<rlim_t>(lowest_free), previous.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);
    const int probe = ::dup(0);
    const int probe_error = errno;
    if (probe >= 0) ::close(probe);
    const auto error = fatal_of([&] { (void)make_parent_directories(tree, joined(tree, at("out/link/sub/x"))); });
    ::setrlimit(RLIMIT_NOFILE, &previous);
    ASSERT_LT(probe, 0) << "the limit left a descriptor free";
    ASSERT_EQ(probe_error, EMFILE);
    EXPECT_TRUE(fs::is_empty(at("elsewhere")));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 73);
    EXPECT_EQ(error->message, at("out/link") + ": not a directory");
}

}  // namespace
