// Creating the output directory chain and the directories below it.
#include "output/directories.hpp"

#include "report/diagnostics.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using ombrix::directory_cache;
using ombrix::make_directory_chain;
using ombrix::make_parent_directories;

// Exercises the creation of directories on a real file system, inside a temporary directory that
// each test gets afresh. Two functions are covered: one makes a whole chain of directories and
// accepts existing entries, the other makes the parents of an output file below a given prefix and
// refuses anything there that is not a real directory. The second takes a cache of parents already
// verified, and several tests depend on whether that cache is shared or new. Failures arrive as
// thrown fatal errors, which a helper turns into values so that status and message can be
// compared.
class Directories : public testing::Test {
protected:
    std::string at(const std::string& relative) const { return root + "/" + relative; }
    void make_file(const std::string& relative) const { std::ofstream(at(relative)) << "x"; }
    bool is_real_directory(const std::string& relative) const {
        // symlink_status does not follow a final link, so a link to a directory counts as false
        // here.
        return fs::is_directory(fs::symlink_status(at(relative)));
    }

    template <class F>
    static std::optional<ombrix::fatal_error> fatal_of(F&& action) {
        // Only fatal_error becomes a value; another exception type passes through and fails the
        // test.
        try {
            action();
        } catch (const ombrix::fatal_error& error) {
            return error;
        }
        return std::nullopt;
    }

    // Must stay declared before root, whose initializer reads its path.
    ombrix::testing::temp_dir scratch;
    std::string root = scratch.path().string();
};

TEST_F(Directories, ChainCreatesEveryPrefix) {
    EXPECT_TRUE(make_directory_chain(at("a/b/c")));
    EXPECT_TRUE(is_real_directory("a"));
    EXPECT_TRUE(is_real_directory("a/b"));
    EXPECT_TRUE(is_real_directory("a/b/c"));

    // Existing prefixes, a trailing slash and doubled slashes are all
    // accepted; the result tells whether the last directory was made now.
    make_directory_chain(at("a/b/d/"));
    EXPECT_TRUE(is_real_directory("a/b/d"));
    // The doubled slash adds no directory of its own: "a" exists already, "e" is made now, and the
    // result is true for the last one.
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
    // The link's target does not exist, so a check that followed links would take this entry for a
    // missing one.
    fs::create_symlink("nowhere", at("dangling"));
    EXPECT_FALSE(make_directory_chain(at("file")));
    EXPECT_FALSE(make_directory_chain(at("dangling")));
    EXPECT_TRUE(fs::is_regular_file(at("file")));
    EXPECT_TRUE(fs::is_symlink(at("dangling")));
}

TEST_F(Directories, ChainBelowAFileFails) {
    make_file("file");
    // The existing "file" is accepted as a prefix, so the failure comes one step later, from mkdir
    // on "file/x". The message therefore names that prefix and not the full path asked for.
    const auto error = fatal_of([&] { make_directory_chain(at("file/x/y")); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 73);
    EXPECT_EQ(error->message, "mkdir: " + at("file/x") + ": Not a directory");
}

TEST_F(Directories, ChainWithRelativePath) {
    // Relative prefixes are split the same way; run inside the temporary directory.
    struct back_to {
        // The working directory belongs to the whole process. It is saved before the change below
        // and put back by the destructor however the test ends, before the fixture removes the
        // temporary directory.
        fs::path previous = fs::current_path();
        ~back_to() { fs::current_path(previous); }
    } restore;
    fs::current_path(root);
    make_directory_chain("r/s");
    EXPECT_TRUE(is_real_directory("r/s"));
}

TEST_F(Directories, ParentsBelowTheOutputDirectory) {
    const std::string out = at("out");
    make_directory_chain(out);
    directory_cache cache;
    // The second argument is the length of the output directory's part of the path. What follows
    // it is split into parents to create, here "a" and "a/b", while the last component is left for
    // the file itself.
    make_parent_directories(out + "/a/b/c.txt", out.size(), cache);
    EXPECT_TRUE(is_real_directory("out/a"));
    EXPECT_TRUE(is_real_directory("out/a/b"));
    EXPECT_FALSE(fs::exists(at("out/a/b/c.txt")));

    // A file directly in the output directory needs nothing.
    make_parent_directories(out + "/top.txt", out.size(), cache);
    EXPECT_FALSE(fs::exists(at("out/top.txt")));

    // An output directory written with a trailing slash.
    make_parent_directories(out + "/x/y.txt", out.size() + 1, cache);
    EXPECT_TRUE(is_real_directory("out/x"));
}

TEST_F(Directories, ParentsAreCreatedWithTheUmaskApplied) {
    const std::string out = at("out");
    make_directory_chain(out);
    // Set after the output directory exists, so that it affects just the parents made below.
    const mode_t previous = ::umask(027);
    directory_cache cache;
    make_parent_directories(out + "/m/f.txt", out.size(), cache);
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat(at("out/m").c_str(), &status), 0);
    // 0777 less 027 leaves 0750: the group loses write, others lose everything.
    EXPECT_EQ(status.st_mode & 07777, 0750u);
}

TEST_F(Directories, OutputDirectoryItselfIsNotExamined) {
    // A link as the output directory is followed.
    make_directory_chain(at("real"));
    // The target is relative to the link's own directory, so it names the "real" made above.
    fs::create_directory_symlink("real", at("link"));
    const std::string out = at("link");
    directory_cache cache;
    make_parent_directories(out + "/a/b.txt", out.size(), cache);
    EXPECT_TRUE(is_real_directory("real/a"));
}

TEST_F(Directories, ParentThatIsNotADirectory) {
    const std::string out = at("out");
    make_directory_chain(out);
    make_directory_chain(at("elsewhere"));
    // Gives the last case two real directories to pass before it meets the file, which shows that
    // the check goes on below the first level.
    make_directory_chain(at("out/deep/er"));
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
        {"link/x.txt", "link"},          // a link, even to a directory
        {"dangling/x.txt", "dangling"},
        {"deep/er/file/z/x.txt", "deep/er/file"},
    };
    for (const auto& c : cases) {
        // A new cache for each case, so no verdict carries over from an earlier one.
        directory_cache cache;
        const auto error =
            fatal_of([&] { make_parent_directories(at("out/" + c.module_path), out.size(), cache); });
        ASSERT_TRUE(error.has_value()) << c.module_path;
        EXPECT_EQ(error->status, 73) << c.module_path;
        EXPECT_EQ(error->message, at("out/" + c.refused) + ": not a directory") << c.module_path;
    }
    // The link case must fail before it creates anything through the link.
    EXPECT_TRUE(fs::is_empty(at("elsewhere")));
    EXPECT_FALSE(fs::exists(at("out/file/x")));
}

TEST_F(Directories, MissingOutputDirectoryFailsInMkdir) {
    const std::string out = at("missing");
    directory_cache cache;
    // The output directory is not created on demand: the first mkdir is for "a" below it, and
    // fails because its parent is missing.
    const auto error = fatal_of([&] { make_parent_directories(out + "/a/b.txt", out.size(), cache); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, 73);
    EXPECT_EQ(error->message, "mkdir: " + out + "/a: No such file or directory");
}

TEST_F(Directories, ExistingRealDirectoriesAreAccepted) {
    const std::string out = at("out");
    make_directory_chain(at("out/a/b"));
    directory_cache first;
    make_parent_directories(out + "/a/b/c.txt", out.size(), first);
    // An empty cache makes the second call look at the disk again, where the directories now
    // exist. Neither call may throw.
    directory_cache second;
    make_parent_directories(out + "/a/b/c.txt", out.size(), second);
}

TEST_F(Directories, CacheSkipsVerifiedParentsButStillCreatesNewOnes) {
    const std::string out = at("out");
    make_directory_chain(out);
    directory_cache cache;
    make_parent_directories(out + "/a/b/one.txt", out.size(), cache);
    // Siblings in the same and in new directories.
    make_parent_directories(out + "/a/b/two.txt", out.size(), cache);
    // "a" is already recorded, so "c" is the new part; the call after it adds "d" and "e" below
    // the recorded "a/b".
    make_parent_directories(out + "/a/c/three.txt", out.size(), cache);
    make_parent_directories(out + "/a/b/d/e/four.txt", out.size(), cache);
    EXPECT_TRUE(is_real_directory("out/a/c"));
    EXPECT_TRUE(is_real_directory("out/a/b/d/e"));

    // A parent verified earlier in the run is not examined again.
    fs::remove_all(at("out/a/c"));
    // A file now stands where the cache has a verified directory. The next call must still return
    // without an error, which proves that it relied on the record.
    make_file("out/a/c");
    make_parent_directories(out + "/a/c/five.txt", out.size(), cache);

    // Without that record the file is found.
    directory_cache fresh;
    const auto error = fatal_of([&] { make_parent_directories(out + "/a/c/five.txt", out.size(), fresh); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, out + "/a/c: not a directory");
}

TEST_F(Directories, CachedPrefixDoesNotHideAFileFurtherDown) {
    const std::string out = at("out");
    make_directory_chain(out);
    directory_cache cache;
    make_parent_directories(out + "/a/x.txt", out.size(), cache);
    make_file("out/a/f");
    // The record for "a" covers that directory alone; "a/f" has no record, so it is examined and
    // refused.
    const auto error = fatal_of([&] { make_parent_directories(out + "/a/f/y.txt", out.size(), cache); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, out + "/a/f: not a directory");
}

}  // namespace
