// SPDX-License-Identifier: BSD-2-Clause
// The checks of a bundle's trailer and offsets header, in their order, on
// regions made byte by byte.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

const module_plan module_m{.name = "/$bunfs/m.js", .content = "mm"};
const module_plan module_n{.name = "/$bunfs/n.js", .content = "nnn"};
// name 12 + content 2 + one record
constexpr uint64_t blob_m = 12 + 2 + record_size;

const std::string no_trailer = diagnostic("no Bun trailer found: not a Bun standalone binary");
const std::string truncated = diagnostic("truncated payload: no room for the offsets header");

std::string beyond(const std::string& label, uint32_t offset, uint32_t length, uint64_t blob_size) {
    return diagnostic(label + ": offset " + std::to_string(offset) + " plus length " + std::to_string(length) +
                      " exceeds blob size " + std::to_string(blob_size));
}
std::string blob_too_big(uint64_t blob_size, uint64_t room) {
    return diagnostic("blob size " + std::to_string(blob_size) + " exceeds the " + std::to_string(room) +
                      " bytes before the header");
}
std::string table_length(uint32_t length) {
    return diagnostic("module table length " + std::to_string(length) + " is not a multiple of 52");
}

struct region_case {
    const char* what;
    std::string region;
    int status;
    std::string out;
    std::string err;
};

class BundleFormat : public ::testing::Test {
protected:
    // The region is the whole input file (not ELF, so scanned whole), listed
    // at verbosity 0.
    void run_cases(const std::vector<region_case>& cases) {
        for (const region_case& c : cases) {
            SCOPED_TRACE(c.what);
            write_file(dir.path() / "app", c.region);
            expect_result(run_ombrix({"-l", "app"}, {.cwd = dir.path()}), c.status, c.out, c.err);
        }
    }

    temp_dir dir;
};

TEST_F(BundleFormat, TrailerSearch) {
    const std::string m = build_bundle({.modules = {module_m}});
    const std::string n = build_bundle({.modules = {module_n}});
    const std::string trailer(bun_trailer);
    run_cases({
        {"the trailer ends the file", m, 0, "./m.js\n", ""},
        {"bytes around the bundle are ignored", noise(300) + m + noise(300, 2), 0, "./m.js\n", ""},
        {"two bundles: the later trailer counts", m + n, 0, "./n.js\n", ""},
        {"a trailer cut by the end: the earlier one counts", m + trailer.substr(0, 15), 0, "./m.js\n", ""},
        {"newlines after the trailer", m + "\n\n\n---- Bun!\n\n", 0, "./m.js\n", ""},
        {"a near miss after the trailer", m + "\n---- Bun? ----\n", 0, "./m.js\n", ""},
        {"no trailer", noise(1000), 65, "", no_trailer},
        {"only 15 bytes of a trailer", trailer.substr(0, 15), 65, "", no_trailer},
        {"a trailer without its first newline", noise(64) + trailer.substr(1), 65, "", no_trailer},
        {"the trailer alone", trailer, 65, "", truncated},
        {"31 bytes before the trailer", std::string(31, '\0') + trailer, 65, "", truncated},
        {"32 zero bytes before the trailer: an empty bundle", std::string(32, '\0') + trailer, 0, "", ""},
    });
}

TEST_F(BundleFormat, OffsetsHeaderChecks) {
    const auto with_m = [](bundle_plan plan) {
        plan.modules = {module_m};
        return build_bundle(plan);
    };
    run_cases({
        {"the 48-byte empty bundle", build_bundle({}), 0, "", ""},
        {"an empty bundle takes any entry point", build_bundle({.entry_point = 0xFFFFFFFF}), 0, "", ""},
        {"an empty bundle with one byte of argv", build_bundle({.argv = pointer{0, 1}}), 65, "",
         beyond("argv", 0, 1, 0)},

        {"blob size at its limit", with_m({}), 0, "./m.js\n", ""},
        {"blob size one past its limit", with_m({.blob_size = blob_m + 1}), 65, "", blob_too_big(blob_m + 1, blob_m)},
        {"blob size at its limit after leading bytes",
         build_bundle({.before = "xyz", .blob_size = 3}), 0, "", ""},
        {"blob size past its limit after leading bytes",
         build_bundle({.before = "xyz", .blob_size = 4}), 65, "", blob_too_big(4, 3)},
        {"blob size of 64 bits", with_m({.blob_size = UINT64_MAX}), 65, "", blob_too_big(UINT64_MAX, blob_m)},

        {"table length 0: no modules", with_m({.module_table = pointer{14, 0}}), 0, "", ""},
        {"table length 51", with_m({.module_table = pointer{14, 51}}), 65, "", table_length(51)},
        {"table length 53", with_m({.module_table = pointer{14, 53}}), 65, "", table_length(53)},
        {"table past the blob", with_m({.module_table = pointer{14, 104}}), 65, "",
         beyond("module table", 14, 104, blob_m)},
        {"table offset sum not cut to 32 bits", with_m({.module_table = pointer{0xFFFFFFFF, 52}}), 65, "",
         beyond("module table", 0xFFFFFFFF, 52, blob_m)},
        {"empty table at any offset", with_m({.module_table = pointer{0xFFFFFFFF, 0}}), 0, "", ""},

        {"argv text in the blob", with_m({.argv_text = std::string("bun\0a", 5)}), 0, "./m.js\n", ""},
        {"argv ending at the blob end", with_m({.argv = pointer{blob_m - 1, 1}}), 0, "./m.js\n", ""},
        {"argv one past the blob end", with_m({.argv = pointer{blob_m, 1}}), 65, "",
         beyond("argv", blob_m, 1, blob_m)},
        {"argv offset sum not cut to 32 bits", with_m({.argv = pointer{0xFFFFFFFF, 1}}), 65, "",
         beyond("argv", 0xFFFFFFFF, 1, blob_m)},
        {"empty argv at any offset", with_m({.argv = pointer{0xFFFFFFFF, 0}}), 0, "./m.js\n", ""},

        {"entry point count - 1", build_bundle({.modules = {module_m, module_n}, .entry_point = 1}), 0,
         "./m.js\n./n.js\n", ""},
        {"entry point == count", build_bundle({.modules = {module_m, module_n}, .entry_point = 2}), 65, "",
         diagnostic("entry point index 2 is beyond the 2 modules")},
        {"entry point far beyond", with_m({.entry_point = 0xFFFFFFFF}), 65, "",
         diagnostic("entry point index 4294967295 is beyond the 1 modules")},
    });
}

TEST_F(BundleFormat, ChecksRunInTheirOrder) {
    const auto with_m = [](bundle_plan plan) {
        plan.modules = {module_m};
        return build_bundle(plan);
    };
    const pointer bad_argv{0, 1000};
    const pointer bad_table{1000, 52};
    run_cases({
        {"trailer before header room", noise(20) + std::string(bun_trailer.substr(0, 15)), 65, "", no_trailer},
        {"blob size before table length",
         with_m({.blob_size = blob_m + 1, .module_table = pointer{14, 51}}), 65, "", blob_too_big(blob_m + 1, blob_m)},
        {"table length before table bounds", with_m({.module_table = pointer{1000, 51}}), 65, "", table_length(51)},
        {"table bounds before argv", with_m({.module_table = bad_table, .argv = bad_argv}), 65, "",
         beyond("module table", 1000, 52, blob_m)},
        {"argv before entry point", with_m({.entry_point = 7, .argv = bad_argv}), 65, "",
         beyond("argv", 0, 1000, blob_m)},
        {"header checks before module pointers",
         build_bundle({.modules = {{.name = "a", .content = "x", .content_pointer = pointer{1000, 1}}},
                       .entry_point = 1}),
         65, "", diagnostic("entry point index 1 is beyond the 1 modules")},
    });
}

TEST_F(BundleFormat, ModulePointerSumsAreNotCutTo32Bits) {
    const auto one = [](pointer content) {
        return build_bundle({.modules = {{.name = "/$bunfs/m.js", .content = "mm", .content_pointer = content}}});
    };
    run_cases({
        {"offset 0xFFFFFFFF, length 0", one({0xFFFFFFFF, 0}), 0, "./m.js\n", ""},
        {"offset 0xFFFFFFFF, length 1", one({0xFFFFFFFF, 1}), 65, "",
         beyond("module content", 0xFFFFFFFF, 1, blob_m)},
        {"offset 1, length 0xFFFFFFFF", one({1, 0xFFFFFFFF}), 65, "",
         beyond("module content", 1, 0xFFFFFFFF, blob_m)},
    });
}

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
                  beyond("argv", 0x7542202D /* "- Bu" */, 0x2D20216E /* "n! -" */, 0));
}

}  // namespace
}  // namespace ombrix::testing
