// SPDX-License-Identifier: BSD-2-Clause
// The output directories of a write run: planned without making anything,
// then made one by one, each anchor closed after its last use.
#include "output/output_plan.hpp"

#include "support/process.hpp"
#include "support/scratch_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ombrix::make_directory_chain;
using ombrix::output_tree;

// Plans output directories in a scratch tree, looks at the descriptors the plan holds for the
// sandbox, then makes the directories by index and looks again. The plan is shared state: each
// make_output_tree call can shrink the list that sandbox_directories returns. Checks on a held
// descriptor therefore come before the making, and checks on the created directory after it.
class OutputPlan : public ombrix::testing::scratch_test {};

TEST_F(OutputPlan, ThePlanMakesNothingAndTellsTheSandboxWhereMakingHappens) {
    make_directory_chain(at("a/b"));
    fs::create_directory_symlink(at("a"), at("link"));
    const struct {
        const char* what;
        std::string directory;
        std::string allowed_before;  // the directory the making starts from
        std::string made;            // the output directory, as it ends up
    } cases[] = {
        {"new below an existing one", at("a/b/new"), at("a/b"), at("a/b/new")},
        {"through a link", at("link/new"), at("a"), at("a/new")},
        {"climbing from a directory made on the way", at("a/b/c/../../x"), at("a"), at("a/x")},
        {"existing already", at("a/b"), at("a/b"), at("a/b")},
    };
    // Device and inode together identify a directory however its path is spelled. stat follows
    // links, and a failed lookup on either side counts as different.
    const auto same_directory = [](int fd, const std::string& path) {
        struct stat by_fd {}, by_path {};
        return ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
               by_fd.st_ino == by_path.st_ino;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ombrix::output_plan plan = ombrix::plan_output_trees({c.directory});
        // Has to be read before make_output_tree, since afterwards the directory exists in every
        // case.
        const bool existed = fs::exists(c.made);
        const std::vector<std::string> planned_over = ombrix::testing::files_below(root);
        const std::vector<int> before = ombrix::sandbox_directories(plan);
        // Guards the back() call below, which needs at least one element.
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(ombrix::testing::files_below(root), planned_over);  // nothing made by planning
        EXPECT_TRUE(same_directory(before.back(), c.allowed_before));
        const output_tree output = ombrix::make_output_tree(plan, 0);
        EXPECT_EQ(output.made_now, !existed);
        // is_real_directory takes a path below the scratch root, so the root is removed from the
        // text first: root/a/x becomes a/x.
        EXPECT_TRUE(is_real_directory(fs::path(c.made).lexically_relative(root).string()));
        EXPECT_TRUE(same_directory(output.opened.fd, c.made));
        // No later directory is made from its anchors: none stays open.
        EXPECT_TRUE(ombrix::sandbox_directories(plan).empty());
    }
}

TEST_F(OutputPlan, DirectoriesPlannedBelowOneAnchorHoldOneDescriptorUntilTheLastIsMade) {
    make_directory_chain(at("p"));
    std::vector<std::string> directories;
    for (int i = 0; i < 50; ++i) directories.push_back(at("p/new" + std::to_string(i) + "/sub"));
    ombrix::output_plan plan = ombrix::plan_output_trees(directories);
    // All fifty paths start from the existing p, so one descriptor serves them all.
    ASSERT_EQ(ombrix::sandbox_directories(plan).size(), 1u);
    for (size_t i = 0; i < directories.size(); ++i) {
        const output_tree output = ombrix::make_output_tree(plan, i);
        EXPECT_TRUE(output.made_now);
        // The shared anchor is still needed after index 48, giving 1, and is released after index
        // 49, giving 0.
        EXPECT_EQ(ombrix::sandbox_directories(plan).size(), i + 1 < directories.size() ? 1u : 0u);
    }
    EXPECT_TRUE(is_real_directory("p/new49/sub"));
}

}  // namespace
