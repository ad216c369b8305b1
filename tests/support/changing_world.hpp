// SPDX-License-Identifier: BSD-2-Clause
// Test-only: what the end-to-end tests of a changing world share: a file
// system of the test's own, a child limited to a few descriptors, and a bundle whose large
// module ends mid-page, with the check that nothing of it is left.
#pragma once

#include "support/bundle_builder.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace ombrix::testing {

// A file system of its own, mounted when the tests run as root: a small one
// to fill up, or one where thousands of directories come and go fast (on a
// disk mounted with discard, each removal waits for the device).
class private_tmpfs {
public:
    private_tmpfs(const std::filesystem::path& at, const char* size) : at_(at) {
        std::filesystem::create_directories(at);
#if defined(__linux__)
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        error_ = errno;
#else
        (void)size;
        error_ = ENOSYS;
#endif
    }
    ~private_tmpfs() {
#if defined(__linux__)
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
#endif
    }
    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] int error() const { return error_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

// In a child about to start the program: only the standard streams stay
// open (whatever else the test runner left open would take the program's few
// descriptors), and the program may open no more than `limit` of them.
inline void allow_descriptors(rlim_t limit) {
    ::close_range(3, ~0U, 0);
    const rlimit descriptors{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) child_fail("setrlimit");
}

// Nothing of the module `big` that was being written is left in `out`; with
// -f the old file stays as it was.
inline void expect_no_part_left(const std::filesystem::path& out, bool force) {
    if (force) {
        EXPECT_EQ(files_below(out), std::vector<std::string>{"big"});
        EXPECT_EQ(read_file(out / "big"), "old");
    } else {
        EXPECT_EQ(files_below(out), std::vector<std::string>{});
    }
}

// A bundle whose module `big` (the first, or the one after those named in
// `written_before`, each holding its name) is followed by a small one, in a file
// padded so that `anchor` (the end of big's contents, or else the end of the
// file) lies in the middle of a page.
struct padded_input {
    std::string bytes;
    size_t content_end = 0;
    size_t table_start = 0;
};

inline padded_input pad_to_mid_page(const std::string& big, bool anchor_at_content,
                                    const std::vector<std::string>& written_before = {}) {
    bundle_plan plan{.before = "#!/bin/sh\n"};
    for (const std::string& name : written_before) plan.modules.push_back({.name = "/$bunfs/" + name, .content = name});
    plan.modules.push_back({.name = "/$bunfs/big", .content = big});
    plan.modules.push_back({.name = "/$bunfs/z.txt", .content = "z"});
    const size_t big_index = written_before.size();
    const auto anchor = [&] {
        const bundle_layout layout = layout_bundle(plan);
        return anchor_at_content ? layout.blob_start + layout.modules[big_index].content.offset + big.size()
                                 : build_bundle(plan).size();
    };
    plan.before += std::string((2048 + 4096 - anchor() % 4096) % 4096, '#');
    const bundle_layout layout = layout_bundle(plan);
    return {build_bundle(plan), layout.blob_start + layout.modules[big_index].content.offset + big.size(),
            layout.blob_start + layout.table_offset};
}

}  // namespace ombrix::testing
