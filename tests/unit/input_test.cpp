// SPDX-License-Identifier: BSD-2-Clause
// The input's one owner: what it refuses to open, the regions it hands out,
// and its confirm points before and after another process changes the file.
#include "base/input.hpp"

#include "base/error.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using ombrix::fatal_error;
using ombrix::input_file;
using ombrix::testing::temp_dir;
using ombrix::testing::write_file;

std::optional<fatal_error> failure_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const fatal_error& error) {
        return error;
    }
    return std::nullopt;
}

std::string outcome(const std::function<void()>& work) {
    const std::optional<fatal_error> error = failure_of(work);
    return error ? std::to_string(error->status) + " " + error->message : "ok";
}

TEST(OpenInput, RefusesWhatIsNoNonEmptyRegularFile) {
    const temp_dir dir;
    const fs::path here = dir.path();
    write_file(here / "empty", "");
    fs::create_directory(here / "directory");
    ASSERT_EQ(::mkfifo((here / "fifo").c_str(), 0600), 0);
    write_file(here / "app", "bytes");
    const struct {
        const char* name;
        std::string outcome;
    } cases[] = {
        {"missing", "66 " + (here / "missing").string() + ": " + std::strerror(ENOENT)},
        {"empty", "65 " + (here / "empty").string() + ": empty file"},
        {"directory", "66 " + (here / "directory").string() + ": not a regular file"},
        // At once, without waiting for a writer.
        {"fifo", "66 " + (here / "fifo").string() + ": not a regular file"},
        {"app", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { (void)ombrix::open_input((here / c.name).string()); }), c.outcome) << c.name;
    }
}

TEST(InputRegion, OnlyWhatWasMapped) {
    const temp_dir dir;
    write_file(dir.path() / "app", "0123456789");
    const input_file input = ombrix::open_input((dir.path() / "app").string());
    const std::string changed = "74 " + input.path + ": input file changed while being read";
    const struct {
        uint64_t offset, size;
        std::string outcome;
    } cases[] = {
        {0, 10, "ok"}, {3, 4, "ok"}, {10, 0, "ok"}, {11, 0, changed}, {5, 6, changed}, {1, UINT64_MAX, changed},
    };
    for (const auto& c : cases) {
        std::span<const unsigned char> region;
        EXPECT_EQ(outcome([&] { region = ombrix::input_region(input, c.offset, c.size); }), c.outcome)
            << c.offset << "+" << c.size;
        if (c.outcome == "ok") {
            EXPECT_EQ(std::string(region.begin(), region.end()), std::string("0123456789").substr(c.offset, c.size));
        }
    }
}

// Another process cuts the file within its last page, which then reads as
// zeros instead of faulting (with a lease, it waits until this process has
// given it up): both confirm points see it, as does the blame of a failure.
TEST(ConfirmPoints, SeeAnotherProcessCutTheFile) {
    const temp_dir dir;
    const fs::path path = dir.path() / "app";
    write_file(path, std::string(100, 'x'));
    const input_file input = ombrix::open_input(path.string());
    const std::string changed = "74 " + input.path + ": input file changed while being read";
    EXPECT_EQ(outcome([&] { ombrix::confirm_before_saying(&input); }), "ok");
    EXPECT_EQ(outcome([&] { ombrix::confirm_before_completing(&input); }), "ok");
    EXPECT_EQ(outcome([&] { ombrix::blaming_shrunk_input(input, [] { ombrix::fail(65, "bad bundle"); }); }),
              "65 bad bundle");

    const pid_t cutter = ::fork();
    ASSERT_GE(cutter, 0);
    if (cutter == 0) ::_exit(::truncate(path.c_str(), 50) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(cutter, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(outcome([&] { ombrix::confirm_before_saying(&input); }), changed);
    EXPECT_EQ(outcome([&] { ombrix::confirm_before_completing(&input); }), changed);
    EXPECT_EQ(outcome([&] { ombrix::blaming_shrunk_input(input, [] { ombrix::fail(65, "bad bundle"); }); }),
              changed);
    // Without an input there is nothing to confirm.
    EXPECT_EQ(outcome([] { ombrix::confirm_before_saying(nullptr); }), "ok");
    EXPECT_EQ(outcome([] { ombrix::confirm_before_completing(nullptr); }), "ok");
    EXPECT_EQ(outcome([] { ombrix::fail_input_ended(nullptr); }), "74 read: unexpected end of input");
    EXPECT_EQ(outcome([&] { ombrix::fail_input_ended(&input); }), changed);
}

// A child opens the input again by its path: only the file that was opened.
TEST(ReopenInput, FindsTheSameFileOrAChangedInput) {
    const temp_dir dir;
    const fs::path path = dir.path() / "app";
    write_file(path, "first");
    const input_file input = ombrix::open_input(path.string());
    EXPECT_EQ(outcome([&] { ombrix::reopen_input(input); }), "ok");
    write_file(dir.path() / "other", "other");
    fs::rename(dir.path() / "other", path);
    EXPECT_EQ(outcome([&] { ombrix::reopen_input(input); }),
              "74 " + input.path + ": input file changed while being read");
    fs::remove(path);
    EXPECT_EQ(outcome([&] { ombrix::reopen_input(input); }),
              "74 " + input.path + ": input file changed while being read");
}

}  // namespace
