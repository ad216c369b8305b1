// SPDX-License-Identifier: BSD-2-Clause
// What a run reports: the module lines on standard output by mode and
// verbosity, the skip warnings, display escaping, and the bundle summaries,
// together with the files each run leaves behind.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/file_tree.hpp"
#include "support/redirected_run.hpp"
#include "support/report_grid_cases.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

// The tests here mostly write a bare bundle as "app", with no ELF around it, so this line comes
// first on standard error once verbosity reaches 1.
const std::string not_elf = diagnostic("app: not an ELF object, scanning whole file");

// handled leaves out the skipped modules while count includes them, and bytes totals the converted
// contents, not the stored ones. dir is put in as it stands, so a caller passes the -o text
// unescaped, or "." when there is no -o.
std::string summary(const std::string& verb, int handled, int count, int bytes, const std::string& dir) {
    return diagnostic(verb + " " + std::to_string(handled) + " of " + std::to_string(count) + " modules, " +
                      std::to_string(bytes) + " bytes into " + dir);
}

// Indexes count from 0 over the whole bundle. name is the path with its bundle prefix removed,
// already escaped for display: "/$bunfs/readme.md" is expected as "readme.md".
std::string skipped(int index, const std::string& name, const std::string& why) {
    return diagnostic("skipping module " + std::to_string(index) + ": \"" + name + "\" is " + why);
}

// Unlike skipped(), this takes the name with its prefix, as the bundle stores it. The caller must
// already have written control characters as octal escapes.
std::string unsafe(int index, const std::string& stored) {
    return diagnostic("skipping module " + std::to_string(index) + ": unsafe name \"" + stored + "\"");
}

// Takes the size from the same layout that the builder uses, so the expectation follows the plan
// when modules are changed. The flags are a literal 0, so it suits plans whose bundle carries no
// flags.
std::string blob_line(const bundle_plan& shape) {
    const bundle_layout layout = layout_bundle(shape);
    return diagnostic("blob " + std::to_string(layout.blob_size) + " bytes, " + std::to_string(shape.modules.size()) +
                      " modules, entry " + std::to_string(shape.entry_point) + ", flags 0");
}

// Three handled modules that differ in every field of the detailed line,
// and five that are skipped, each for its own reason, with the operands
// *.js data/* *.txt and the exclusions x.min.js and *.css.
const bundle_plan grid_bundle{
    .modules =
        {
            {.name = "/$bunfs/src/app.js", .content = "console.log(1);\n", .source_map = "{\"version\":3}",
             .format = 1},
            // Values beyond every table; the bytes are not converted.
            {.name = "/$bunfs/data/odd.dat", .content = std::string("\xff\xfe\x00\x80", 4), .encoding = 3,
             .loader = 21, .format = 1, .side = 2},
            {.name = "B:\\~BUN\\txt\\hi.txt", .content = std::string("h\0i\0 \0\xe9\0 \0\x3d\xd8\xa9\xdc\n\0", 16),
             .encoding = utf16, .loader = loader_text, .side = 1},
            {.name = "/$bunfs/lib/x.min.js", .content = "min"},
            {.name = "/$bunfs/readme.md", .content = "readme"},
            {.name = "/$bunfs/style.css", .content = "css"},  // excluded too
            {.name = "/$bunfs/../evil.js", .content = "evil"},
            {.name = "/$bunfs/../evil.md", .content = "evil"},  // unsafe too
        },
    .entry_point = 1,
};
// The options precede the file name and the operands follow it. Of the five skipped modules,
// x.min.js is dropped by its exclusion although *.js selects it, and style.css matches no operand,
// so it counts as not selected even though *.css excludes it. The pattern x.min.js has no slash
// and still has to match lib/x.min.js.
const std::vector<std::string> grid_selection{"-x", "x.min.js", "-x", "*.css", "app", "*.js", "data/*", "*.txt"};

// The expected pieces are built once, and each grid case then picks from them by its flags. A new
// field in the detailed line or a new module in grid_bundle therefore means changing the strings,
// the indexes and the totals together.
TEST(Listing, ModeAndVerbosityChooseLinesWarningsAndSummary) {
    const std::string bundle = build_bundle(grid_bundle);
    // Lines follow module order, not operand order. Both prefix styles are removed, and the
    // backslashes of the third name become slashes.
    const std::string plain = "./src/app.js\n./data/odd.dat\n./txt/hi.txt\n";
    // Sizes are those of the output: hi.txt is stored as 16 bytes of UTF-16 and becomes 11 bytes
    // of UTF-8. A value outside its table is shown as a question mark, and the entry mark follows
    // entry_point, here module 1.
    const std::string detailed =
        "./src/app.js (16 bytes, js/esm/binary/server) [has source map]\n"
        "./data/odd.dat (4 bytes, ?/esm/?/?) [entry]\n"
        "./txt/hi.txt (11 bytes, text/none/utf16/client)\n";
    // Kept apart from the other skips because this warning is expected in each grid case, even
    // where the others are silent. Module 6 matches *.js, so it gets as far as the name check.
    const std::string evil = unsafe(6, "/$bunfs/../evil.js");
    // The warnings come in module order. Module 7 has a climbing name too, but no operand matches
    // *.md, so it is reported as not selected: selection is decided before the name is judged.
    const std::string every_skip = skipped(3, "lib/x.min.js", "excluded") + skipped(4, "readme.md", "not selected") +
                                   skipped(5, "style.css", "not selected") + evil +
                                   skipped(7, "../evil.md", "not selected");
    const std::string blob = blob_line(grid_bundle);
    // 16 + 4 + 11 = 31 bytes from three handled modules, out of all eight in the bundle.
    const std::string extracted = summary("extracted", 3, 8, 31, ".");
    const std::string would = summary("would extract", 3, 8, 31, ".");
    // Directories appear as names ending in a slash with empty contents. There is no lib/ entry,
    // since a skipped module must not leave its directory behind, and no file for the source map.
    // odd.dat keeps its four bytes, while hi.txt is converted.
    const file_tree written{
        {"app", bundle},
        {"src/", ""},
        {"src/app.js", "console.log(1);\n"},
        {"data/", ""},
        {"data/odd.dat", std::string("\xff\xfe\x00\x80", 4)},
        {"txt/", ""},
        {"txt/hi.txt", "hi \xc3\xa9 \xf0\x9f\x92\xa9\n"},
    };
    const file_tree untouched{{"app", bundle}};

    // Each case needs a fresh directory, because files left by an earlier writing run would make
    // the next one refuse to overwrite them.
    for (const report_grid_case& c : report_grid_cases()) {
        SCOPED_TRACE(c.what);
        const temp_dir dir;
        write_file(dir.path() / "app", bundle);
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), grid_selection.begin(), grid_selection.end());
        // A case that is neither plain nor detailed expects nothing at all on standard output.
        const std::string out = c.lines == line_kind::plain ? plain : c.lines == line_kind::detailed ? detailed : "";
        // Standard error has a fixed order: the file message, the blob line, the skips, the
        // summary. Without every_skip just the unsafe name is left of the middle part. The run
        // still ends with status 0, so skipped modules do not count as a failure.
        const std::string err = (c.verbosity >= 1 ? not_elf : "") + (c.every_skip ? blob + every_skip : evil) +
                                (c.summary ? (c.list ? would : extracted) : "");
        expect_result(run_ombrix(args, {.cwd = dir.path()}), 0, out, err);
        EXPECT_EQ(tree_below(dir.path()), c.list ? untouched : written);
    }
}

TEST(Listing, UnsafeNamesAreSkippedShowingTheStoredName) {
    // The names holding a zero byte need explicit lengths, or the literal would end there. Names
    // count up to that byte: the fifth still climbs out despite the "/ok.js" behind it, and the
    // last is plain "kept.js" whatever follows. In "a/../.." the first ".." returns to the root
    // and the second leaves it.
    const std::string bundle = bundle_of({
        {"", "empty"},
        {"/$bunfs/", "prefix only"},
        {"/$bunfs/.", "dot"},
        {"/$bunfs/a/../..", "climbs"},
        {std::string("/$bunfs/a/../..\0/ok.js", 22), "cut at the zero byte"},
        {"B:\\~BUN\\..\\win.js", "windows climb"},
        {std::string("/$bunfs/kept.js\0/../../evil", 27), "kept"},
    });
    // No -v is given, so these warnings are due at verbosity 0 as well. The fifth shows the name
    // cut at its zero byte, and the backslashes of the sixth are not escaped.
    const std::string warnings = unsafe(0, "") + unsafe(1, "/$bunfs/") + unsafe(2, "/$bunfs/.") +
                                 unsafe(3, "/$bunfs/a/../..") + unsafe(4, "/$bunfs/a/../..") +
                                 unsafe(5, "B:\\~BUN\\..\\win.js");
    // Both modes must judge names alike, with the same warnings and status. A writing run at
    // verbosity 0 prints no module lines, so there the kept module shows in the tree alone.
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "listing" : "writing");
        const temp_dir dir;
        write_file(dir.path() / "app", bundle);
        std::vector<std::string> args{"app"};
        if (list) args.insert(args.begin(), "-l");
        expect_result(run_ombrix(args, {.cwd = dir.path()}), 0, list ? "./kept.js\n" : "", warnings);
        file_tree expected{{"app", bundle}};
        if (!list) expected["kept.js"] = "kept";
        EXPECT_EQ(tree_below(dir.path()), expected);
    }
}

TEST(Listing, ControlCharactersAreEscapedInLinesAndSkipWarnings) {
    const std::string odd_name = "a\tb\n\x1b\x7f\xc3\xa9.js";
    // Each control byte becomes a backslash and three octal digits: tab is 011, newline 012,
    // escape 033 and delete 177. The two bytes of the accented letter pass through unchanged.
    const std::string shown = "a\\011b\\012\\033\\177\xc3\xa9.js";
    const bundle_plan shape{.modules = {
                               {.name = "/$bunfs/" + odd_name, .content = "x"},
                               {.name = "/$bunfs/skip\x01.md", .content = "s"},
                               {.name = "/$bunfs/\x1b/../../up.js", .content = "u"},
                               {.name = "/$bunfs/ex\tc.js", .content = "e"},
                           }};
    const std::string bundle = build_bundle(shape);
    // Gives each of the four modules a different outcome: the first is handled, the .md is not
    // selected, the third is selected but unsafe, and the last is excluded although it ends in
    // .js.
    const std::vector<std::string> selection{"-x", "ex*", "app", "*.js"};
    const std::string warn_unsafe = unsafe(2, "/$bunfs/\\033/../../up.js");
    const std::string every_skip = skipped(1, "skip\\001.md", "not selected") + warn_unsafe +
                                   skipped(3, "ex\\011c.js", "excluded");
    const temp_dir dir;
    write_file(dir.path() / "app", bundle);

    // At verbosity 2 the listing shows detailed lines and a warning for each skipped module. It
    // writes nothing, so the run after it can use the same directory.
    std::vector<std::string> args{"-l", "-v", "-v"};
    args.insert(args.end(), selection.begin(), selection.end());
    expect_result(run_ombrix(args, {.cwd = dir.path()}), 0,
                  "./" + shown + " (1 bytes, js/none/binary/server) [entry]\n",
                  not_elf + blob_line(shape) + every_skip + summary("would extract", 1, 4, 1, "."));

    // Verbosity 1 in writing mode drops the details, the blob line and the ordinary skips, but
    // keeps the unsafe warning and the summary.
    args = {"-v"};
    args.insert(args.end(), selection.begin(), selection.end());
    expect_result(run_ombrix(args, {.cwd = dir.path()}), 0, "./" + shown + "\n",
                  not_elf + warn_unsafe + summary("extracted", 1, 4, 1, "."));
    // Escaping is for display alone: the file on disk carries the raw tab, newline, escape and
    // delete bytes in its name.
    EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bundle}, {odd_name, "x"}}));
}

TEST(Listing, C1AndBidirectionalControlsAreEscapedInLinesWarningsAndRefusals) {
    // A right-to-left override that shows "exe.js" for "sj.exe", CSI and OSC
    // as UTF-8 and as lone bytes, isolates and marks: every byte of each is
    // escaped; a no-break space, an accented letter and U+202F are not.
    const std::string rlo_name = "root/\xe2\x80\xae" "sj.exe";
    const std::string rlo_shown = "root/\\342\\200\\256sj.exe";
    // The literal is split because a hex escape takes in any hex digits that follow, so "\x9b2"
    // would be read as one escape. It holds the control once as the pair c2 9b and once as the
    // lone byte 9b.
    const std::string csi_name = "csi\xc2\x9b" "2J\x9b" "31m.js";
    const std::string csi_shown = "csi\\302\\2332J\\23331m.js";
    // In order: U+2066, U+061C, U+200F and U+2069. The two-byte one among them checks that
    // escaping does not depend on a fixed sequence length.
    const std::string isolates_name = "iso\xe2\x81\xa6\xd8\x9c\xe2\x80\x8f\xe2\x81\xa9.txt";
    const std::string isolates_shown = "iso\\342\\201\\246\\330\\234\\342\\200\\217\\342\\201\\251.txt";
    // Two of these lie just past an escaped range: U+00A0 follows the last C1 control, U+009F, and
    // U+202F follows the override U+202E. A bound that is off by one would show up here.
    const std::string plain_name = "kept\xc2\xa0\xc3\xa9\xe2\x80\xaf.txt";
    const bundle_plan shape{.modules = {
                               {.name = "/$bunfs/" + rlo_name, .content = "r"},
                               {.name = "/$bunfs/" + csi_name, .content = "c"},
                               {.name = "/$bunfs/" + isolates_name, .content = "i"},
                               {.name = "/$bunfs/" + plain_name, .content = "k"},
                               {.name = "/$bunfs/skip\xc2\x9d" "0;x\x07.md", .content = "s"},
                               {.name = "/$bunfs/\xe2\x80\xad/../../up\x9b.js", .content = "u"},
                           }};
    const std::string bundle = build_bundle(shape);
    const std::string warn_unsafe = unsafe(5, "/$bunfs/\\342\\200\\255/../../up\\233.js");
    // Module 4 comes before module 5, so at verbosity 2 this warning precedes the unsafe one. At
    // verbosity 1 it is not expected.
    const std::string warn_excluded = skipped(4, "skip\\302\\2350;x\\007.md", "excluded");
    const temp_dir dir;
    write_file(dir.path() / "app", bundle);

    expect_result(run_ombrix({"-l", "-v", "-v", "-x", "skip*", "app"}, {.cwd = dir.path()}), 0,
                  "./" + rlo_shown + " (1 bytes, js/none/binary/server) [entry]\n"
                  "./" + csi_shown + " (1 bytes, js/none/binary/server)\n"
                  "./" + isolates_shown + " (1 bytes, js/none/binary/server)\n"
                  "./" + plain_name + " (1 bytes, js/none/binary/server)\n",
                  not_elf + blob_line(shape) + warn_excluded + warn_unsafe + summary("would extract", 4, 6, 4, "."));

    // With no operands, whatever is not excluded is taken, which leaves four one-byte modules of
    // six.
    expect_result(run_ombrix({"-v", "-x", "skip*", "app"}, {.cwd = dir.path()}), 0,
                  "./" + rlo_shown + "\n./" + csi_shown + "\n./" + isolates_shown + "\n./" + plain_name + "\n",
                  not_elf + warn_unsafe + summary("extracted", 4, 6, 4, "."));
    EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bundle},
                                                 {"root/", ""},
                                                 {rlo_name, "r"},
                                                 {csi_name, "c"},
                                                 {isolates_name, "i"},
                                                 {plain_name, "k"}}));

    // The files of the previous run are still there, and without -f the run stops at the first of
    // them with status 73. Module 5 is never reached, so its unsafe warning is absent.
    expect_result(run_ombrix({"-x", "skip*", "app"}, {.cwd = dir.path()}), 73, "",
                  diagnostic("./" + rlo_shown + ": already exists (-f overwrites)"));
}

TEST(Listing, PathsAreEscapedInLinesAndMessagesButNotInTheSummary) {
    // An odd UTF-16 module: its warning shows the joined path escaped, as
    // its line does; the summary shows the -o text as given.
    const std::string bundle = build_bundle({.modules = {
                                                 {.name = "/$bunfs/m.js", .content = "m"},
                                                 {.name = "/$bunfs/o.txt", .content = std::string("A\0B", 3),
                                                  .encoding = utf16},
                                             }});
    // A tab in the -o text tells the two treatments apart: escaped in lines and messages, raw in
    // the summary and on disk.
    const std::string directory = "out\tx";
    const std::string lines = "out\\011x/m.js\nout\\011x/o.txt\n";
    const std::string odd = diagnostic("out\\011x/o.txt: odd UTF-16 length 3, ignoring trailing byte");
    const temp_dir dir;
    write_file(dir.path() / "app", bundle);

    // Listing converts the contents too, so the odd length is reported even when nothing is
    // written, and at verbosity 0.
    expect_result(run_ombrix({"-l", "-o", directory, "app"}, {.cwd = dir.path()}), 0, lines, odd);
    // Of the three stored bytes one whole unit is left, the letter A, which makes one byte of
    // UTF-8. With m.js that gives the total of 2.
    expect_result(run_ombrix({"-l", "-v", "-o", directory, "app"}, {.cwd = dir.path()}), 0,
                  "out\\011x/m.js (1 bytes, js/none/binary/server) [entry]\n"
                  "out\\011x/o.txt (1 bytes, js/none/utf16/server)\n",
                  not_elf + odd + summary("would extract", 2, 2, 2, directory));
    EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bundle}}));

    expect_result(run_ombrix({"-v", "-o", directory, "app"}, {.cwd = dir.path()}), 0, lines,
                  not_elf + odd + summary("extracted", 2, 2, 2, directory));
    EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bundle},
                                                 {directory + "/", ""},
                                                 {directory + "/m.js", "m"},
                                                 {directory + "/o.txt", "A"}}));

    // The run ends at m.js, before o.txt is converted, so the odd-length warning does not appear.
    expect_result(run_ombrix({"-o", directory, "app"}, {.cwd = dir.path()}), 73, "",
                  diagnostic("out\\011x/m.js: already exists (-f overwrites)"));
}

TEST(Summary, ABundleWithoutModules) {
    const std::string empty_bundle = bundle_of({});
    struct empty_case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        file_tree made;  // besides app
    };
    // An empty bundle is a success with status 0, not an error. A writing run still makes the -o
    // directory, which is the one case here with something in made.
    const std::vector<empty_case> cases = {
        {"writing, verbosity 0", {"app"}, "", {}},
        {"writing, verbosity 1", {"-v", "app"}, not_elf + summary("extracted", 0, 0, 0, "."), {}},
        {"listing, verbosity 1", {"-l", "-v", "app"}, not_elf + summary("would extract", 0, 0, 0, "."), {}},
        {"writing into a new directory", {"-v", "-o", "out", "app"}, not_elf + summary("extracted", 0, 0, 0, "out"),
         {{"out/", ""}}},
        {"listing never makes the directory", {"-l", "-v", "-o", "out", "app"},
         not_elf + summary("would extract", 0, 0, 0, "out"), {}},
    };
    for (const empty_case& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_dir dir;
        write_file(dir.path() / "app", empty_bundle);
        expect_result(run_ombrix(c.args, {.cwd = dir.path()}), 0, "", c.err);
        // app is added to a copy, since its contents are the same for each case and the table
        // stays constant.
        file_tree expected = c.made;
        expected["app"] = empty_bundle;
        EXPECT_EQ(tree_below(dir.path()), expected);
    }
}

TEST(Summary, StandardOutputIsFlushedBeforeEachBundleSummary) {
    // Both streams in one pipe: each bundle's lines come before its summary,
    // and the first bundle's summary before the second bundle's lines.
    const std::string bundle_a = bundle_of({{"/$bunfs/a.js", "aa"}, {"/$bunfs/a2.js", "a2"}});
    const std::string bundle_b = bundle_of({{"/$bunfs/b.js", "bbb"}});
    // Two sections in one file give one run two summaries. %u in the -o pattern becomes the
    // section number, hence out-12 and out-14.
    const elf_plan shape{.sections = sections_at({{12, bun_section(bundle_a)}, {14, bun_section(bundle_b)}})};
    const elf_file_layout layout = elf_layout(shape);
    // Both messages come ahead of any module line, because the sections are located before the
    // first bundle is handled.
    const std::string found =
        diagnostic("app: found .bun section 12 at offset " + std::to_string(layout.section_offsets[12]) + ", " +
                   std::to_string(bundle_a.size()) + " bytes") +
        diagnostic("app: found .bun section 14 at offset " + std::to_string(layout.section_offsets[14]) + ", " +
                   std::to_string(bundle_b.size()) + " bytes");
    const temp_dir dir;
    write_file(dir.path() / "app", build_elf(shape));

    // Standard output to a pipe is normally buffered, so without a flush the module lines would
    // arrive after the summaries. Comparing the merged text as one string is what checks the
    // order, and it leaves standard error empty.
    const run_result listed = run_ombrix_redirected("2>&1", {"-l", "-v", "-o", "out-%u", "app"}, {.cwd = dir.path()});
    expect_result(listed, 0,
                  found + "out-12/a.js (2 bytes, js/none/binary/server) [entry]\n" +
                      "out-12/a2.js (2 bytes, js/none/binary/server)\n" +
                      summary("would extract", 2, 2, 4, "out-12") +
                      "out-14/b.js (3 bytes, js/none/binary/server) [entry]\n" +
                      summary("would extract", 1, 1, 3, "out-14"),
                  "");

    // The listing before this made no directories, so the writing run starts clean. Its lines lack
    // the details at verbosity 1, but the order must be the same.
    const run_result written = run_ombrix_redirected("2>&1", {"-v", "-o", "out-%u", "app"}, {.cwd = dir.path()});
    expect_result(written, 0,
                  found + "out-12/a.js\nout-12/a2.js\n" + summary("extracted", 2, 2, 4, "out-12") + "out-14/b.js\n" +
                      summary("extracted", 1, 1, 3, "out-14"),
                  "");
}

TEST(Summary, AFailedFlushOfStandardOutputEndsTheRun) {
    // Writes to this device fail for lack of space, which gives a failing standard output without
    // filling a disk.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const temp_dir dir;
    const std::string bundle = bundle_of({{"/$bunfs/a.js", "aa"}});
    write_file(dir.path() / "app", bundle);
    const std::string full = diagnostic("stdout: No space left on device");
    // At verbosity 0 no summary is printed, but the flush is still done.
    expect_result(run_ombrix_redirected(">/dev/full", {"-l", "app"}, {.cwd = dir.path()}), 74, "", full);
    // The summary is missing here: the flush before it fails, and the run ends with status 74
    // instead of reporting success.
    expect_result(run_ombrix_redirected(">/dev/full", {"-v", "app"}, {.cwd = dir.path()}), 74, "", not_elf + full);
    // The file was written before its line could not be.
    EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bundle}, {"a.js", "aa"}}));
}

}  // namespace
}  // namespace ombrix::testing
