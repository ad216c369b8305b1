// SPDX-License-Identifier: BSD-2-Clause
// The -o pattern: its validation, its formatting with each bundle's section
// number, and the output directories it creates.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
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

const std::string bundle_a = bundle_of({{"/$bunfs/a.js", "aa"}});
const std::string bundle_b = bundle_of({{"/$bunfs/b.js", "bbb"}});
const std::string one_section = build_elf({.sections = sections_at({{12, bun_section(bundle_a)}})});
const std::string two_sections =
    build_elf({.sections = sections_at({{12, bun_section(bundle_a)}, {14, bun_section(bundle_b)}})});

std::string several(size_t count, const std::string& pattern) {
    return diagnostic("-o: " + std::to_string(count) + " bundles to unpack and \"" + pattern +
                      "\" names one place; give it a %u");
}

struct pattern_case {
    const char* what;
    std::string pattern;
    const std::string* file;
    int status;
    std::string out;
    std::string err;
};

class OutputPattern : public ::testing::Test {
protected:
    run_result run(const std::vector<std::string>& args) { return run_ombrix(args, {.cwd = dir.path()}); }

    // Lists with -o pattern; listing never creates a directory.
    void list_cases(const std::vector<pattern_case>& cases) {
        for (const pattern_case& c : cases) {
            SCOPED_TRACE(c.what);
            write_file(dir.path() / "app", *c.file);
            expect_result(run({"-l", "-o", c.pattern, "app"}), c.status, c.out, c.err);
            EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
        }
    }

    temp_dir dir;
};

TEST_F(OutputPattern, MalformedPatternsAreRefused) {
    const std::string* one = &one_section;
    const std::string* two = &two_sections;
    const auto bare = [](const std::string& p) { return diagnostic("-o: pattern ends in a bare %: " + p); };
    const auto not_number = [](char c, const std::string& p) {
        return diagnostic(std::string("-o: %") + c + " is not a number: " + p);
    };
    list_cases({
        {"a bare % at the end", "out%", one, 64, "", bare("out%")},
        {"flags and width, then the end", "out%-05", one, 64, "", bare("out%-05")},
        {"a bare % after a good conversion", "%u%", one, 64, "", bare("%u%")},
        {"a bare % after %%", "out%%%", one, 64, "", bare("out%%%")},
        {"%s", "out%s", one, 64, "", not_number('s', "out%s")},
        {"a precision", "out%.3u", one, 64, "", not_number('.', "out%.3u")},
        {"a length modifier l", "out%lu", one, 64, "", not_number('l', "out%lu")},
        {"a length modifier z", "out%zu", one, 64, "", not_number('z', "out%zu")},
        {"a length modifier h", "out%hu", one, 64, "", not_number('h', "out%hu")},
        {"%c", "%c", one, 64, "", not_number('c', "%c")},
        {"%n", "%n", one, 64, "", not_number('n', "%n")},
        {"a star width", "%*u", one, 64, "", not_number('*', "%*u")},
        {"the first bad conversion is named", "%u%s%", one, 64, "", not_number('s', "%u%s%")},
        {"%% is no conversion, with 2 bundles", "out%%", two, 64, "", several(2, "out%%")},
        {"no conversion, with 2 bundles", "out", two, 64, "", several(2, "out")},
        {"empty, with 2 bundles", "", two, 64, "", several(2, "")},
        {"%% with 1 bundle names one place", "out%%", one, 0, "out%/a.js\n", ""},
    });
}

TEST_F(OutputPattern, EveryConversionPrintsTheSectionNumber) {
    const std::string* two = &two_sections;
    const auto listed = [](const std::string& dir12, const std::string& dir14) {
        return dir12 + "/a.js\n" + dir14 + "/b.js\n";
    };
    const std::string script = script_with(bundle_a);
    list_cases({
        {"%u", "out-%u", two, 0, listed("out-12", "out-14"), ""},
        {"zero-padded width", "out-%03u", two, 0, listed("out-012", "out-014"), ""},
        {"blank flag, unsigned: no blank", "% u", two, 0, listed("12", "14"), ""},
        {"blank flag, signed", "% d", two, 0, listed(" 12", " 14"), ""},
        {"left-justified upper-case hex", "%-5X", two, 0, listed("C    ", "E    "), ""},
        {"alternate hex", "%#x", two, 0, listed("0xc", "0xe"), ""},
        {"plus flag, signed", "%+d", two, 0, listed("+12", "+14"), ""},
        {"%i", "s%i", two, 0, listed("s12", "s14"), ""},
        {"octal", "%o", two, 0, listed("14", "16"), ""},
        {"alternate octal", "%#o", two, 0, listed("014", "016"), ""},
        {"every flag but #", "% +-08u|", two, 0, listed("12      |", "14      |"), ""},
        {"several conversions", "d%u-%x", two, 0, listed("d12-c", "d14-e"), ""},
        {"%% around a conversion", "%%%u%%", two, 0, listed("%12%", "%14%"), ""},
        {"the whole file is number 0", "out-%u", &script, 0, "out-0/a.js\n", ""},
        {"an empty directory text stands for the root", "", &one_section, 0, "/a.js\n", ""},
        {"a trailing slash is not doubled", "out/", &one_section, 0, "out/a.js\n", ""},
    });
}

TEST_F(OutputPattern, CheckedAfterLocationAndBeforeAnyDirectory) {
    write_file(dir.path() / "app", two_sections);
    const std::string found12 = diagnostic("app: found .bun section 12 at offset 144, 114 bytes");
    const std::string found14 = diagnostic("app: found .bun section 14 at offset 272, 115 bytes");
    expect_result(run({"-l", "-v", "app"}), 64, "", found12 + found14 + several(2, "."));
    expect_result(run({"-v", "app"}), 64, "", found12 + found14 + several(2, "."));
    expect_result(run({"-o", "a/b%s", "app"}), 64, "", diagnostic("-o: %s is not a number: a/b%s"));
    expect_result(run({"-s", "7", "-o", "a/b%s", "app"}), 65, "",
                  diagnostic("app: no bundle in any .bun section asked for"));
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{"app"});
}

TEST_F(OutputPattern, DirectoriesAreCreatedPerBundle) {
    struct write_case {
        const char* what;
        std::string pattern;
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
        const temp_dir here;
        write_file(here.path() / "app", *c.file);
        expect_result(run_ombrix({"-o", c.pattern, "app"}, {.cwd = here.path()}), 0, "", "");
        std::vector<std::string> expected = c.made;
        expected.push_back("app");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_below(here.path()), expected);
    }
    temp_dir here;
    write_file(here.path() / "app", two_sections);
    ASSERT_EQ(run_ombrix({"-o", "out-%u", "app"}, {.cwd = here.path()}).status, 0);
    EXPECT_EQ(read_file(here.path() / "out-12/a.js"), "aa");
    EXPECT_EQ(read_file(here.path() / "out-14/b.js"), "bbb");
}

TEST_F(OutputPattern, AnAbsolutePatternCreatesItsChainBelowTheRoot) {
    // The leading "/" is no prefix to create; every later one is.
    write_file(dir.path() / "app", one_section);
    const std::string absolute = (dir.path() / "x" / "y%u").string();
    expect_result(run({"-o", absolute, "app"}), 0, "", "");
    expect_result(run({"-l", "-o", absolute + "/", "app"}), 0, absolute.substr(0, absolute.size() - 2) + "12/a.js\n",
                  "");
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"app", "x/", "x/y12/", "x/y12/a.js"}));
}

TEST_F(OutputPattern, ExistingEntriesOnTheWayAreAccepted) {
    fs::create_directories(dir.path() / "a/b");
    fs::create_directory(dir.path() / "real");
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
TEST_F(OutputPattern, OnlyAPatternWithConversionsLocatesInAChild) {
    // A place known before locating needs no child to read the ELF file.
    write_file(dir.path() / "app", one_section);
    const struct {
        const char* pattern;
        size_t forks;
        const char* made;
    } cases[] = {{"out", 0, "out/"}, {"out%%", 0, "out%/"}, {"out%u", 1, "out12/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const stopped_run_result result =
            run_stopping({"-o", c.pattern, "app"}, dir.path(), "fork,fork:2", [](const stop_event&) { return true; });
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        expect_result(result.run, 0, "", "");
        EXPECT_EQ(result.stops.size(), c.forks);
        EXPECT_TRUE(fs::is_directory(dir.path() / c.made));
    }
}
#endif

TEST_F(OutputPattern, TheDirectoryIsMadeBeforeTheBundleIsChecked) {
    write_file(dir.path() / "app", build_bundle({.modules = {{.name = "/$bunfs/a.js", .content = "aa"}},
                                                 .entry_point = 1}));
    expect_result(run({"-o", "out/%u", "app"}), 65, "", diagnostic("entry point index 1 is beyond the 1 modules"));
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"app", "out/", "out/0/"}));
}

}  // namespace
}  // namespace ombrix::testing
