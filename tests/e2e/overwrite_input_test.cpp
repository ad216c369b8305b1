// SPDX-License-Identifier: BSD-2-Clause
// With -f a module's target may be the input file itself, under its own name
// or another link. It is never replaced, and every module written before the
// refusal came from the input as it was.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

struct input_shape {
    const char* label;
    bool elf;
    size_t size;  // of each module; above 1 MiB the kernel copies from the input
};

void PrintTo(const input_shape& shape, std::ostream* os) { *os << shape.label; }

class OverwriteInput : public ::testing::TestWithParam<input_shape> {};

TEST_P(OverwriteInput, TheInputIsNeverATarget) {
    const input_shape shape = GetParam();
    const std::string first(shape.size, 'f');
    const std::string second(shape.size, 's');
    for (const char* target : {"in.bin", "alias"}) {
        SCOPED_TRACE(target);
        const std::string bundle =
            bundle_of({{"/$bunfs/b.txt", second}, {std::string("/$bunfs/") + target, first}, {"/$bunfs/c.txt", "c"}});
        const std::string input = shape.elf ? build_elf({.sections = {{.name = ".bun", .data = bundle}}})
                                            : "#!/bin/sh\nexit 0\n" + bundle;
        temp_dir dir;
        write_file(dir.path() / "in.bin", input);
        std::filesystem::create_hard_link(dir.path() / "in.bin", dir.path() / "alias");
        write_file(dir.path() / "b.txt", "an older b.txt");

        expect_result(run_ombrix({"-f", "in.bin"}, {.cwd = dir.path()}), 73, "",
                      diagnostic(std::string("./") + target + ": is the input file"));
        EXPECT_TRUE(read_file(dir.path() / "in.bin") == input);
        EXPECT_TRUE(read_file(dir.path() / "b.txt") == second);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, OverwriteInput,
                         ::testing::Values(input_shape{"script_small", false, 100},
                                           input_shape{"script_large", false, 3 << 20},
                                           input_shape{"elf_small", true, 100},
                                           input_shape{"elf_large", true, 3 << 20}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ombrix::testing
