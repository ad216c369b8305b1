// SPDX-License-Identifier: BSD-2-Clause
// Where bundles are found: ".bun" sections in index order, the -s filter,
// unusable sections, and the whole-file scan of other files.
#include "e2e/libelf_outcomes.hpp"
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/environment.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::testing {
namespace {

// Three tellable bundles: which one was read shows in the listing.
const std::string bundle_a = bundle_of({{"/$bunfs/a.js", "aa"}});
// The contents of a, b and c are 2, 3 and 1 bytes long, so the byte count in a summary tells the
// bundles apart as well as the name does.
const std::string bundle_b = bundle_of({{"/$bunfs/b.js", "bbb"}});
const std::string bundle_c = bundle_of({{"/$bunfs/c.js", "c"}});

// The module line and summary of each bundle at -l -v with the pattern s%u.
std::string listed_a(int n) { return "s" + std::to_string(n) + "/a.js (2 bytes, js/none/binary/server) [entry]\n"; }
// n is what %u turns into: the section number, or 0 when the bundle came from a scan of the whole
// file.
std::string listed_b(int n) { return "s" + std::to_string(n) + "/b.js (3 bytes, js/none/binary/server) [entry]\n"; }
std::string listed_c(int n) { return "s" + std::to_string(n) + "/c.js (1 bytes, js/none/binary/server) [entry]\n"; }
// Suits bundles of a single module, as the three above are.
std::string summary(int n, int bytes) {
    return diagnostic("would extract 1 of 1 modules, " + std::to_string(bytes) + " bytes into s" + std::to_string(n));
}

// Expected for an ELF file that yields no usable section, where the scan is allowed. A file not
// taken for ELF gets the next message instead.
const std::string scanning = diagnostic("app: no bundle in a .bun section, scanning whole file");
const std::string not_elf = diagnostic("app: not an ELF object, scanning whole file");
// Goes with status 65: -s named sections, none of them gave a bundle, and 0 was not among the
// numbers, so there is no scan to fall back on.
const std::string none_asked = diagnostic("app: no bundle in any .bun section asked for");
// This and no_trailer share one signature so that the table of unusable sections can hold either
// as a function pointer.
std::string empty(int n) { return diagnostic("app: .bun section " + std::to_string(n) + " is empty"); }
std::string no_trailer(int n) { return diagnostic("app: .bun section " + std::to_string(n) + " holds no trailer"); }

// Keeps the plan beside the functions that read it, so the file's bytes and the expected offsets
// come from the same source. Change the plan in a copy and both follow.
struct elf_file {
    elf_plan plan;
    std::string bytes() const { return build_elf(plan); }
    // The verbose message for a usable section.
    std::string found(size_t n) const {
        // Section 0 of an ELF file is the reserved null section and is not in the plan, so section
        // n is plan.sections[n - 1], while section_offsets is indexed by n itself. n must
        // therefore be at least 1.
        return diagnostic("app: found .bun section " + std::to_string(n) + " at offset " +
                          std::to_string(elf_layout(plan).section_offsets[n]) + ", " +
                          std::to_string(plan.sections[n - 1].data.size()) + " bytes");
    }
};

// googletest builds a new fixture for each test, so dir is fresh per test but shared by the checks
// within one. That works because listing leaves nothing behind, which each check confirms, and
// because app is rewritten each time.
class Location : public ::testing::Test {
protected:
    // Lists `file` as app with -l -v -o s%u and the extra options.
    void check(const std::string& file, std::vector<std::string> options, int status, const std::string& out,
               const std::string& err) {
        expect_result(list(file, options), status, out, err);
        // A listing with -o must not create the s directories, so app has to remain the sole file.
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
    }

    // The same, where libelf's elf_begin may refuse the file instead.
    void check_unless_refused(const std::string& file, std::vector<std::string> options, int status,
                              const std::string& out, const std::string& err) {
        expect_result_unless_elf_begin_refused(list(file, options), "app", status, out, err);
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
    }

    // The extra options go before the file name, which stays last, so no operands narrow the
    // listing. Returns the raw result for tests that cannot compare standard error exactly.
    run_result list(const std::string& file, const std::vector<std::string>& options) {
        write_file(dir.path() / "app", file);
        std::vector<std::string> args{"-l", "-v", "-o", "s%u"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("app");
        return run_ombrix(args, {.cwd = dir.path()});
    }

    temp_dir dir;
};

// Must stay below bundle_a and bundle_b: objects at namespace scope in one source file are
// initialized in order of definition, and this one copies their contents.
const elf_file two_sections{{.sections = sections_at({{12, bun_section(bundle_a)}, {14, bun_section(bundle_b)}})}};

// Covers how -s numbers combine: they form a set, so order and repeats do not matter, and 0 stands
// for the whole-file scan, not for a section.
TEST_F(Location, UsableSectionsInIndexOrderFilteredBySectionNumbers) {
    const elf_file& f = two_sections;
    const std::string both_out = listed_a(12) + listed_b(14);
    // Both sections are announced before either bundle is summarized, since locating finishes
    // before listing starts.
    const std::string both_err = f.found(12) + f.found(14) + summary(12, 2) + summary(14, 3);
    {
        SCOPED_TRACE("no -s: both sections");
        check(f.bytes(), {}, 0, both_out, both_err);
    }
    {
        SCOPED_TRACE("-s 14");
        check(f.bytes(), {"-s", "14"}, 0, listed_b(14), f.found(14) + summary(14, 3));
    }
    {
        SCOPED_TRACE("-s 14 -s 12: still in index order");
        check(f.bytes(), {"-s", "14", "-s", "12"}, 0, both_out, both_err);
    }
    {
        SCOPED_TRACE("-s 12 -s 12: listed once");
        check(f.bytes(), {"-s", "12", "-s", "12"}, 0, listed_a(12), f.found(12) + summary(12, 2));
    }
    {
        SCOPED_TRACE("-s 0 -s 12: the section");
        // The scan is a fallback: with section 12 usable, the 0 has no effect and no scanning
        // message appears.
        check(f.bytes(), {"-s", "0", "-s", "12"}, 0, listed_a(12), f.found(12) + summary(12, 2));
    }
    {
        SCOPED_TRACE("-s 0: the whole file, whose last trailer is section 14's");
        // No section was asked for, so neither is announced, although both are usable. The listing
        // goes to s0 and shows bundle b, the 3-byte one.
        check(f.bytes(), {"-s", "0"}, 0, listed_b(0), scanning + summary(0, 3));
    }
    {
        SCOPED_TRACE("-s 7: not a .bun section");
        check(f.bytes(), {"-s", "7"}, 65, "", none_asked);
    }
    {
        SCOPED_TRACE("-s 13: a filler section");
        check(f.bytes(), {"-s", "13"}, 65, "", none_asked);
    }
    {
        SCOPED_TRACE("big-endian shared object");
        elf_file big = f;
        big.plan.type = et_dyn;
        big.plan.big_endian = true;
        // The expected text still comes from the original plan, which holds because the file type
        // and byte order leave the section offsets as they were. The bundles themselves are the
        // same bytes in both files.
        check(big.bytes(), {}, 0, both_out, both_err);
    }
}

TEST_F(Location, UnusableSectionsAreSkippedWithWarnings) {
    // Each case: an unusable section at 3, a usable one with bundle a at 5,
    // and bundle c after the section headers for a whole-file scan.
    struct skip_case {
        const char* what;
        section_plan unusable;
        // Called with the section number. Null means that the section is passed over without a
        // message.
        std::string (*warning)(int);
    };
    // The two warnings divide the cases that are .bun sections: no readable data counts as empty,
    // and data without a complete trailer gets the other message. The cut case loses just its last
    // byte. Names must match exactly, so a longer name, other case or a missing dot makes it an
    // unrelated section, which is not worth a warning.
    const std::vector<skip_case> cases = {
        {"empty", {.name = ".bun"}, empty},
        {"data past the end of the file", {.name = ".bun", .data = bundle_b, .offset = 1 << 20}, empty},
        {"NOBITS, silently", {.name = ".bun", .type = sht_nobits, .data = bundle_b}, nullptr},
        {"15 bytes", {.name = ".bun", .data = bundle_b.substr(bundle_b.size() - 15)}, no_trailer},
        {"no trailer", {.name = ".bun", .data = noise(200)}, no_trailer},
        {"trailer cut by the section end",
         {.name = ".bun", .data = bundle_b.substr(0, bundle_b.size() - 1)}, no_trailer},
        {"named .bun2, silently", {.name = ".bun2", .data = bundle_b}, nullptr},
        {"named .BUN, silently", {.name = ".BUN", .data = bundle_b}, nullptr},
        {"named bun, silently", {.name = "bun", .data = bundle_b}, nullptr},
        {"name not in the name table, silently",
         {.name = ".bun", .data = bundle_b, .name_offset = 0xFFFFFF}, nullptr},
    };
    for (const skip_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string warning = c.warning ? c.warning(3) : "";
        // One bad section must not spoil the next: section 5 is still used, and bundle c in the
        // tail is ignored because no scan is needed.
        const elf_file with_usable{{.sections = sections_at({{3, c.unusable}, {5, bun_section(bundle_a)}}),
                                    .tail = bundle_c}};
        check(with_usable.bytes(), {}, 0, listed_a(5), warning + with_usable.found(5) + summary(5, 2));

        // With nothing usable the scan runs. Some cases leave bundle b's bytes earlier in the
        // file, but c at the very end has the last trailer, so c is listed.
        const elf_file alone{{.sections = sections_at({{3, c.unusable}}), .tail = bundle_c}};
        check(alone.bytes(), {}, 0, listed_c(0), warning + scanning + summary(0, 1));
        // Asking for section 3 alone rules out the scan, so the run fails although bundle c is in
        // the file. Adding 0 in the next check allows it again.
        check(alone.bytes(), {"-s", "3"}, 65, "", warning + none_asked);
        check(alone.bytes(), {"-s", "3", "-s", "0"}, 0, listed_c(0), warning + scanning + summary(0, 1));
    }
}

TEST_F(Location, SectionTypeAndFlagsDoNotMatter) {
    // The sections are given directly, without fillers, so they are numbers 1 and 2. Being named
    // .bun is enough even for one typed as a string table; a NOBITS section, tested above, is the
    // exception.
    const elf_file f{{.sections = {{.name = ".bun", .type = 7, .flags = 0, .data = bundle_a},
                                   {.name = ".bun", .type = sht_strtab, .data = bundle_b}}}};
    check(f.bytes(), {}, 0, listed_a(1) + listed_b(2), f.found(1) + f.found(2) + summary(1, 2) + summary(2, 3));
}

TEST_F(Location, ASectionWithATrailerIsTakenEvenWhenItsBundleIsBroken) {
    // In the whole file, the filler sections ahead would make room for the
    // blob; only the section's own bytes count, and bundle c after the
    // headers is not looked at instead.
    bundle_plan plan{.modules = {{.name = "/$bunfs/b.js", .content = "bbb"}}};
    // Read before blob_size is set, so this is the true size. One byte more is the smallest claim
    // that no longer fits before the header.
    const uint64_t room = layout_bundle(plan).blob_size;
    plan.blob_size = room + 1;
    const elf_file f{{.sections = sections_at({{4, bun_section(build_bundle(plan))}}), .tail = bundle_c}};
    // The section is announced as found, then the bundle is rejected with status 65. Having a
    // trailer commits the run to this section, so there is no fallback to the scan.
    check(f.bytes(), {}, 65, "",
          f.found(4) + diagnostic("blob size " + std::to_string(room + 1) + " exceeds the " + std::to_string(room) +
                                  " bytes before the header"));
}

TEST_F(Location, FilesThatAreNotElfAreScannedWhole) {
    struct file_case {
        const char* what;
        std::string file;
        bool elf_begin_may_refuse;  // as elftoolchain's does
    };
    // Both damaged files hold a proper .bun section, yet the bundle has to come from the scan,
    // since one bad identification byte is enough for the file not to be read as ELF.
    std::string bad_class = build_elf({.sections = {bun_section(bundle_a)}});
    bad_class[4] = 3;  // neither 32 nor 64 bits
    std::string bad_encoding = build_elf({.sections = {bun_section(bundle_a)}});
    bad_encoding[5] = 3;  // neither little- nor big-endian
    const std::vector<file_case> cases = {
        {"script with a bundle appended", script_with(bundle_a), false},
        {"ELF magic with a bad class", bad_class, true},
        {"ELF magic with a bad byte order", bad_encoding, true},
        {"archive magic and no archive member", "!<arch>\n" + bundle_a, true},
        {"nothing but the bundle", bundle_a, false},
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Picks the check by the case, so that the four expectations below are written once for
        // files that elf_begin may refuse and for those it may not.
        const auto expect = [&](std::vector<std::string> options, int status, const std::string& out,
                                const std::string& err) {
            if (c.elf_begin_may_refuse) {
                check_unless_refused(c.file, options, status, out, err);
            } else {
                check(c.file, options, status, out, err);
            }
        };
        expect({}, 0, listed_a(0), not_elf + summary(0, 2));
        expect({"-s", "0"}, 0, listed_a(0), not_elf + summary(0, 2));
        // A 0 anywhere among the numbers permits the scan. Section 12 cannot exist in such a file
        // and is not complained about.
        expect({"-s", "0", "-s", "12"}, 0, listed_a(0), not_elf + summary(0, 2));
        // Without the 0 the bundle is left alone, and both messages are expected, the one about
        // the file type first.
        expect({"-s", "12"}, 65, "", not_elf + none_asked);
    }
    {
        SCOPED_TRACE("no trailer anywhere");
        check(noise(5000), {}, 65, "", not_elf + diagnostic("no Bun trailer found: not a Bun standalone binary"));
    }
    {
        SCOPED_TRACE("no message below verbosity 1");
        write_file(dir.path() / "app", script_with(bundle_a));
        // Run directly, not through list(), which would add -v and -o. Without -o the path starts
        // with "./".
        expect_result(run_ombrix({"-l", "app"}, {.cwd = dir.path()}), 0, "./a.js\n", "");
    }
}

TEST_F(Location, ElfFilesWithUnreadableSectionNamesOrHeadersAreScannedWhole) {
    // The .bun section is sound in the cases that use this. What is damaged is the way to its name
    // or header, so finding bundle a under s0 proves that the scan did it.
    const std::vector<section_plan> sections = sections_at({{2, bun_section(bundle_a)}});
    {
        SCOPED_TRACE("the name table index cannot be read");
        // The index is in section 0, and the header table lies past the end.
        const run_result r = list(build_elf({.sections = sections, .shoff = 1 << 20, .shstrndx = shn_xindex}), {});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, listed_a(0));
        // The message ends in libelf's own text, which differs between implementations, so just
        // its start is compared, and then the rest of the output exactly. This is why the case
        // calls list() and not check().
        EXPECT_TRUE(libelf_line_then(r.err, "app: elf_getshdrstrndx: ", scanning + summary(0, 2)));
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
    }
    {
        SCOPED_TRACE("the name table index names no section");
        // An index without a section, like the wrong kind of section in the next case, gives no
        // libelf message: the names are simply unusable.
        check(build_elf({.sections = sections, .shstrndx = 77}), {}, 0, listed_a(0), scanning + summary(0, 2));
    }
    {
        SCOPED_TRACE("the name table index names a section that is no string table");
        check(build_elf({.sections = sections, .shstrndx = 1}), {}, 0, listed_a(0), scanning + summary(0, 2));
    }
    {
        SCOPED_TRACE("the section header table is cut short");
        // Neither libelf reads a header table that does not fit in the file:
        // elfutils takes it for no table, elftoolchain fails elf_nextscn.
        const elf_plan plan{.sections = sections};
        // Leaves the headers of sections 0 and 1 whole and 10 bytes of the one for section 2, the
        // .bun section. The bundle's data lies before the table and survives the cut.
        const size_t cut = elf_layout(plan).shoff + 2 * section_header_size + 10;
        check(build_elf({.sections = sections, .cut_at = cut}), {}, 0, listed_a(0), scanning + summary(0, 2));
    }
    {
        SCOPED_TRACE("the section header table lies past the end");
        check(build_elf({.sections = sections, .shoff = 1 << 20}), {}, 0, listed_a(0), scanning + summary(0, 2));
    }
    {
        SCOPED_TRACE("no sections at all");
        // Here the bundle is in no section at all: it follows the ELF data as a tail.
        check(build_elf({.shoff = 0, .shnum = 0, .shstrndx = 0, .tail = bundle_a}), {}, 0, listed_a(0),
              scanning + summary(0, 2));
    }
}

TEST_F(Location, AnUnreadableSectionHeaderEndsTheRunBeforeLaterSections) {
    // Neither libelf fails to read the header of a section that elf_nextscn
    // gave, whatever the file, so a preloaded stand-in fails it for section
    // 3, between two usable ".bun".
    const elf_file file{{.sections = sections_at({{2, bun_section(bundle_a)}, {4, bun_section(bundle_b)}})}};
    write_file(dir.path() / "app", file.bytes());
    // A directory of its own, so that the marker file does not disturb the check that dir holds
    // nothing but app.
    temp_dir signs;
    const std::string called = (signs.path() / "called").string();
    // The three scoped objects must outlive the run below, because the program inherits the
    // environment they set. The number 3 selects the section whose header read fails.
    const scoped_preload preload(OMBRIX_FAILING_SHDR);
    const scoped_environment failing("OMBRIX_FAIL_SHDR", "3");
    const scoped_environment announce("OMBRIX_FAIL_SHDR_CALLED", called);

    const run_result result = run_ombrix({"-l", "-v", "-o", "s%u", "app"}, {.cwd = dir.path()});
    // A missing or empty marker means the preloaded library was never reached, and the run then
    // says nothing about the failure path. The test is skipped instead of passing or failing for
    // the wrong reason.
    if (!std::filesystem::exists(called) || read_file(called).empty()) {
        GTEST_SKIP() << "the program never called the stand-in " << OMBRIX_FAILING_SHDR
                     << ": LD_PRELOAD cannot put it in front of libelf here";
    }
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 65);
    // Section 2 was usable, but nothing is listed from it: the failure comes while sections are
    // still being located.
    EXPECT_EQ(result.out, "");
    // Section 2 was found; the failure is the last line.
    const std::string found = file.found(2);
    // An assertion, not an expectation, because the substr below throws when the output is shorter
    // than the found message.
    ASSERT_TRUE(result.err.starts_with(found)) << result.err;
    // The empty remainder shows that section 4 is not announced and that no whole-file scan is
    // tried after the failure.
    EXPECT_TRUE(libelf_line_then(std::string_view(result.err).substr(found.size()), "app: gelf_getshdr: ", ""));
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
}

}  // namespace
}  // namespace ombrix::testing
