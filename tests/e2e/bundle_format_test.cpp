// SPDX-License-Identifier: BSD-2-Clause
// What a run shows of a bundle's trailer and offsets header beyond the
// reader's checks (the cases of tests/support/header_cases.hpp, run in
// tests/unit/bundle_reader_test.cpp and tests/e2e/hostile_test.cpp): the blob
// line, and a section read as a region of its own.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/pointer_cases.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

const module_plan module_m{.name = "/$bunfs/m.js", .content = "mm"};
const module_plan module_n{.name = "/$bunfs/n.js", .content = "nnn"};

class BundleFormat : public ::testing::Test {
protected:
    temp_dir dir;
};

TEST_F(BundleFormat, BlobLineAtVerbosityTwo) {
    struct blob_case {
        const char* what;
        bundle_plan plan;
        std::string line;
    };
    const std::vector<blob_case> cases = {
        {"flags 0 print as 0", {}, "blob 0 bytes, 0 modules, entry 0, flags 0"},
        {"flags 5 print as 0x5", {.flags = 5}, "blob 0 bytes, 0 modules, entry 0, flags 0x5"},
        {"all flag bits", {.flags = 0xFFFFFFFF}, "blob 0 bytes, 0 modules, entry 0, flags 0xffffffff"},
        {"entry point of an empty bundle", {.entry_point = 9}, "blob 0 bytes, 0 modules, entry 9, flags 0"},
        {"blob bytes after leading bytes", {.before = "xyz", .blob_size = 3, .flags = 0x10},
         "blob 3 bytes, 0 modules, entry 0, flags 0x10"},
    };
    for (const blob_case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.path() / "app", build_bundle(c.plan));
        const std::string not_elf = diagnostic("app: not an ELF object, scanning whole file");
        const std::string summary = diagnostic("would extract 0 of 0 modules, 0 bytes into .");
        expect_result(run_ombrix({"-l", "-v", "-v", "app"}, {.cwd = dir.path()}), 0, "",
                      not_elf + diagnostic(c.line) + summary);
        // Not at verbosity 1.
        expect_result(run_ombrix({"-l", "-v", "app"}, {.cwd = dir.path()}), 0, "", not_elf + summary);
    }
    {
        SCOPED_TRACE("with modules, before their lines");
        write_file(dir.path() / "app", build_bundle({.modules = {module_m, module_n}, .entry_point = 1}));
        expect_result(run_ombrix({"-l", "-v", "-v", "app"}, {.cwd = dir.path()}), 0,
                      "./m.js (2 bytes, js/none/binary/server)\n./n.js (3 bytes, js/none/binary/server) [entry]\n",
                      diagnostic("app: not an ELF object, scanning whole file") +
                          diagnostic("blob 133 bytes, 2 modules, entry 1, flags 0") +
                          diagnostic("would extract 2 of 2 modules, 5 bytes into ."));
    }
}

TEST_F(BundleFormat, ASectionIsARegionOfItsOwn) {
    // The section holds bundle m and then a trailer cut by the section's end;
    // the next section starts with the missing newline. Only in the whole
    // file is the second trailer complete.
    const std::string m = build_bundle({.modules = {module_m}});
    const std::string cut(bun_trailer.substr(0, 15));
    write_file(dir.path() / "app",
               build_elf({.sections = {bun_section(m + cut), {.name = ".next", .data = "\n" + noise(100)}}}));
    expect_result(run_ombrix({"-l", "app"}, {.cwd = dir.path()}), 0, "./m.js\n", "");
    // There the header is read from the last half of m's header (zeros)
    // and m's trailer, whose text makes a long argv.
    expect_result(run_ombrix({"-l", "-s", "0", "app"}, {.cwd = dir.path()}), 65, "",
                  diagnostic(pointer_message("argv", 0x7542202D /* "- Bu" */, 0x2D20216E /* "n! -" */, 0)));
}

}  // namespace
}  // namespace ombrix::testing
