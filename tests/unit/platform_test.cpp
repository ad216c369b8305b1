// SPDX-License-Identifier: BSD-2-Clause
// The system's face: the kernel's copy between files, in rounds, and what
// it says when the input ends early or cannot be copied from.
#include "platform/platform.hpp"

#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using ombrix::testing::read_file;
using ombrix::testing::temp_dir;
using ombrix::testing::write_file;

int rounds = 0;
void count_round() { ++rounds; }

// Bytes that differ at every offset, so that a shifted copy shows.
std::string pattern(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

struct copy_case {
    const char* what;
    size_t file_size;
    uint64_t offset;
    size_t length;
};

TEST(KernelCopy, CopiesTheRangeInRoundsOrSaysTheInputEnded) {
    const size_t round = size_t{1} << 20;
    const copy_case cases[] = {
        {"one round from the start", 3000, 0, 3000},
        {"several rounds from an odd offset", 3 * round + 5, 3, 3 * round},
        {"the input ends before the range", 100'000, 60'000, 50'000},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_dir dir;
        const std::string bytes = pattern(c.file_size);
        write_file(dir.path() / "in", bytes);
        const int in = ::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        rounds = 0;
        const ombrix::platform::copy_outcome copy =
            ombrix::platform::kernel_copy(in, c.offset, out, c.length, round, count_round);
        ::close(in);
        ::close(out);
        const std::string written = read_file(dir.path() / "out");
        if (copy.copied == 0 && copy.error == 0 && !copy.input_ended) {
            // This system, or this file system, has no kernel's copy.
            EXPECT_EQ(written, "");
            continue;
        }
        EXPECT_EQ(copy.error, 0);
        EXPECT_FALSE(copy.wrote_nothing);
        const size_t there = std::min<size_t>(c.length, c.file_size - c.offset);
        EXPECT_EQ(copy.input_ended, there < c.length);
        EXPECT_EQ(copy.copied, there);
        EXPECT_EQ(written, bytes.substr(c.offset, there));
        EXPECT_GE(rounds, 1);
    }
}

// From a pipe, which has no offsets: nothing is copied and nothing failed,
// so that the caller writes the bytes itself.
TEST(KernelCopy, AnInputItCannotCopyFromIsLeftToTheCaller) {
    const temp_dir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "abc", 3), 3);
    const int out = ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const ombrix::platform::copy_outcome copy = ombrix::platform::kernel_copy(ends[0], 0, out, 3, 1 << 20, count_round);
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(out);
    EXPECT_EQ(copy.copied, 0u);
    EXPECT_EQ(copy.error, 0);
    EXPECT_FALSE(copy.input_ended);
    EXPECT_EQ(read_file(dir.path() / "out"), "");
}

}  // namespace
