// SPDX-License-Identifier: BSD-2-Clause
// The program confines itself: asked from inside it as it ends (a preloaded
// probe), it can no longer create a file outside its output directory, while
// its own output is what it always was.
#include "cli/sandbox.hpp"
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/environment.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

#if defined(OMBRIX_SANDBOX_PROBE)
TEST(Sandbox, EveryListingAndUnpackingRunIsConfined) {
    if (!sandbox_available()) GTEST_SKIP() << "this kernel offers no sandbox (no Landlock, no Capsicum)";
    if (std::getenv("OMBRIX_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP() << "under the test wrapper (valgrind) the sandbox's system calls do not reach the kernel";
    }
    const std::string bundle = bundle_of({{"/$bunfs/a.txt", "a"}});
    const std::string two_sections =
        build_elf({.sections = {{.name = ".bun", .data = bundle}, {.name = ".bun", .data = bundle}}});
    struct probe_case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        std::string inside;  // a file the probe tries below the output directory, if any
        std::string report;
    };
    const std::vector<probe_case> cases = {
        {"listing", {"-l", "-o", "out", "app"}, "out/a.txt\n", "", "refused\n"},
        {"unpacking", {"-o", "out", "app"}, "", "out/probe", "refused\ncreated\n"},
        {"unpacking with -f", {"-f", "-o", "out", "app"}, "", "out/probe", "refused\ncreated\n"},
        {"unpacking several bundles", {"-o", "out/%u", "two"}, "", "out/probe", "refused\ncreated\n"},
    };
    for (const probe_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        fs::create_directories(dir.path() / "out");
        write_file(dir.path() / "app", bundle);
        write_file(dir.path() / "two", two_sections);
        const scoped_preload preload(OMBRIX_SANDBOX_PROBE);
        const scoped_environment report("OMBRIX_PROBE_REPORT", (dir.path() / "report").string());
        const scoped_environment outside("OMBRIX_PROBE_OUTSIDE", (dir.path() / "outside").string());
        std::optional<scoped_environment> inside;
        if (!c.inside.empty()) inside.emplace("OMBRIX_PROBE_INSIDE", (dir.path() / c.inside).string());
        expect_result(run_ombrix(c.args, {.cwd = dir.path()}), 0, c.out, "");
        if (!fs::exists(dir.path() / "report")) GTEST_SKIP() << "the probe could not be preloaded";
        EXPECT_EQ(read_file(dir.path() / "report"), c.report);
        EXPECT_FALSE(fs::exists(dir.path() / "outside"));
    }
}
#endif

}  // namespace
}  // namespace ombrix::testing
