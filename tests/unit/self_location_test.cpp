// SPDX-License-Identifier: BSD-2-Clause
// The running executable's path: the argument vector's word when it can be
// used, otherwise the system's answer through the sysctl-shaped lookup:
// FreeBSD's own sysctl, or on Linux the stand-in over /proc/self/exe.
#include "cli/self_location.hpp"
#include "platform/sysctl_stand_in.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace ombrix;

const int pathname[4] = {platform::ctl_kern, platform::kern_proc, platform::kern_proc_pathname, -1};

// The running test program, as the build made it.
const fs::path test_binary = ombrix::testing::built_file(OMBRIX_UNIT_TEST_BINARY);

// Why the system cannot answer here, or empty when it can.
std::string no_system_answer() {
#if defined(__linux__)
    std::error_code error;
    if (!fs::is_symlink("/proc/self/exe", error)) {
        return "/proc is not mounted: the Linux stand-in for sysctl reads /proc/self/exe";
    }
#endif
    return {};
}

TEST(SelfLocation, SystemAnswersWithTheRunningExecutable) {
    if (const std::string why = no_system_answer(); !why.empty()) GTEST_SKIP() << why;
    char buffer[1024];
    size_t length = sizeof buffer;
    ASSERT_EQ(platform::sysctl(pathname, 4, buffer, &length, nullptr, 0), 0);
    const std::string path(buffer);
    EXPECT_EQ(length, path.size() + 1);  // the zero byte counts
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    EXPECT_TRUE(fs::equivalent(path, test_binary)) << path << " is not " << test_binary;
#if defined(__linux__)
    EXPECT_EQ(fs::path(path), fs::read_symlink("/proc/self/exe"));
#endif
    EXPECT_EQ(system_executable_path(), path);

    size_t needed = 0;
    ASSERT_EQ(platform::sysctl(pathname, 4, nullptr, &needed, nullptr, 0), 0);
    EXPECT_EQ(needed, length);

    const int own[4] = {pathname[0], pathname[1], pathname[2], static_cast<int>(::getpid())};
    length = sizeof buffer;
    EXPECT_EQ(platform::sysctl(own, 4, buffer, &length, nullptr, 0), 0);
    EXPECT_EQ(std::string(buffer), path);
}

// sysctl(3)'s own errors, which the real one and the stand-in share.
TEST(SelfLocation, SystemRefusesASmallBufferAndANewValue) {
    if (const std::string why = no_system_answer(); !why.empty()) GTEST_SKIP() << why;
    char buffer[1024];
    struct {
        size_t length;
        bool new_value;
        int error;
    } const cases[] = {
        {1, false, ENOMEM},
        {sizeof buffer, true, EPERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        size_t length = c.length;
        errno = 0;
        EXPECT_EQ(platform::sysctl(pathname, 4, buffer, &length, c.new_value ? buffer : nullptr,
                                   c.new_value ? 1 : 0),
                  -1);
        EXPECT_EQ(errno, c.error);
    }
}

#if defined(__linux__)
// The stand-in answers one name for one process; FreeBSD's sysctl knows
// other names, and other processes that may well exist.
TEST(SelfLocation, LinuxStandInRefusesOtherNamesAndProcesses) {
    char buffer[1024];
    const int other_name[4] = {pathname[0], pathname[1], pathname[2] + 1, -1};
    const int other_process[4] = {pathname[0], pathname[1], pathname[2], static_cast<int>(::getpid()) + 1};
    struct {
        const int* name;
        unsigned name_length;
        int error;
    } const cases[] = {
        {other_name, 4, ENOENT},
        {pathname, 3, ENOENT},
        {other_process, 4, ESRCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        size_t length = sizeof buffer;
        errno = 0;
        EXPECT_EQ(platform::sysctl(c.name, c.name_length, buffer, &length, nullptr, 0), -1);
        EXPECT_EQ(errno, c.error);
    }
}
#endif

TEST(SelfLocation, UsesTheProgramWordOnlyWithASlashAndWhenReadable) {
    if (const std::string why = no_system_answer(); !why.empty()) GTEST_SKIP() << why;
    const std::string system = system_executable_path();
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(find_own_executable(nullptr), system);
    EXPECT_EQ(find_own_executable("ombrix"), system);            // found on the search path
    EXPECT_EQ(find_own_executable("./no/such/ombrix"), system);  // not there
    const std::string readable = ombrix::testing::ombrix_binary.string();
    EXPECT_EQ(find_own_executable(readable.c_str()), readable);  // kept as given
}

}  // namespace
