// SPDX-License-Identifier: BSD-2-Clause
// Options, operands, the usage text and the checks of the input file, seen
// from outside: exact output streams, exit status and files left behind.
#include "e2e/libelf_outcomes.hpp"
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/launcher.hpp"
#include "support/process.hpp"
#include "support/redirected_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

// Spelled out here rather than taken from the program, so any change to the program's text must be
// repeated here. With -h it is the whole of standard output; after a usage error it ends standard
// error instead.
const std::string usage =
    "usage: ombrix [-flv] [-o pattern] [-s section] [-x pattern] file [pattern ...]\n"
    "       ombrix -t [-flv] [-o pattern] [-s section] [-x pattern] [pattern ...]\n"
    "       ombrix -h\n";

// One run and all that it must show. The cases are plain data, so one loop can run them and check
// the directory after each.
struct cli_case {
    const char* what;
    // The words after the program's name, in order. Order matters, because the first operand ends
    // the options.
    std::vector<std::string> args;
    // The numbers follow sysexits.h: 64 for wrong usage, 65 for input without usable data, 66 for
    // input that cannot be opened or is no regular file. 0 is success.
    int status;
    std::string out;
    std::string err;
};

// Module names that look like options, so that it shows whether a word was
// taken as an option or as a selection pattern.
const std::string app_bundle =
    bundle_of({{"/$bunfs/a.js", "a"}, {"/$bunfs/-l", "l"}, {"/$bunfs/--", "d"}, {"/$bunfs/-v", "v"}});
// The listing of every module in the order of the bundle. Each name loses /$bunfs/ and gains the
// output directory, which is "." when no -o is given.
const std::string all_listed = "./a.js\n./-l\n./--\n./-v\n";

// Each test gets its own fixture object, and so a fresh directory holding only app. Its bundle
// sits in section 12, the number that the -s arguments and %u results below rely on.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.path() / "app", build_elf({.sections = sections_at({{12, bun_section(app_bundle)}})}));
    }
    // Runs inside the directory, so relative operands resolve there and a file written to the
    // default output directory would show up in files_below.
    run_result run(const std::vector<std::string>& args) { return run_ombrix(args, {.cwd = dir.path()}); }
    // Only for runs that must leave the directory as it was: listings, refusals and help. A run
    // that really extracts has to check its files itself, as the test with "app -l" does.
    void run_cases(const std::vector<cli_case>& cases) {
        for (const cli_case& c : cases) {
            SCOPED_TRACE(c.what);
            expect_result(run(c.args), c.status, c.out, c.err);
            EXPECT_EQ(files_below(dir.path()), before);
        }
    }

    temp_dir dir;
    // What files_below must return, in sorted order and with a slash after a directory's name. A
    // test that adds files has to update this before it calls run_cases, or every case fails.
    std::vector<std::string> before{"app"};
};

TEST(UsageText, IsTheExact173Bytes) {
    // Byte for byte, so that a stray blank or a missing newline shows too.
    temp_dir dir;
    const run_result r = run_ombrix({"-h"}, {.cwd = dir.path()});
    expect_result(r, 0, usage, "");
    // The three lines have 79, 77 and 17 bytes. The count still fails if the program and the
    // constant above are changed alike, so a change of the text has to be made knowingly.
    EXPECT_EQ(r.out.size(), 173u);
}

TEST(UsageText, AskedForButNotWrittenIsAnOutputError) {
    // Standard output on a full device: the text is lost, as a listing's
    // lines would be, and the run must not claim success.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    temp_dir dir;
    // Opening /dev/full works and each write to it fails with ENOSPC, so the error can only be
    // noticed by checking the output itself. The status is 74, as for a module that cannot be
    // written.
    expect_result(run_ombrix_redirected(">/dev/full", {"-h"}, {.cwd = dir.path()}), 74, "",
                  "ombrix: stdout: No space left on device\n");
    EXPECT_EQ(files_below(dir.path()), std::vector<std::string>{});
}

TEST_F(CommandLine, UsageGoesToStdoutWithStatus0OnlyForH) {
    // Options act as they are read, from left to right. So -h wins over a missing input and over
    // an -o pattern not yet judged, but not over a bad -s before it. In "-o -h" the second word is
    // used up as the pattern, which leaves no input: status 64, with the usage on standard error.
    run_cases({
        {"no arguments", {}, 64, "", usage},
        {"options but no input", {"-l", "-v"}, 64, "", usage},
        {"-- and no input", {"-l", "--"}, 64, "", usage},
        {"-h alone", {"-h"}, 0, usage, ""},
        {"-h acts before the missing input is opened", {"-h", "missing"}, 0, usage, ""},
        {"-h after other options", {"-l", "-v", "-o", "x%s", "-h", "missing"}, 0, usage, ""},
        {"-h in a group of options", {"-lh", "missing"}, 0, usage, ""},
        {"-h after a bad -s argument comes too late", {"-s", "x", "-h"}, 64, "",
         diagnostic("-s: not a section number: x")},
        {"-h as the argument of -o is no option", {"-o", "-h"}, 64, "", usage},
    });
}

TEST_F(CommandLine, OptionErrorsPrintTheParserDiagnosticThenUsage) {
    // An unknown option alone, before -h and at the end of a group, and each option that takes an
    // argument without one. "-q -h" shows that the error ends the run before -h is reached.
    const std::vector<std::vector<std::string>> cases = {
        {"-q", "app"}, {"-q", "-h"}, {"-l", "-o"}, {"-s"}, {"-x"}, {"-lvq", "app"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front() + " ... (" + std::to_string(args.size()) + " words)");
        const run_result r = run(args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        // The parser's own words are the C library's; they come first and
        // the usage text ends standard error.
        ASSERT_GT(r.err.size(), usage.size());
        // The size test above must stop the test on failure: with a shorter text the unsigned
        // subtraction would wrap and substr would throw.
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage);
        EXPECT_EQ(files_below(dir.path()), before);
    }
}

TEST_F(CommandLine, OperandsAfterTheInputArePatternsEvenWhenTheyLookLikeOptions) {
    write_file(dir.path() / "-", read_file(dir.path() / "app"));
    write_file(dir.path() / "-app", read_file(dir.path() / "app"));
    // A hyphen sorts before letters, and "-" before the longer "-app".
    before = {"-", "-app", "app"};
    // Modules are listed in bundle order, not pattern order: "-- a.js" still prints a.js first. A
    // pattern that matches nothing, such as -x after the input, is no error while another one
    // matches. With -o o%u the section number replaces %u, giving o12.
    run_cases({
        {"no pattern", {"-l", "app"}, 0, all_listed, ""},
        {"-v after the input selects a module", {"-l", "app", "-v"}, 0, "./-v\n", ""},
        {"-l after the input selects a module", {"-l", "app", "-l"}, 0, "./-l\n", ""},
        {"-- after the input is a pattern", {"-l", "app", "--", "a.js"}, 0, "./a.js\n./--\n", ""},
        {"-x after the input is a pattern", {"-l", "app", "-x", "a.js"}, 0, "./a.js\n", ""},
        {"-- before the input is dropped", {"-l", "--", "app", "-l"}, 0, "./-l\n", ""},
        {"-- lets the input begin with a hyphen", {"-l", "--", "-app", "-v"}, 0, "./-v\n", ""},
        {"a lone hyphen names a file", {"-l", "-"}, 0, all_listed, ""},
        {"options may be grouped", {"-lv", "app", "a.js"}, 0,
         "./a.js (1 bytes, js/none/binary/server) [entry]\n",
         diagnostic("app: found .bun section 12 at offset 144, 302 bytes") +
             diagnostic("would extract 1 of 4 modules, 1 bytes into .")},
        {"option arguments may be attached", {"-lo", "o%u", "-s12", "app", "-l"}, 0, "o12/-l\n", ""},
        {"-x before the input excludes", {"-l", "-x", "-*", "app"}, 0, "./a.js\n", ""},
        {"the last -o wins", {"-l", "-o", "first", "-o", "second", "app", "a.js"}, 0, "second/a.js\n", ""},
    });
}

TEST_F(CommandLine, OptionLikeOperandAfterTheInputDoesNotSwitchToListing) {
    // Here -l is a pattern, so the run extracts for real and writes the module of that name into
    // the current directory, next to app.
    expect_result(run({"app", "-l"}), 0, "", "");
    EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"-l", "app"}));
    EXPECT_EQ(read_file(dir.path() / "-l"), "l");
}

TEST_F(CommandLine, StandardInputIsNeverRead) {
    // With standard input closed, the input file gets descriptor 0.
    write_file(dir.path() / "-", read_file(dir.path() / "app"));
    // The lone hyphen is tried too, since many programs take it for standard input; here it must
    // open the file of that name.
    for (const char* input : {"app", "-"}) {
        SCOPED_TRACE(input);
        const run_result r = run_ombrix({"-l", input}, {.cwd = dir.path(), .input = standard_input::closed});
        expect_result(r, 0, all_listed, "");
    }
}

TEST_F(CommandLine, SectionNumberArguments) {
    const std::string refused = "-s: not a section number: ";
    // Status 65 with this text means that the number was accepted but no bundle was found there;
    // status 64 means that the word was no number. The cases below tell the two apart.
    const std::string none_asked = diagnostic("app: no bundle in any .bun section asked for");
    const std::string in12 = "o12/a.js\n";
    const std::string whole = "o0/a.js\n";
    // Places the -s words before the input, where they still count as options. The %u in -o turns
    // the section used into part of the listed path, so o12/a.js and o0/a.js show whether section
    // 12 or the whole file was read.
    auto with = [](std::vector<std::string> s) {
        std::vector<std::string> args{"-l", "-o", "o%u"};
        args.insert(args.end(), s.begin(), s.end());
        args.push_back("app");
        args.push_back("a.js");
        return args;
    };
    // Numbers are read as strtoull does with base 0: 014 is 8 + 4 = 12, and -1 wraps to 2^64 - 1.
    // 0x10000000c is 2^32 + 12, which would find section 12 if cut to 32 bits. The whole file is
    // scanned only if no section asked for holds a bundle: 0 with 12 gives o12, 0 with 7 gives o0.
    run_cases({
        {"decimal", with({"-s", "12"}), 0, in12, ""},
        {"hexadecimal", with({"-s", "0x0c"}), 0, in12, ""},
        {"hexadecimal, upper case", with({"-s", "0XC"}), 0, in12, ""},
        {"octal", with({"-s", "014"}), 0, in12, ""},
        {"leading blank", with({"-s", " 12"}), 0, in12, ""},
        {"leading tab and newline", with({"-s", "\t\n12"}), 0, in12, ""},
        {"plus sign", with({"-s", "+12"}), 0, in12, ""},
        {"0 scans the whole file", with({"-s", "0"}), 0, whole, ""},
        {"0 and 12: section 12 holds a bundle", with({"-s", "0", "-s", "12"}), 0, in12, ""},
        {"7 and 0: no section 7, whole file", with({"-s", "7", "-s", "0"}), 0, whole, ""},
        {"a section that is not .bun", with({"-s", "7"}), 65, "", none_asked},
        {"-1 is the largest number", with({"-s", "-1"}), 65, "", none_asked},
        {"the largest number", with({"-s", "18446744073709551615"}), 65, "", none_asked},
        {"not cut to 32 bits", with({"-s", "0x10000000c"}), 65, "", none_asked},
        {"trailing letters", with({"-s", "12abc"}), 64, "", diagnostic(refused + "12abc")},
        {"trailing blank", with({"-s", "12 "}), 64, "", diagnostic(refused + "12 ")},
        {"empty", with({"-s", ""}), 64, "", diagnostic(refused)},
        {"only a blank", with({"-s", " "}), 64, "", diagnostic(refused + " ")},
        {"only a sign", with({"-s", "-"}), 64, "", diagnostic(refused + "-")},
        {"0x without digits", with({"-s", "0x"}), 64, "", diagnostic(refused + "0x")},
        {"8 is no octal digit", with({"-s", "018"}), 64, "", diagnostic(refused + "018")},
        {"out of range", with({"-s", "18446744073709551616"}), 64, "",
         diagnostic(refused + "18446744073709551616")},
        {"the first bad one of several", with({"-s", "12", "-s", "x", "-s", "y"}), 64, "",
         diagnostic(refused + "x")},
        {"refused before the input is opened", {"-s", "12abc", "missing"}, 64, "",
         diagnostic(refused + "12abc")},
    });
}

TEST_F(CommandLine, InputThatIsNotANonEmptyRegularFile) {
    fs::create_directory(dir.path() / "dir");
    write_file(dir.path() / "empty", "");
    fs::create_symlink("nowhere", dir.path() / "dangling");
    fs::create_symlink("app", dir.path() / "link");
    before = {"app", "dangling", "dir/", "empty", "link"};
    // An -o pattern is judged only after the input has been opened and found not empty, unlike an
    // -s argument, which is refused while the options are read. Links are followed, so a dangling
    // one reads as missing.
    run_cases({
        {"missing", {"-l", "missing"}, 66, "", diagnostic("missing: No such file or directory")},
        {"dangling link", {"-l", "dangling"}, 66, "", diagnostic("dangling: No such file or directory")},
        {"below a regular file", {"-l", "app/x"}, 66, "", diagnostic("app/x: Not a directory")},
        {"empty path", {"-l", ""}, 66, "", diagnostic(": No such file or directory")},
        {"directory", {"-l", "dir"}, 66, "", diagnostic("dir: not a regular file")},
        {"directory, writing", {"dir"}, 66, "", diagnostic("dir: not a regular file")},
        {"empty file", {"empty"}, 65, "", diagnostic("empty: empty file")},
        {"a link to a file is followed", {"-l", "link", "a.js"}, 0, "./a.js\n", ""},
        {"input errors come before pattern errors", {"-o", "out%", "missing"}, 66, "",
         diagnostic("missing: No such file or directory")},
        {"empty input before pattern errors", {"-o", "out%s", "empty"}, 65, "", diagnostic("empty: empty file")},
    });
}

TEST_F(CommandLine, FifoIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Without a writer, a blocking open would wait for ever.
    const run_result r = run_ombrix({"-l", "fifo"}, {.cwd = dir.path()});
    // The same words and status as for a directory: what counts is the type of the file.
    expect_result(r, 66, "", diagnostic("fifo: not a regular file"));
}

TEST_F(CommandLine, ElfBeginFailureIsAnOsError) {
    // Each file is refused by one libelf's elf_begin and read by the other,
    // and then scanned whole, which finds the bundle all the same.
    std::string bad_class = read_file(dir.path() / "app");
    // Byte 4, right after the ELF magic, holds the class: 1 for 32 bits, 2 for 64. The rest stays
    // as in app, so the bundle is still there to be found.
    bad_class[4] = 3;  // neither 32 nor 64 bits
    const std::vector<std::pair<std::string, std::string>> files = {
        // elfutils: a section count in section 0 too large to hold.
        {"huge", build_elf({.sections = {bun_section(app_bundle)}, .shnum = 0, .zero_size = uint64_t{1} << 40})},
        // elftoolchain: ELF magic with a bad class; an archive whose first
        // member header is not one.
        {"bad-class", bad_class},
        {"archive", "!<arch>\n" + app_bundle},
    };
    // Either verdict passes for a single file, because it depends on the libelf in use. The count
    // makes sure that the refusal was met at least once.
    int refused = 0;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write_file(dir.path() / name, bytes);
        before.push_back(name);
        // The files stay for the later rounds, so the expected list grows and must be sorted
        // again: bad-class goes between app and huge.
        std::sort(before.begin(), before.end());
        refused += expect_result_unless_elf_begin_refused(run({"-l", name}), name, 0, all_listed, "") ==
                   elf_begin_verdict::refused;
        EXPECT_EQ(files_below(dir.path()), before);
    }
    EXPECT_GE(refused, 1) << "libelf refused none of the files, so the refusal went untested";
}

TEST(ProgramName, DiagnosticsNameTheProgramAsItWasStarted) {
    // As err(3) does: the last component of the name it was started under.
    // The usage text is the program's own and does not change.
    temp_dir dir;
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(ombrix_binary, dir.path() / "bin" / "unbun");
    // The program file is the same each time and only argv[0] varies: a bare name, a relative path
    // and an absolute one. All three must shorten to "unbun".
    for (const std::string& argv0 : std::vector<std::string>{"unbun", "./bin/unbun", dir.path().string() + "/bin/unbun"}) {
        SCOPED_TRACE(argv0);
        expect_result(launch({.program = dir.path() / "bin" / "unbun", .argv0 = argv0, .args = {"missing"},
                              .cwd = dir.path()}),
                      66, "", "unbun: missing: No such file or directory\n");
        // Hides the constant of the same name at the top of the file; a change of the usage text
        // has to be made in both.
        const std::string usage(
            "usage: ombrix [-flv] [-o pattern] [-s section] [-x pattern] file [pattern ...]\n"
            "       ombrix -t [-flv] [-o pattern] [-s section] [-x pattern] [pattern ...]\n"
            "       ombrix -h\n");
        expect_result(launch({.program = dir.path() / "bin" / "unbun", .argv0 = argv0, .cwd = dir.path()}), 64, "",
                      usage);
    }
}

}  // namespace
}  // namespace ombrix::testing
