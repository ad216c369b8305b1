// SPDX-License-Identifier: BSD-2-Clause
// The one output file not yet complete: removed when discarded, kept when
// forgotten, and an interruption meanwhile held until the writer's next step,
// which removes it and ends by the signal.
#include "output/unfinished_file.hpp"

#include "support/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ombrix::testing::temp_dir;

constexpr int flags = O_WRONLY | O_EXCL | O_CLOEXEC;

// Runs `body` in a child and gives how it ended: "exit N" or "signal N".
std::string ending_of(void (*body)(int directory), int directory) {
    const pid_t child = ::fork();
    if (child == 0) {
        body(directory);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
}

TEST(UnfinishedFile, DiscardedItGoesForgottenItStays) {
    const temp_dir dir;
    const ombrix::unique_fd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    {
        const ombrix::unique_fd file = ombrix::create_unfinished_file(directory.fd, "discarded", flags);
        ASSERT_GE(file.fd, 0);
        ombrix::discard_unfinished_file();
    }
    {
        const ombrix::unique_fd file = ombrix::create_unfinished_file(directory.fd, "kept", flags);
        ASSERT_GE(file.fd, 0);
        ombrix::forget_unfinished_file();
        // Once forgotten, nothing is removed any more.
        ombrix::remove_unfinished_file();
        ombrix::discard_unfinished_file();
    }
    // A creation that fails leaves nothing unfinished behind it.
    EXPECT_LT(ombrix::create_unfinished_file(directory.fd, "kept", flags).fd, 0);
    ombrix::remove_unfinished_file();
    EXPECT_TRUE(fs::exists(dir.path() / "kept"));
    EXPECT_FALSE(fs::exists(dir.path() / "discarded"));
}

TEST(UnfinishedFile, AnInterruptionWaitsForTheNextStepWhichRemovesTheFile) {
    const temp_dir dir;
    const ombrix::unique_fd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // With a file open: held, then the step removes it and ends by it.
    EXPECT_EQ(ending_of(
                  [](int at) {
                      ombrix::install_unfinished_file_handlers();
                      const ombrix::unique_fd file = ombrix::create_unfinished_file(at, "open", flags);
                      ::raise(SIGTERM);
                      // Still here: the signal waits.
                      if (::faccessat(at, "open", F_OK, 0) != 0) ::_exit(2);
                      ombrix::end_if_interrupted();
                      ::_exit(3);
                  },
                  directory.fd),
              "signal " + std::to_string(SIGTERM));
    EXPECT_FALSE(fs::exists(dir.path() / "open"));
    // With none: the signal ends the process at once, and a complete file
    // stays.
    EXPECT_EQ(ending_of(
                  [](int at) {
                      ombrix::install_unfinished_file_handlers();
                      const ombrix::unique_fd file = ombrix::create_unfinished_file(at, "complete", flags);
                      ombrix::forget_unfinished_file();
                      ::raise(SIGINT);
                      ::_exit(3);
                  },
                  directory.fd),
              "signal " + std::to_string(SIGINT));
    EXPECT_TRUE(fs::exists(dir.path() / "complete"));
    // One the caller ignored stays ignored.
    EXPECT_EQ(ending_of(
                  [](int at) {
                      std::signal(SIGHUP, SIG_IGN);
                      ombrix::install_unfinished_file_handlers();
                      const ombrix::unique_fd file = ombrix::create_unfinished_file(at, "ignored", flags);
                      ::raise(SIGHUP);
                      ombrix::end_if_interrupted();
                      ombrix::forget_unfinished_file();
                      ::_exit(4);
                  },
                  directory.fd),
              "exit 4");
    EXPECT_TRUE(fs::exists(dir.path() / "ignored"));
}

}  // namespace
