// The running executable's path: the argument vector's word when it can be
// used, otherwise the system's answer through the sysctl-shaped lookup.
#include "cli/self_location.hpp"
#include "cli/sysctl_layer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace ombrix;

const int pathname[4] = {platform::ctl_kern, platform::kern_proc, platform::kern_proc_pathname, -1};

TEST(SelfLocation, SystemAnswersWithTheRunningExecutable) {
    char buffer[1024];
    size_t length = sizeof buffer;
    ASSERT_EQ(platform::sysctl(pathname, 4, buffer, &length, nullptr, 0), 0);
    const std::string path(buffer);
    EXPECT_EQ(length, path.size() + 1);  // the zero byte counts
    EXPECT_EQ(fs::path(path), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(system_executable_path(), path);

    size_t needed = 0;
    ASSERT_EQ(platform::sysctl(pathname, 4, nullptr, &needed, nullptr, 0), 0);
    EXPECT_EQ(needed, length);

    const int own[4] = {pathname[0], pathname[1], pathname[2], static_cast<int>(::getpid())};
    length = sizeof buffer;
    EXPECT_EQ(platform::sysctl(own, 4, buffer, &length, nullptr, 0), 0);
}

TEST(SelfLocation, SystemRefusesWhatItCannotAnswer) {
    char buffer[1024];
    const int other_name[4] = {pathname[0], pathname[1], pathname[2] + 1, -1};
    const int other_process[4] = {pathname[0], pathname[1], pathname[2], static_cast<int>(::getpid()) + 1};
    struct {
        const int* name;
        size_t length;
        bool new_value;
        int error;
    } const cases[] = {
        {pathname, 1, false, ENOMEM},
        {pathname, sizeof buffer, true, EPERM},
        {other_name, sizeof buffer, false, ENOENT},
        {other_process, sizeof buffer, false, ESRCH},
    };
    for (const auto& c : cases) {
        size_t length = c.length;
        errno = 0;
        EXPECT_EQ(platform::sysctl(c.name, 4, buffer, &length, c.new_value ? buffer : nullptr,
                                   c.new_value ? 1 : 0),
                  -1);
        EXPECT_EQ(errno, c.error);
    }
}

TEST(SelfLocation, UsesTheProgramWordOnlyWithASlashAndWhenReadable) {
    const std::string system = system_executable_path();
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(find_own_executable(nullptr), system);
    EXPECT_EQ(find_own_executable("ombrix"), system);               // found on the search path
    EXPECT_EQ(find_own_executable("./no/such/ombrix"), system);     // not there
    EXPECT_EQ(find_own_executable("/proc/self/exe"), "/proc/self/exe");  // kept as given
}

}  // namespace
