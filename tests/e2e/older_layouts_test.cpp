// SPDX-License-Identifier: BSD-2-Clause
// Bundles of the layouts Bun wrote before 1.3.9: each listed and written as
// today's are, with what the layout does not store shown as "?", and a
// damaged one refused before anything of it is listed or written.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/file_tree.hpp"
#include "support/pointer_cases.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {


const std::string not_elf = diagnostic("app: not an ELF object, scanning whole file");
const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
// "héllo\n" in UTF-16LE.
const std::string hello_utf16("h\0\xe9\0l\0l\0o\0\n\0", 12);

// An entry script, a binary asset and a text Bun would store as UTF-16,
// named below `root` as the generation names them.
bundle_plan app_of(bun_generation g, const std::string& root) {
    return {.generation = g,
            .modules = {{.name = root + "app.js", .content = "import x from './logo.png';\n",
                         .source_map = "{\"version\":3}", .encoding = latin1, .format = format_esm},
                        {.name = root + "logo.png", .content = png, .loader = loader_file, .side = side_client},
                        {.name = root + "hello.txt", .content = hello_utf16, .encoding = utf16,
                         .loader = loader_text, .side = side_client}},
            .entry_point = 0,
            .flags = 0x30};
}

class OlderLayouts : public ::testing::Test {
protected:
    temp_dir dir;
    run_result run(const std::vector<std::string>& args) { return run_ombrix(args, {.cwd = dir.path()}); }
};

TEST_F(OlderLayouts, EachIsListedAndWrittenAsTodaysIs) {
    struct layout_case {
        bun_generation generation;
        std::string root;
        std::string line;   // the -v line, "" for today's
        std::string kinds;  // loader/format/encoding/side of the three modules
        std::string hello;  // what hello.txt holds once written
        int flags;          // as the blob line shows them
    };
    const std::string converted = "h\xc3\xa9llo\n";
    const auto layout_line = [](const char* versions, int header, int records) {
        return diagnostic(std::string("app: Bun ") + versions + " layout (" + std::to_string(header) +
                          "-byte header, " + std::to_string(records) + "-byte records)");
    };
    // Before 1.1.22 no encoding is stored: nothing is converted.
    const std::vector<layout_case> cases = {
        {bun_generation::a0, "compiled://root/./", layout_line("0.6.0 to 0.6.6", 24, 32),
         "js/?/?/? file/?/?/? text/?/?/?", hello_utf16, 0},
        {bun_generation::a, "compiled://root/", layout_line("0.6.10 to 1.1.21", 24, 32),
         "js/?/?/? file/?/?/? text/?/?/?", hello_utf16, 0},
        {bun_generation::a, "/$bunfs/root/", layout_line("0.6.10 to 1.1.21", 24, 32),
         "js/?/?/? file/?/?/? text/?/?/?", hello_utf16, 0},
        {bun_generation::b, "/$bunfs/root/", layout_line("1.1.22 to 1.1.29", 24, 28),
         "js/?/latin1/? file/?/binary/? text/?/utf16/?", converted, 0},
        {bun_generation::c, "B:\\~BUN\\root\\", layout_line("1.1.30 to 1.2.20", 24, 36),
         "js/esm/latin1/server file/none/binary/client text/none/utf16/client", converted, 0},
        {bun_generation::d, "/$bunfs/root/", layout_line("1.2.21 to 1.3.8", 32, 36),
         "js/esm/latin1/server file/none/binary/client text/none/utf16/client", converted, 0x30},
        {bun_generation::e, "/$bunfs/root/", "",
         "js/esm/latin1/server file/none/binary/client text/none/utf16/client", converted, 0x30},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.root + " " + c.line);
        const bundle_plan plan = app_of(c.generation, c.root);
        const std::string bundle = build_bundle(plan);
        const temp_dir here;
        write_file(here.path() / "app", bundle);
        std::vector<std::string> kinds;
        for (size_t at = 0, next; at <= c.kinds.size(); at = next + 1) {
            next = std::min(c.kinds.find(' ', at), c.kinds.size());
            kinds.push_back(c.kinds.substr(at, next - at));
        }
        const size_t hello_size = c.hello.size();
        const std::string listed = "out/root/app.js (28 bytes, " + kinds[0] + ") [entry] [has source map]\n" +
                                   "out/root/logo.png (10 bytes, " + kinds[1] + ")\n" + "out/root/hello.txt (" +
                                   std::to_string(hello_size) + " bytes, " + kinds[2] + ")\n";
        const std::string total = std::to_string(28 + 10 + hello_size);
        char flags[16];
        std::snprintf(flags, sizeof flags, c.flags == 0 ? "%d" : "%#x", c.flags);
        const std::string blob = diagnostic("blob " + std::to_string(layout_bundle(plan).blob_size) +
                                            " bytes, 3 modules, entry 0, flags " + flags);
        expect_result(run_ombrix({"-l", "-v", "-v", "-o", "out", "app"}, {.cwd = here.path()}), 0, listed,
                      not_elf + c.line + blob + diagnostic("would extract 3 of 3 modules, " + total + " bytes into out"));
        expect_result(run_ombrix({"-o", "out", "app"}, {.cwd = here.path()}), 0, "", "");
        EXPECT_EQ(tree_below(here.path()), (file_tree{{"app", bundle},
                                                      {"out/", ""},
                                                      {"out/root/", ""},
                                                      {"out/root/app.js", plan.modules[0].content},
                                                      {"out/root/logo.png", png},
                                                      {"out/root/hello.txt", c.hello}}));
        // Selection works on the names with the root dropped.
        expect_result(run_ombrix({"-l", "app", "root/*.png"}, {.cwd = here.path()}), 0, "./root/logo.png\n", "");
    }
}

// Where Bun put an older bundle before 1.3.12: after the ELF image, with the
// file's size after the trailer.
TEST_F(OlderLayouts, AppendedToAnElfImage) {
    const std::string image = build_elf({.sections = {{.name = ".text", .data = noise(300)}}});
    std::string file = image + build_bundle(app_of(bun_generation::c, "/$bunfs/root/"));
    file += le64(file.size() + 8);
    write_file(dir.path() / "app", file);
    expect_result(run({"-v", "-l", "app"}), 0,
                  "./root/app.js (28 bytes, js/esm/latin1/server) [entry] [has source map]\n"
                  "./root/logo.png (10 bytes, file/none/binary/client)\n"
                  "./root/hello.txt (7 bytes, text/none/utf16/client)\n",
                  diagnostic("app: no bundle in a .bun section, scanning whole file") +
                      diagnostic("app: Bun 1.1.30 to 1.2.20 layout (24-byte header, 36-byte records)") +
                      diagnostic("would extract 3 of 3 modules, 45 bytes into ."));
}

// A pointer out of the blob, or contents shared: today's layout writes the
// modules before the bad one; an older one is refused before any.
TEST_F(OlderLayouts, ADamagedOneIsRefusedBeforeAnythingOfItIsHandled) {
    struct damage_case {
        const char* what;
        bun_generation generation;
        std::function<void(bundle_plan&)> damage;
        std::string message;
    };
    const auto content_out = [](bundle_plan& plan) { plan.modules[2].content_pointer = pointer{0, 0x10000}; };
    const auto shared = [](bundle_plan& plan) {
        plan.modules[2].content_pointer = layout_bundle(plan).modules[1].content;
    };
    const auto blob_of = [](bun_generation g) { return layout_bundle(app_of(g, "/$bunfs/root/")).blob_size; };
    const std::vector<damage_case> cases = {
        {"content past the blob, 28-byte records", bun_generation::b, content_out,
         pointer_message("module content", 0, 0x10000, blob_of(bun_generation::b))},
        {"content past the blob, 36-byte records", bun_generation::d, content_out,
         pointer_message("module content", 0, 0x10000, blob_of(bun_generation::d))},
        {"shared contents, 32-byte records", bun_generation::a, shared, "contents of modules 1 and 2 overlap"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        bundle_plan plan = app_of(c.generation, "/$bunfs/root/");
        c.damage(plan);
        const std::string bundle = build_bundle(plan);
        const temp_dir here;
        write_file(here.path() / "app", bundle);
        expect_result(run_ombrix({"-l", "app"}, {.cwd = here.path()}), 65, "", diagnostic(c.message));
        expect_result(run_ombrix({"-o", "out", "app"}, {.cwd = here.path()}), 65, "", diagnostic(c.message));
        EXPECT_EQ(tree_below(here.path()), (file_tree{{"app", bundle}, {"out/", ""}}));
    }
    {
        SCOPED_TRACE("today's, for comparison");
        bundle_plan plan = app_of(bun_generation::e, "/$bunfs/root/");
        content_out(plan);
        write_file(dir.path() / "app", build_bundle(plan));
        expect_result(run({"-l", "app"}), 65, "./root/app.js\n./root/logo.png\n",
                      diagnostic(pointer_message("module content", 0, 0x10000, layout_bundle(plan).blob_size)));
    }
}

// Cut short, an older bundle has lost its trailer, and ends as today's would.
TEST_F(OlderLayouts, ACutOneEndsAsTodaysReadingOfWhatIsLeft) {
    for (const bun_generation g : {bun_generation::a, bun_generation::d}) {
        const std::string bundle = build_bundle(app_of(g, "/$bunfs/root/"));
        for (const size_t cut : {size_t{1}, size_t{16}, size_t{40}, bundle.size() / 2}) {
            SCOPED_TRACE(std::to_string(cut) + " bytes cut");
            write_file(dir.path() / "app", bundle.substr(0, bundle.size() - cut));
            expect_result(run({"-l", "app"}), 65, "",
                          diagnostic("no Bun trailer found: not a Bun standalone binary"));
        }
    }
}

}  // namespace
}  // namespace ombrix::testing
