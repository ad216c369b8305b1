// SPDX-License-Identifier: BSD-2-Clause
// The directories kept open below an output directory: found by parent and
// name, the least recently used one forgotten first, numbers never reused,
// and fewer kept once descriptors run out.
#include "output/directory_cache.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using ombrix::directory_cache;
using ombrix::find_directory;
using ombrix::keep_directory;
using ombrix::open_directory;

open_directory opened_root() {
    open_directory entry;
    entry.opened = ombrix::unique_fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return entry;
}

TEST(DirectoryCache, ForgetsTheLeastRecentlyUsedAndNeverReusesANumber) {
    directory_cache cache;
    cache.capacity = 2;
    const uint64_t a = keep_directory(cache, 0, "a", opened_root()).number;
    const uint64_t b = keep_directory(cache, 0, "b", opened_root()).number;
    // The same name below another parent is another directory.
    EXPECT_EQ(find_directory(cache, a, "b"), nullptr);
    ASSERT_NE(find_directory(cache, 0, "a"), nullptr);  // a is now the more recent
    const uint64_t c = keep_directory(cache, a, "c", opened_root()).number;
    EXPECT_EQ(find_directory(cache, 0, "b"), nullptr);
    ASSERT_NE(find_directory(cache, 0, "a"), nullptr);
    ASSERT_NE(find_directory(cache, a, "c"), nullptr);
    EXPECT_EQ(cache.recent.size(), 2u);
    // Opened again after it was forgotten: a new directory, a new number.
    const uint64_t b_again = keep_directory(cache, 0, "b", opened_root()).number;
    EXPECT_EQ(std::set<uint64_t>({a, b, c, b_again}).size(), 4u);
    // a was used before c: it went.
    EXPECT_EQ(find_directory(cache, 0, "a"), nullptr);
    ASSERT_NE(find_directory(cache, a, "c"), nullptr);
    EXPECT_EQ(find_directory(cache, 0, "b")->number, b_again);
}

TEST(DirectoryCache, OutOfDescriptorsKeepsOnlyTheOneInUseAndFewerFromThen) {
    directory_cache cache;
    cache.capacity = 8;
    for (int i = 0; i < 8; ++i) (void)keep_directory(cache, 0, std::to_string(i), opened_root());
    const int in_use = find_directory(cache, 0, "5")->opened.fd;
    ombrix::release_spare_directories(cache, in_use);
    ASSERT_EQ(cache.recent.size(), 1u);
    EXPECT_EQ(cache.recent[0].opened.fd, in_use);
    EXPECT_EQ(cache.capacity, 4u);
    EXPECT_NE(find_directory(cache, 0, "5"), nullptr);
    EXPECT_EQ(find_directory(cache, 0, "4"), nullptr);
    for (int i = 0; i < 10; ++i) (void)keep_directory(cache, 1, std::to_string(i), opened_root());
    EXPECT_EQ(cache.recent.size(), 4u);
    // Never below one.
    for (int round = 0; round < 4; ++round) ombrix::release_spare_directories(cache, -1);
    EXPECT_EQ(cache.capacity, 1u);
    EXPECT_TRUE(cache.recent.empty());
}

}  // namespace
