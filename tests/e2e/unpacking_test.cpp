// SPDX-License-Identifier: BSD-2-Clause
// Writing modules to disk: the pre-check for existing targets, -f, what is
// refused at a target path or on the way to it, fatal module pointers, the
// encodings, and several bundles in one run, judged by exit status, messages
// and everything left in the directory afterwards.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/file_tree.hpp"
#include "support/pointer_cases.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

// Builds bundles in memory, runs the program on them in a temporary directory and compares the
// whole directory with an expected tree. Most expectations start from one three-module bundle and
// add to trees that stand for how far a run got: nothing written, the first two modules, or all
// three. The table tests lay out a fresh directory for their cases, while the others reuse the
// fixture's directory over several runs, so there the order of runs and removals matters.
std::string exists_message(const std::string& path) { return diagnostic(path + ": already exists (-f overwrites)"); }

// Three modules; the third one's target is where the cases put things.
const std::string three =
    bundle_of({{"/$bunfs/a.js", "alpha"}, {"/$bunfs/sub/b.js", "beta"}, {"/$bunfs/c.js", "gamma"}});

// The tree is taken by value, so the shared constants stay as they are. insert keeps an entry
// whose path is already present: this can add paths but not change one, and tests that need
// another value assign it with [].
file_tree with(file_tree tree, const file_tree& more) {
    tree.insert(more.begin(), more.end());
    return tree;
}

// These three build on one another and on the bundle above, so their order of definition is also
// their order of initialization. In a tree, a directory's name ends in a slash and its value is
// empty.
const file_tree app_only{{"app", three}};
// What is left when a run fails at the third module's turn: modules are written in the bundle's
// order, and those already written stay.
const file_tree first_two = with(app_only, {{"a.js", "alpha"}, {"sub/", ""}, {"sub/b.js", "beta"}});
const file_tree all_three = with(first_two, {{"c.js", "gamma"}});

class Unpacking : public ::testing::Test {
protected:
    void SetUp() override { write_file(at("app"), three); }
    fs::path at(const std::string& name) const { return dir.path() / name; }
    // The run starts inside the temporary directory, so relative arguments resolve there and
    // messages name targets as ./c.js whatever the directory is called.
    run_result run(const std::vector<std::string>& args) {
        return run_ombrix(args, {.cwd = dir.path()});
    }

    temp_dir dir;
};

TEST_F(Unpacking, WritesEveryModuleBelowTheCurrentDirectory) {
    expect_result(run({"app"}), 0, "", "");
    EXPECT_EQ(tree_below(dir.path()), all_three);
}

TEST_F(Unpacking, ThePreCheckOnlyLooksAtHandledModules) {
    // An existing file for a module that is not handled blocks nothing.
    write_file(at("c.js"), "old");
    expect_result(run({"-x", "c.js", "app"}), 0, "", "");
    EXPECT_EQ(tree_below(dir.path()), with(first_two, {{"c.js", "old"}}));
    // a.js has to go, or the next run would be refused with 73. sub goes too, so that the tree
    // shows whether the unselected b.js was written again.
    fs::remove_all(at("sub"));
    fs::remove(at("a.js"));
    expect_result(run({"app", "a.js"}), 0, "", "");
    EXPECT_EQ(tree_below(dir.path()), with(app_only, {{"a.js", "alpha"}, {"c.js", "old"}}));
}

TEST_F(Unpacking, ListingCreatesNothingAndIgnoresExistingFiles) {
    write_file(at("c.js"), "old");
    expect_result(run({"-l", "app"}), 0, "./a.js\n./sub/b.js\n./c.js\n", "");
    // Neither new nor new/deeper may exist afterwards: the prefix shows up in the listed paths
    // only.
    expect_result(run({"-l", "-o", "new/deeper", "app"}), 0, "new/deeper/a.js\nnew/deeper/sub/b.js\nnew/deeper/c.js\n",
                  "");
    EXPECT_EQ(tree_below(dir.path()), with(app_only, {{"c.js", "old"}}));
}

// Whatever is found at the third module's target ./c.js, with and without -f.
TEST_F(Unpacking, WhatIsAtTheTargetPath) {
    // One thing placed at ./c.js, and the status, message and complete tree expected after the
    // run.
    struct target_case {
        const char* what;
        std::function<void(const fs::path&)> make;  // given the temp directory
        bool force;
        int status;
        std::string err;
        file_tree tree;
    };
    // Longer than the five bytes of "gamma", so that overwriting without cutting the file down
    // would leave a visible tail.
    const auto file = [](const fs::path& d) { write_file(d / "c.js", "an older and much longer text"); };
    const auto link = [](const fs::path& d) {
        write_file(d / "elsewhere/target.txt", "target");
        fs::create_symlink("elsewhere/target.txt", d / "c.js");
    };
    // A lookup that follows links finds nothing here, although the name itself is taken. That is
    // why this case gets past the pre-check and fails only when c.js is to be made.
    const auto dangling = [](const fs::path& d) { fs::create_symlink("nowhere", d / "c.js"); };
    const auto directory = [](const fs::path& d) { fs::create_directory(d / "c.js"); };
    // Opening a FIFO for writing normally blocks until a reader comes. None comes here, so a run
    // that simply opened its target would hang.
    const auto fifo = [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "c.js").c_str(), 0600), 0); };
    // A link appears in a tree as "-> " and its target. The file it leads to is listed as well, so
    // a write through the link would show up as changed contents.
    const file_tree linked{{"c.js", "-> elsewhere/target.txt"}, {"elsewhere/", ""}, {"elsewhere/target.txt", "target"}};
    const std::string symlink_refused = diagnostic("./c.js: is a symbolic link");

    // The trees tell where a run stopped. Built on app_only, it was refused by the pre-check
    // before any write; built on first_two, it failed at c.js after a.js and sub/b.js were done.
    // With -f there is no pre-check, so the refusals there are of the second kind.
    const std::vector<target_case> cases = {
        {"a file, refused before anything is written", file, false, 73, exists_message("./c.js"),
         with(app_only, {{"c.js", "an older and much longer text"}})},
        {"a file, replaced with -f", file, true, 0, "", all_three},
        {"a link to a file: exists for the pre-check", link, false, 73, exists_message("./c.js"),
         with(app_only, linked)},
        {"a link to a file, with -f: never written through", link, true, 73, symlink_refused,
         with(first_two, linked)},
        {"a dangling link passes the pre-check and is refused at its turn", dangling, false, 73,
         exists_message("./c.js"), with(first_two, {{"c.js", "-> nowhere"}})},
        {"a dangling link, with -f", dangling, true, 73, symlink_refused, with(first_two, {{"c.js", "-> nowhere"}})},
        {"a directory", directory, false, 73, exists_message("./c.js"), with(app_only, {{"c.js/", ""}})},
        {"a directory, with -f", directory, true, 73, diagnostic(std::string("./c.js: ") + std::strerror(EISDIR)),
         with(first_two, {{"c.js/", ""}})},
        {"a FIFO", fifo, false, 73, exists_message("./c.js"), with(app_only, {{"c.js", "<fifo>"}})},
        {"a FIFO, with -f: not replaced, no waiting", fifo, true, 73, diagnostic("./c.js: not a regular file"),
         with(first_two, {{"c.js", "<fifo>"}})},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_dir here;
        write_file(here.path() / "app", three);
        c.make(here.path());
        std::vector<std::string> args{"app"};
        if (c.force) args.insert(args.begin(), "-f");
        expect_result(run_ombrix(args, {.cwd = here.path()}), c.status, "", c.err);
        EXPECT_EQ(tree_below(here.path()), c.tree);
    }
}

// Whatever is found at ./sub, the directory of the second module.
TEST_F(Unpacking, WhatIsOnTheWayToTheTarget) {
    // One thing placed at ./sub, with the outcome expected both with and without -f.
    struct way_case {
        const char* what;
        std::function<void(const fs::path&)> make;
        int status;
        std::string err;
        file_tree made;  // besides app
    };
    const auto file = [](const fs::path& d) { write_file(d / "sub", "plain"); };
    // real starts out empty and has to stay so: a b.js in it would mean the run had followed the
    // link.
    const auto link = [](const fs::path& d) {
        fs::create_directory(d / "real");
        fs::create_directory_symlink("real", d / "sub");
    };
    const auto link_to_filled = [](const fs::path& d) {
        write_file(d / "real/b.js", "there");
        fs::create_directory_symlink("real", d / "sub");
    };
    // The unrelated file shows that a directory already there is used as it is and keeps what it
    // holds.
    const auto directory = [](const fs::path& d) { write_file(d / "sub/other", "other"); };
    const std::string not_directory = diagnostic("./sub: not a directory");

    const std::vector<way_case> cases = {
        {"a regular file", file, 73, not_directory, {{"a.js", "alpha"}, {"sub", "plain"}}},
        {"a link to a directory", link, 73, not_directory, {{"a.js", "alpha"}, {"real/", ""}, {"sub", "-> real"}}},
        {"a real directory is used", directory, 0, "",
         {{"a.js", "alpha"}, {"sub/", ""}, {"sub/b.js", "beta"}, {"sub/other", "other"}, {"c.js", "gamma"}}},
    };
    // Both rounds share one table because -f concerns existing targets only: it neither replaces
    // what stands in a directory's place nor lets a linked directory pass.
    for (const bool force : {false, true}) {
        for (const way_case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (force ? ", with -f" : ""));
            const temp_dir here;
            write_file(here.path() / "app", three);
            c.make(here.path());
            std::vector<std::string> args{"app"};
            if (force) args.insert(args.begin(), "-f");
            expect_result(run_ombrix(args, {.cwd = here.path()}), c.status, "", c.err);
            EXPECT_EQ(tree_below(here.path()), with(app_only, c.made));
        }
    }
    // The pre-check follows the link and finds the target there.
    link_to_filled(dir.path());
    // The status would be 73 for a refused directory too. The message and the missing a.js show
    // that this refusal came from the pre-check, before anything was written.
    expect_result(run({"app"}), 73, "", exists_message("./sub/b.js"));
    EXPECT_EQ(tree_below(dir.path()), with(app_only, {{"real/", ""}, {"real/b.js", "there"}, {"sub", "-> real"}}));
}

TEST_F(Unpacking, TwoModulesJoiningToOnePath) {
    // x/../dup.js reduces to dup.js, so modules 0 and 1 share a target, while z.js shows whether
    // the run got past them.
    const std::string bundle =
        bundle_of({{"/$bunfs/dup.js", "first"}, {"/$bunfs/x/../dup.js", "second!"}, {"/$bunfs/z.js", "z"}});
    write_file(at("app"), bundle);
    // Neither target exists when the pre-check looks, so it passes. The second module then meets
    // the file just made by the first, and the run ends with "first" kept and z.js not written.
    expect_result(run({"app"}), 73, "", exists_message("./dup.js"));
    EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bundle}, {"dup.js", "first"}}));

    fs::remove(at("dup.js"));
    // The path is listed twice and both writes are counted: 5 bytes of "first", 7 of "second!" and
    // 1 of "z" make 13, although only 8 bytes remain on disk.
    expect_result(run({"-f", "-v", "app"}), 0, "./dup.js\n./dup.js\n./z.js\n",
                  diagnostic("app: not an ELF object, scanning whole file") +
                      diagnostic("extracted 3 of 3 modules, 13 bytes into ."));
    EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bundle}, {"dup.js", "second!"}, {"z.js", "z"}}));
}

// What selection and -f change about a bad pointer (each bad pointer is
// also run alone by tests/e2e/hostile_test.cpp): the module pass checks every
// record and the pre-check every name, handled or not; -f skips the pre-check.
TEST_F(Unpacking, BadModulePointers) {
    const pointer_case& bad_content = pointer_case_for("content starting at the blob's end");  // b.js
    const pointer_case& bad_name = pointer_case_for("name running one byte past the blob's end");  // c.js
    // A bad bundle together with arguments that select or exclude modules. The status and message
    // come from the pointer case, as the arguments must not change them.
    struct selection_case {
        const char* what;
        const pointer_case& bad;
        std::vector<std::string> args;
        file_tree made;  // besides app
    };
    const file_tree first{{"a.js", "alpha"}};
    // A bad content pointer in b.js stops the run at b.js's turn even when b.js is not wanted, so
    // a.js is already there. The bad name of c.js is met by the pre-check before any write, or,
    // with -f, only after a.js and b.js are written.
    const std::vector<selection_case> cases = {
        {"content of an excluded module", bad_content, {"-x", "b.js", "app"}, first},
        {"content of a module that is not selected", bad_content, {"app", "a.js", "c.js"}, first},
        {"name of an excluded module, by the pre-check", bad_name, {"-x", "c.js", "app"}, {}},
        {"name, with -f at its turn", bad_name, {"-f", "app"}, {{"a.js", "alpha"}, {"b.js", "beta"}}},
    };
    for (const selection_case& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_dir here;
        const std::string bundle = build_bundle(c.bad.bundle);
        write_file(here.path() / "app", bundle);
        expect_result(run_ombrix(c.args, {.cwd = here.path()}), c.bad.status, "", diagnostic(c.bad.message));
        file_tree expected = c.made;
        expected["app"] = bundle;
        EXPECT_EQ(tree_below(here.path()), expected);
    }
}

TEST_F(Unpacking, OverlappingContentsAreRefusedBeforeAnyModule) {
    // a.js points into c.js's contents: a bundle that would write more than
    // it holds. Refused once read, before any line or file, whatever the
    // mode; the smaller index first.
    bundle_plan plan{.modules = {{.name = "/$bunfs/a.js", .content = "alpha"},
                                 {.name = "/$bunfs/b.js", .content = "beta"},
                                 {.name = "/$bunfs/c.js", .content = "gamma"}}};
    // The layout is needed first, to learn where c.js's contents lie before a.js is pointed at
    // them.
    const bundle_layout layout = layout_bundle(plan);
    // Two bytes from one past the start of "gamma", that is "am": a range strictly inside the
    // other, sharing neither its start nor its end.
    plan.modules[0].content_pointer = pointer{layout.modules[2].content.offset + 1, 2};
    const std::string overlapping = build_bundle(plan);
    const std::string not_elf = diagnostic("app: not an ELF object, scanning whole file");
    const std::string refused = diagnostic("contents of modules 0 and 2 overlap");
    const std::string blob = diagnostic("blob " + std::to_string(layout.blob_size) + " bytes, 3 modules, entry 0, flags 0");
    // Running out of the blob from inside a.js's contents is no overlap:
    // b.js keeps its own error, at its turn.
    bundle_plan past_end{.modules = plan.modules};
    // The copied plan still carries the overlapping pointer. Without this reset the case would be
    // refused for modules 0 and 2 instead.
    past_end.modules[0].content_pointer.reset();
    const auto blob_size = static_cast<uint32_t>(layout.blob_size);
    // It starts at a.js's contents and is as long as the whole blob, so it ends past the blob by
    // as much as its offset. If it were compared with a.js first, it would be reported as an
    // overlap.
    past_end.modules[1].content_pointer = pointer{layout.modules[0].content.offset, blob_size};
    const std::string past_end_bundle = build_bundle(past_end);
    const std::string past_end_message =
        diagnostic(pointer_message("module content", layout.modules[0].content.offset, blob_size, blob_size));
    struct overlap_case {
        const char* what;
        const std::string& bundle;
        std::vector<std::string> args;
        int status;
        std::string err;
        file_tree made;  // besides app
    };
    // An overlap leaves no module file and no listed line in any mode. The last case differs: its
    // error belongs to b.js alone, so a.js is written before the run fails.
    const std::vector<overlap_case> cases = {
        {"writing", overlapping, {"app"}, 65, refused, {}},
        {"writing with -f", overlapping, {"-f", "app"}, 65, refused, {}},
        {"writing below -o, which is made first", overlapping, {"-o", "out", "app"}, 65, refused, {{"out/", ""}}},
        {"listing", overlapping, {"-l", "app"}, 65, refused, {}},
        {"listing at -v -v, after the blob line", overlapping, {"-l", "-v", "-v", "app"}, 65,
         not_elf + blob + refused, {}},
        {"a content past the blob's end", past_end_bundle, {"app"}, 65, past_end_message, {{"a.js", "alpha"}}},
    };
    for (const overlap_case& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_dir here;
        write_file(here.path() / "app", c.bundle);
        expect_result(run_ombrix(c.args, {.cwd = here.path()}), c.status, "", c.err);
        file_tree expected = c.made;
        expected["app"] = c.bundle;
        EXPECT_EQ(tree_below(here.path()), expected);
    }
}

TEST_F(Unpacking, ALargeUtf16ModuleIsConvertedWholeInBoundedMemory) {
    // 48 MiB of UTF-16, converted a piece at a time: a pair that straddles
    // where one piece ends (every MiB) is still one character, and memory
    // does not grow with the module.
    const size_t units = (size_t{48} << 20) / 2;
    // Makes the same text as UTF-16 or as the UTF-8 expected from it, so that the input and the
    // expectation cannot drift apart.
    const auto text = [&](bool wide) {
        std::string out;
        out.reserve(wide ? 2 * units : units + 64);
        for (size_t i = 0; i < units; ++i) {
            // 524,288 units of two bytes are 1 MiB, so unit 524,287 is the last of its MiB: the
            // first half of the pair ends that MiB and the second half opens the next. The second
            // condition keeps the very last unit an ordinary letter, as a pair there would run
            // past the intended length.
            if (i % 524'288 == 524'287 && i + 1 < units) {
                // The units D83D DCA9, low byte first, are the character U+1F4A9, which takes the
                // four bytes F0 9F 92 A9 in UTF-8.
                out += wide ? std::string("\x3d\xd8\xa9\xdc") : std::string("\xf0\x9f\x92\xa9");
                ++i;
            } else {
                out += static_cast<char>('a' + i % 26);
                if (wide) out += '\0';
            }
        }
        return out;
    };
    // In a .bun section, as Bun puts it: no whole-file search reads it all.
    // Made by a child of its own, so that this process is small when it
    // starts the run: the run's peak counts what its fork held, and not every
    // allocator gives freed memory back (FreeBSD's keeps it for a while).
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    // The child leaves by _exit, so no destructor runs in it; otherwise its copy of the fixture
    // could remove the directory that the parent still needs.
    if (maker == 0) {
        write_file(at("app"), build_elf({.sections = {bun_section(build_bundle(
                                             {.modules = {{.name = "/$bunfs/big.txt", .content = text(true),
                                                           .encoding = utf16}}}))}}));
        ::_exit(0);
    }
    int made = 0;
    ASSERT_EQ(::waitpid(maker, &made, 0), maker);
    ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0);
    const run_result result = run({"-o", "out", "app"});
    expect_result(result, 0, "", "");
    // Compared inside EXPECT_TRUE, because a failing EXPECT_EQ would try to print both texts of
    // some 24 MiB. The expected text is made only now, after the run has been measured.
    EXPECT_TRUE(read_file(at("out/big.txt")) == text(false)) << "the converted text differs";
    if (memory_is_measurable()) {
        // 32 MiB is less than the 48 MiB the module takes in the bundle, so a run that held all of
        // it in memory at once would fail here.
        EXPECT_LT(result.peak_kib, 32 * 1024) << "KiB at the peak";
    }
}

TEST_F(Unpacking, EncodingsAreWrittenAsStoredExceptUtf16) {
    // Contents with zero bytes are given an explicit length, since a plain literal would end at
    // the first zero.
    const std::string bundle = build_bundle({.modules = {
        {.name = "/$bunfs/latin1.txt", .content = "caf\xe9 \xff\x80\n", .encoding = latin1},
        {.name = "/$bunfs/unknown.bin", .content = std::string("\xff\xfe\x41\x00", 4), .encoding = 3},
        {.name = "/$bunfs/nul.bin", .content = std::string("a\0b", 3)},
        {.name = "/$bunfs/wide.txt", .content = std::string("h\0\xe9\0\x34\x12\x3d\xd8\xa9\xdc\n\0", 12),
         .encoding = utf16},
        {.name = "/$bunfs/odd.txt", .content = std::string("A\0B\0C", 5), .encoding = utf16},
        {.name = "/$bunfs/empty.txt", .content = ""},
        {.name = "/$bunfs/empty16.txt", .content = "", .encoding = utf16},
    }});
    write_file(at("app"), bundle);
    // UTF-16 sizes are those after conversion. wide.txt holds 12 bytes but is listed with 11: 1
    // for h, 2 for U+00E9, 3 for U+1234, 4 for U+1F4A9 and 1 for the newline. odd.txt drops its
    // fifth byte and comes to 2.
    const std::string lines =
        "./latin1.txt (8 bytes, js/none/latin1/server) [entry]\n"
        "./unknown.bin (4 bytes, js/none/?/server)\n"
        "./nul.bin (3 bytes, js/none/binary/server)\n"
        "./wide.txt (11 bytes, js/none/utf16/server)\n"
        "./odd.txt (2 bytes, js/none/utf16/server)\n"
        "./empty.txt (0 bytes, js/none/binary/server)\n"
        "./empty16.txt (0 bytes, js/none/utf16/server)\n";
    const std::string odd = diagnostic("./odd.txt: odd UTF-16 length 5, ignoring trailing byte");
    const std::string located = diagnostic("app: not an ELF object, scanning whole file");
    // The blob is what remains of the bundle once the header and the trailer are taken off.
    const std::string blob = diagnostic("blob " + std::to_string(bundle.size() - header_size - bun_trailer.size()) +
                                        " bytes, 7 modules, entry 0, flags 0");

    // The total is the sum of the listed sizes, 8 + 4 + 3 + 11 + 2 + 0 + 0 = 28, and it must match
    // the total of the writing run below.
    expect_result(run({"-l", "-v", "app"}), 0, lines,
                  located + odd + diagnostic("would extract 7 of 7 modules, 28 bytes into ."));
    // The warning about an odd length belongs to the module handled: it is absent when only
    // wide.txt is selected and present for odd.txt, even without -v.
    expect_result(run({"-l", "app", "wide.txt"}), 0, "./wide.txt\n", "");
    expect_result(run({"-l", "app", "odd.txt"}), 0, "./odd.txt\n", odd);
    EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", bundle}}));

    expect_result(run({"-v", "-v", "app"}), 0, lines,
                  located + blob + odd + diagnostic("extracted 7 of 7 modules, 28 bytes into ."));
    EXPECT_EQ(tree_below(dir.path()), (file_tree{
                                          {"app", bundle},
                                          {"latin1.txt", "caf\xe9 \xff\x80\n"},
                                          {"unknown.bin", std::string("\xff\xfe\x41\x00", 4)},
                                          {"nul.bin", std::string("a\0b", 3)},
                                          {"wide.txt", "h\xc3\xa9\xe1\x88\xb4\xf0\x9f\x92\xa9\n"},
                                          {"odd.txt", "AB"},
                                          {"empty.txt", ""},
                                          {"empty16.txt", ""},
                                      }));
}

TEST_F(Unpacking, LargeModulesAreWrittenByteForByte) {
    // Past a megabyte, after a smaller module, so that the contents start
    // well inside the input file, in a section and in a whole-file scan.
    const std::string big = noise((size_t{1} << 20) + 4099, 7);
    const bundle_plan shape{.modules = {{.name = "/$bunfs/small.js", .content = "small"},
                                       {.name = "/$bunfs/big.bin", .content = big}}};
    struct big_case {
        const char* what;
        std::string input;
        std::vector<std::string> args;
    };
    // In the second case 5000 bytes come before the bundle and 100 after it, so the contents are
    // at no round offset and the file does not end with the bundle.
    const std::vector<big_case> cases = {
        {"in a section", build_elf({.sections = sections_at({{3, bun_section(build_bundle(shape))}})}), {"app"}},
        {"in the whole file", noise(5000, 3) + build_bundle(shape) + noise(100, 4), {"app"}},
        {"over a longer file, with -f", build_bundle(shape), {"-f", "app"}},
    };
    for (const big_case& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_dir here;
        write_file(here.path() / "app", c.input);
        // Twice the module's length and starting with the same bytes: if the old file were not cut
        // or replaced, only its size would betray it.
        if (c.args.front() == "-f") write_file(here.path() / "big.bin", big + big);
        expect_result(run_ombrix(c.args, {.cwd = here.path()}), 0, "", "");
        EXPECT_EQ(read_file(here.path() / "small.js"), "small");
        const std::string written = read_file(here.path() / "big.bin");
        // The size is checked on its own, so that a failure gives a readable number; the contents
        // are compared without being printed.
        EXPECT_EQ(written.size(), big.size());
        EXPECT_TRUE(written == big) << "the contents differ";
    }
}

TEST_F(Unpacking, ModesAreTheUsualOnesLessTheUmask) {
    // Directories 0777 and files 0666, less the caller's umask: under 002 a
    // group shares what it unpacks, under 077 no one else sees it.
    const auto octal = [](mode_t mode) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
        return std::string(text);
    };
    for (const mode_t mask : {mode_t{002}, mode_t{077}}) {
        SCOPED_TRACE("umask " + octal(mask));
        const temp_dir here;
        write_file(here.path() / "app", three);
        const auto modes = [&](const std::vector<std::string>& names) {
            std::vector<std::string> seen;
            for (const std::string& name : names) {
                struct stat status {};
                // lstat looks at the name itself, so a link left in place of a file would not pass
                // with its target's mode.
                EXPECT_EQ(::lstat((here.path() / name).c_str(), &status), 0) << name;
                // The mask drops the file type bits and keeps the permission, set-id and sticky
                // bits, which also fit the four octal digits.
                seen.push_back(name + " " + octal(status.st_mode & 07777));
            }
            return seen;
        };
        const std::vector<std::string> directories{"new", "new/out", "new/out/sub"};
        const std::vector<std::string> files{"new/out/a.js", "new/out/sub/b.js", "new/out/c.js"};
        std::vector<std::string> expected;
        // Under 002 this gives 0775 for directories and 0664 for files; under 077 it gives 0700
        // and 0600.
        for (const std::string& name : directories) expected.push_back(name + " " + octal(0777 & ~mask));
        for (const std::string& name : files) expected.push_back(name + " " + octal(0666 & ~mask));
        const auto masked = [mask] { ::umask(mask); };
        // Made by the run, then each file replaced by a new one with -f.
        for (const bool force : {false, true}) {
            SCOPED_TRACE(force ? "replaced with -f" : "made");
            std::vector<std::string> args{"-o", "new/out", "app"};
            if (force) args.insert(args.begin(), "-f");
            expect_result(run_ombrix_prepared(args, here.path(), masked), 0, "", "");
            std::vector<std::string> all = directories;
            all.insert(all.end(), files.begin(), files.end());
            EXPECT_EQ(modes(all), expected);
        }
    }
}

TEST_F(Unpacking, EveryBundleIntoItsOwnDirectory) {
    const std::string bundle_a = bundle_of({{"/$bunfs/a.js", "aa"}, {"/$bunfs/lib/x.js", "xx"}});
    const std::string bundle_b = bundle_of({{"/$bunfs/b.js", "bbb"}});
    // The bundles sit in sections 12 and 14, and these numbers are what %u becomes in the names of
    // the output directories.
    const std::string elf =
        build_elf({.sections = sections_at({{12, bun_section(bundle_a)}, {14, bun_section(bundle_b)}})});
    write_file(at("app"), elf);
    const file_tree both{{"app", elf},          {"out-12/", ""}, {"out-12/a.js", "aa"}, {"out-12/lib/", ""},
                         {"out-12/lib/x.js", "xx"}, {"out-14/", ""}, {"out-14/b.js", "bbb"}};
    expect_result(run({"-o", "out-%u", "app"}), 0, "", "");
    EXPECT_EQ(tree_below(dir.path()), both);

    // Each bundle is checked just before it is written: the second one's
    // existing target stops the run only after the first bundle is done.
    fs::remove_all(at("out-12"));
    // The contents differ from "bbb", so the final tree shows that the refused run left this file
    // alone. out-12 was removed so that the first bundle finds no target of its own in the way.
    write_file(at("out-14/b.js"), "old");
    expect_result(run({"-o", "out-%u", "app"}), 73, "", exists_message("out-14/b.js"));
    file_tree expected = both;
    expected["out-14/b.js"] = "old";
    EXPECT_EQ(tree_below(dir.path()), expected);
}

}  // namespace
}  // namespace ombrix::testing
