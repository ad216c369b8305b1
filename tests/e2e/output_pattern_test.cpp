// SPDX-License-Identifier: BSD-2-Clause
// The -o pattern: its validation, its formatting with each bundle's section
// number, and the output directories it creates.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/output_pattern_cases.hpp"
#include "support/process.hpp"
#include "support/stopped_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

// Runs the real program in temporary directories and checks exit status, both output streams and
// the exact set of entries left on disk. Small bundles, wrapped in ELF files at chosen section
// numbers or left bare, are the input, so a number in a path can be traced back to the section it
// came from. Cases with -l check the pattern without writing; the others compare the directories
// and files made. Failures must leave behind exactly the entries listed, which pins down how far a
// run got before it stopped.
const std::string bundle_a = bundle_of({{"/$bunfs/a.js", "aa"}});
const std::string bundle_b = bundle_of({{"/$bunfs/b.js", "bbb"}});
// Namespace-scope objects in one source file are initialized from top to bottom, so the bundles
// have to stay above the ELF files built from them.
const std::string one_section = build_elf({.sections = sections_at({{12, bun_section(bundle_a)}})});
const std::string two_sections =
    build_elf({.sections = sections_at({{12, bun_section(bundle_a)}, {14, bun_section(bundle_b)}})});

// The refusal when several bundles would share one directory. Without -o the pattern to pass is
// ".", the default.
std::string several(size_t count, const std::string& pattern) {
    return diagnostic(several_bundles_message(count, pattern));
}

// GoogleTest builds a new fixture for each test, so tests share no directory, but the cases looped
// over inside one test do.
class OutputPattern : public ::testing::Test {
protected:
    run_result run(const std::vector<std::string>& args) { return run_ombrix(args, {.cwd = dir.path()}); }

    temp_dir dir;
};

// An ELF file with `count` ".bun" sections (12, 14, ...), each holding a.js.
std::string with_bundles(size_t count) {
    // For a count of 3 the sections are 12, 14 and 16. With 0 no ".bun" section is placed.
    std::vector<std::pair<size_t, section_plan>> placed;
    for (size_t i = 0; i < count; ++i) placed.push_back({12 + 2 * i, bun_section(bundle_a)});
    return build_elf({.sections = sections_at(std::move(placed))});
}

TEST_F(OutputPattern, TheValidationCasesThroughTheProgram) {
    for (const accepted_pattern& c : accepted_patterns()) {
        SCOPED_TRACE(std::string("accepted: ") + c.pattern);
        // Replaces the previous case's input. As -l writes nothing, "app" stays the only entry
        // from case to case.
        write_file(dir.path() / "app", with_bundles(c.bundles));
        const run_result result = run({"-l", "-o", c.pattern, "app"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    for (const refused_pattern& c : refused_patterns()) {
        SCOPED_TRACE(c.what);
        write_file(dir.path() / "app", with_bundles(c.bundles));
        expect_result(run({"-l", "-o", c.pattern, "app"}), 64, "", diagnostic(c.message));
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
    }
}

TEST_F(OutputPattern, EveryConversionPrintsTheSectionNumber) {
    // Each case's section, in an ELF file (up to what a test file holds), or
    // the whole file as number 0; listing never creates a directory.
    const std::string script = script_with(bundle_a);
    for (const formatted_pattern& c : formatted_patterns()) {
        if (c.section > 255) continue;
        SCOPED_TRACE(std::string(c.what) + ", section " + std::to_string(c.section));
        // A bare script has no section table, so its bundle gets the number 0.
        write_file(dir.path() / "app", c.section == 0 ? script
                                                      : build_elf({.sections = sections_at(
                                                                       {{c.section, bun_section(bundle_a)}})}));
        // The separator is added only where the directory has none: "out12" gives "out12/a.js",
        // while "out/" gives "out/a.js" and not "out//a.js".
        const std::string joined = c.directory + (c.directory.ends_with('/') ? "" : "/") + "a.js\n";
        expect_result(run({"-l", "-o", c.pattern, "app"}), 0, joined, "");
        EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
    }
}

TEST_F(OutputPattern, CheckedAfterLocationAndBeforeAnyDirectory) {
    write_file(dir.path() / "app", two_sections);
    // The second size is one byte larger because "bbb" is one byte longer than "aa" and the names
    // are equally long. Changing either bundle, or the layout build_elf gives, changes these
    // numbers.
    const std::string found12 = diagnostic("app: found .bun section 12 at offset 144, 114 bytes");
    const std::string found14 = diagnostic("app: found .bun section 14 at offset 272, 115 bytes");
    expect_result(run({"-l", "-v", "app"}), 64, "", found12 + found14 + several(2, "."));
    expect_result(run({"-v", "app"}), 64, "", found12 + found14 + several(2, "."));
    expect_result(run({"-o", "a/b%s", "app"}), 64, "", diagnostic("-o: %s is not a number: a/b%s"));
    // The pattern is as bad as in the run before, yet the status is 65 and not 64: finding no
    // bundle in section 7 ends the run before the pattern is looked at.
    expect_result(run({"-s", "7", "-o", "a/b%s", "app"}), 65, "",
                  diagnostic("app: no bundle in any .bun section asked for"));
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
}

TEST_F(OutputPattern, DirectoriesAreCreatedPerBundle) {
    struct write_case {
        const char* what;
        std::string pattern;
        // Points at the namespace-scope inputs, which outlive the table.
        const std::string* file;
        std::vector<std::string> made;  // besides app
    };
    const std::vector<write_case> cases = {
        {"one directory per section", "out-%u", &two_sections,
         {"out-12/", "out-12/a.js", "out-14/", "out-14/b.js"}},
        {"a chain", "a/b/c", &one_section, {"a/", "a/b/", "a/b/c/", "a/b/c/a.js"}},
        {"a chain with a trailing slash", "a/b/c/", &one_section, {"a/", "a/b/", "a/b/c/", "a/b/c/a.js"}},
        {"a doubled slash", "a//b%u", &one_section, {"a/", "a/b12/", "a/b12/a.js"}},
        {"the current directory", ".", &one_section, {"a.js"}},
        {"the whole file's number", "%u", &bundle_a, {"0/", "0/a.js"}},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, since several of them write the same a/b/c/a.js and
        // the expected list covers everything below it.
        const temp_dir here;
        write_file(here.path() / "app", *c.file);
        expect_result(run_ombrix({"-o", c.pattern, "app"}, {.cwd = here.path()}), 0, "", "");
        std::vector<std::string> expected = c.made;
        expected.push_back("app");
        // The comparison depends on order, and "app" falls in different places: after "a.js" and
        // "0/a.js", but before "out-12/".
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_below(here.path()), expected);
    }
    temp_dir here;
    write_file(here.path() / "app", two_sections);
    ASSERT_EQ(run_ombrix({"-o", "out-%u", "app"}, {.cwd = here.path()}).status, 0);
    // The contents differ by section, so swapped bundles would show here.
    EXPECT_EQ(read_file(here.path() / "out-12/a.js"), "aa");
    EXPECT_EQ(read_file(here.path() / "out-14/b.js"), "bbb");
}

TEST_F(OutputPattern, AnAbsolutePatternCreatesItsChainBelowTheRoot) {
    // The leading "/" is no prefix to create; every later one is.
    write_file(dir.path() / "app", one_section);
    const std::string absolute = (dir.path() / "x" / "y%u").string();
    expect_result(run({"-o", absolute, "app"}), 0, "", "");
    // Dropping the two characters of "%u" and adding "12/a.js" gives the expected path, with one
    // slash even though the pattern ends in one. The a.js from the run before does not disturb a
    // listing.
    expect_result(run({"-l", "-o", absolute + "/", "app"}), 0, absolute.substr(0, absolute.size() - 2) + "12/a.js\n",
                  "");
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"app", "x/", "x/y12/", "x/y12/a.js"}));
}

TEST_F(OutputPattern, ExistingEntriesOnTheWayAreAccepted) {
    fs::create_directories(dir.path() / "a/b");
    fs::create_directory(dir.path() / "real");
    // The link's target is relative to the directory that holds the link. The module then appears
    // as real/a.js, and the link itself is listed without a slash.
    fs::create_directory_symlink("real", dir.path() / "link");
    write_file(dir.path() / "app", one_section);
    expect_result(run({"-o", "a/b/c", "app"}), 0, "", "");
    expect_result(run({"-o", "link", "app"}), 0, "", "");
    EXPECT_EQ(files_below(dir.path()),
              (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/c/a.js", "app", "link", "real/",
                                        "real/a.js"}));
}

TEST_F(OutputPattern, APrefixThatIsAFileFailsOnlyAtTheModules) {
    write_file(dir.path() / "f", "a file");
    write_file(dir.path() / "app", one_section);
    // Its module lies in a subdirectory, so the first thing to fail is making f/sub, not opening a
    // file.
    write_file(dir.path() / "deep", build_elf({.sections = {bun_section(bundle_of({{"/$bunfs/sub/a.js", "x"}}))}}));
    // The directory step accepts f; the file or its directory cannot be made.
    expect_result(run({"-o", "f", "app"}), 73, "", diagnostic("f/a.js: Not a directory"));
    expect_result(run({"-o", "f", "deep"}), 73, "", diagnostic("mkdir: f/sub: Not a directory"));
    // A directory to be made below f fails at once.
    expect_result(run({"-o", "f/x%u", "app"}), 73, "", diagnostic("mkdir: f/x12: Not a directory"));
    // Climbing out of it again is no way round: the path stops at f/..
    expect_result(run({"-o", "f/../x", "app"}), 73, "", diagnostic("mkdir: f/..: Not a directory"));
    expect_result(run({"-o", "f/./x%u", "app"}), 73, "", diagnostic("mkdir: f/.: Not a directory"));
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"app", "deep", "f"}));
    EXPECT_EQ(read_file(dir.path() / "f"), "a file");
}

#if defined(OMBRIX_STOP_AT_CALL)
TEST_F(OutputPattern, EveryWriteLocatesInAChildAndEachOfSeveralBundlesIsWrittenByOne) {
    // The ELF structure is read by a child of its own whatever the pattern;
    // a single bundle is then written by the run itself, each of several by
    // a child confined to its own output directory.
    write_file(dir.path() / "one", one_section);
    write_file(dir.path() / "two", two_sections);
    const struct {
        const char* pattern;
        const char* input;
        // One for the child that locates the bundles, plus one per writer when there are several:
        // 1 + 2 = 3 for "two".
        size_t forks;
        std::vector<std::pair<std::string, std::string>> made;  // each file and what it holds
    } cases[] = {{"out", "one", 1, {{"out/a.js", "aa"}}},
                 {"out%%", "one", 1, {{"out%/a.js", "aa"}}},
                 {"out%u", "one", 1, {{"out12/a.js", "aa"}}},
                 {"out%u", "two", 3, {{"out12/a.js", "aa"}, {"out14/b.js", "bbb"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.input);
        // Names one fork more than the largest expected count, so a fourth would be counted too.
        const stopped_run_result result = run_stopping({"-o", c.pattern, c.input}, dir.path(),
                                                       "fork,fork:2,fork:3,fork:4",
                                                       [](const stop_event&) { return true; });
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        expect_result(result.run, 0, "", "");
        EXPECT_EQ(result.stops.size(), c.forks);
        for (const auto& [file, contents] : c.made) {
            EXPECT_EQ(read_file(dir.path() / file), contents) << file;
            // The last two cases both write out12/a.js, and without -f an existing file is
            // refused.
            fs::remove_all((dir.path() / file).parent_path());
        }
    }
}
#endif

// A writer that fails part-way has printed lines of its own: they reach the
// standard output before the run ends with its status.
TEST_F(OutputPattern, AWriterThatFailsPartWayLosesNoLineItPrinted) {
    const std::string clash = bundle_of({{"/$bunfs/c.js", "c"}, {"/$bunfs/x/../c.js", "again"}, {"/$bunfs/d.js", "d"}});
    write_file(dir.path() / "two",
               build_elf({.sections = sections_at({{12, bun_section(bundle_a)}, {14, bun_section(clash)}})}));
    expect_result(run({"-v", "-o", "out%u", "two"}), 73, "out12/a.js\nout14/c.js\n",
                  diagnostic("two: found .bun section 12 at offset " +
                             std::to_string(elf_layout({.sections = sections_at({{12, bun_section(bundle_a)},
                                                                                  {14, bun_section(clash)}})})
                                                .section_offsets[12]) +
                             ", " + std::to_string(bundle_a.size()) + " bytes") +
                      diagnostic("two: found .bun section 14 at offset " +
                                 std::to_string(elf_layout({.sections = sections_at({{12, bun_section(bundle_a)},
                                                                                      {14, bun_section(clash)}})})
                                                    .section_offsets[14]) +
                                 ", " + std::to_string(clash.size()) + " bytes") +
                      diagnostic("extracted 1 of 1 modules, 2 bytes into out12") +
                      diagnostic("out14/c.js: already exists (-f overwrites)"));
    EXPECT_EQ(read_file(dir.path() / "out14/c.js"), "c");
}

TEST_F(OutputPattern, TheDirectoryIsMadeBeforeTheBundleIsChecked) {
    // Indexes start at 0, so 1 is just past the only module. The file is no ELF object, hence
    // out/0/, which stays behind empty after the failure.
    write_file(dir.path() / "app", build_bundle({.modules = {{.name = "/$bunfs/a.js", .content = "aa"}},
                                                 .entry_point = 1}));
    expect_result(run({"-o", "out/%u", "app"}), 65, "", diagnostic("entry point index 1 is beyond the 1 modules"));
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"app", "out/", "out/0/"}));
}

}  // namespace
}  // namespace ombrix::testing
