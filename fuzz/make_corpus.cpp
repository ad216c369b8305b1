// SPDX-License-Identifier: BSD-2-Clause
// Writes the seed corpus of the fuzz targets. The corpus is committed; run
// this again only to change it, through the fuzz build:
//   cmake --build build-fuzz --target fuzz_corpus
// Usage: make_corpus SELFTEST_BUNDLE REAL_BUN_SECTION CORPUS_DIR
#include "bundle_writer.hpp"
#include "elf_writer.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::string_view_literals;
using namespace ombrix::writer;

// Binary mode and the stream iterators keep the bytes as they are, zeros and line ends included. A
// failed open throws, which main turns into exit status 1.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts one input at corpus/target/name, replacing a file of that name. The data must already start
// with the control byte where the target reads one, and the size limit counts that byte too.
void write_seed(const fs::path& corpus, const std::string& target, const std::string& name, const std::string& data) {
    // libFuzzer's -max_len default stays above every seed.
    if (data.size() >= 64 * 1024) throw std::runtime_error(name + " is too large for a seed");
    fs::create_directories(corpus / target);
    std::ofstream out(corpus / target / name, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // One check covers both steps: a stream that failed to open is already in a failed state when
    // write is called.
    if (!out) throw std::runtime_error("cannot write " + name);
}

// Low byte first, with a surrogate pair from 0x10000 up. U+1F4A9 less 0x10000 is 0xF4A9; its top
// ten bits, 0x3D, give D83D and its low ten, 0xA9, give DCA9, so the bytes are 3D D8 A9 DC.
std::string utf16le(std::u32string_view text) {
    std::string out;
    const auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (const char32_t c : text) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// What the assembler puts ahead of any section of ours.
std::vector<section_plan> object_sections(std::vector<section_plan> more) {
    std::vector<section_plan> sections{
        {.name = ".text", .flags = shf_alloc | 4, .data = ""},
        {.name = ".data", .flags = shf_alloc | 1, .data = ""},
        {.name = ".bss", .type = sht_nobits, .flags = shf_alloc | 1, .data = ""},
    };
    // The parameter was taken by value, so the moves empty this function's own copy and a caller's
    // vector, such as pads in main, stays whole.
    for (section_plan& section : more) sections.push_back(std::move(section));
    return sections;
}

section_plan section(std::string name, std::string data) { return {.name = std::move(name), .data = std::move(data)}; }

// Seeds of fuzz_bundle: one control byte (verbosity, patterns, directory), then the region.
std::vector<std::pair<std::string, std::string>> bundle_regions(const std::string& selftest, const std::string& real) {
    // The plans below pick from these by position, so their order matters: two-trailers takes
    // small[1] and small[2], and the entry point 3 of four-modules is the last one. Between them
    // they vary name prefix, encoding, loader and side.
    const std::vector<module_plan> small{
        {.name = "/$bunfs/root/app.js", .content = "console.log(1)\n", .source_map = "{}", .loader = loader_js,
         .format = format_esm},
        {.name = "/$bunfs/root/lib/x.min.js", .content = "x", .loader = 0, .format = 2, .side = side_client},
        {.name = "B:\\~BUN\\root\\notes.txt", .content = "caf\xe9", .encoding = latin1, .loader = loader_text,
         .format = format_esm},
        {.name = "/$bunfs/root/hi.txt", .content = utf16le(U"h\u00e9\U0001F4A9\n"), .encoding = utf16,
         .loader = loader_text, .format = format_esm},
    };
    // count must not exceed the four modules in small, or the end iterator would lie past the
    // vector.
    const auto first = [&](size_t count) { return std::vector<module_plan>(small.begin(), small.begin() + count); };
    const auto named = [](std::string name, std::string content) {
        return module_plan{.name = std::move(name), .content = std::move(content), .format = format_esm};
    };

    bundle_plan table_51{.modules = first(1), .table_alignment = 8};
    // The layout is computed before the override is set, so the pointer keeps the table's own
    // offset and only its length, 51, is forced.
    table_51.module_table = pointer{layout_bundle(table_51).table_offset, 51};

    // Order counts: main derives each control byte from the index and fetches four-modules as
    // regions[3], so a new seed belongs at the end. Some plans aim at one edge. In bad-bytecode,
    // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32-bit arithmetic; in entry-out, the entry point 2
    // is one past the last of two modules; two-trailers puts a whole bundle ahead of another, so
    // the last trailer is not the only one.
    return {
        {"selftest", selftest},
        {"real-bun", real},
        {"empty-table", build_bundle({.table_alignment = 8, .entry_point = 7})},
        {"four-modules",
         build_bundle(
             {.modules = small, .argv_text = "--flag\0"s, .table_alignment = 8, .entry_point = 3, .flags = 5})},
        {"junk-around", build_bundle({.before = "\x7f" "ELF junk\n", .modules = first(2), .table_alignment = 8,
                                      .after = "\n---- Bun! --"})},
        {"two-trailers", build_bundle({.before = build_bundle({.modules = first(1), .table_alignment = 8}),
                                       .modules = {small[1], small[2]},
                                       .table_alignment = 8,
                                       .entry_point = 1})},
        {"unsafe-names", build_bundle({.modules = {named("..", "a"), named("", "b"), named("/$bunfs/a/../../b", "c"),
                                                   named("/$bunfs/C:/x.js", "d"), named("a/./b//c\0hidden"s, "e"),
                                                   named("ctl\x01\x7f\n.txt", "f"), named("*star?[x].js", "g")},
                                       .table_alignment = 8})},
        {"odd-utf16",
         build_bundle({.modules = {{.name = "/$bunfs/odd.txt", .content = "A\0\x3d\xd8\0\xdc" "B"s, .encoding = utf16,
                                    .format = format_esm},
                                   {.name = "/$bunfs/enc3.bin", .content = "\xff", .encoding = 3, .loader = 21,
                                    .format = 3, .side = 2}},
                       .table_alignment = 8})},
        {"bad-bytecode",
         build_bundle({.modules = {named("/$bunfs/ok.js", "ok"),
                                   {.name = "/$bunfs/bad.js", .format = format_esm,
                                    .name_pointer = pointer{0, 13}, .content_pointer = pointer{0, 2},
                                    .bytecode_pointer = pointer{0xFFFFFFF0, 0x20}}},
                       .table_alignment = 8})},
        {"bad-name", build_bundle({.modules = {{.name = "n", .format = format_esm,
                                                .name_pointer = pointer{0xFFFFFFFF, 1},
                                                .content_pointer = pointer{0, 0}}},
                                   .table_alignment = 8})},
        {"blob-too-big", build_bundle({.modules = first(1), .table_alignment = 8, .blob_size = uint64_t{1} << 40})},
        {"table-51", build_bundle(table_51)},
        {"entry-out", build_bundle({.modules = first(2), .table_alignment = 8, .entry_point = 2})},
        {"argv-out", build_bundle({.table_alignment = 8, .argv = pointer{0xFFFFFFFF, 1}})},
    };
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) throw std::runtime_error("usage: make_corpus SELFTEST_BUNDLE REAL_BUN_SECTION CORPUS_DIR");
    const std::string selftest = read_file(argv[1]);
    const std::string real = read_file(argv[2]);
    const fs::path corpus = argv[3];

    const auto regions = bundle_regions(selftest, real);
    for (size_t index = 0; index < regions.size(); ++index) {
        // Spread the seeds over verbosities, pattern sets and directories.
        const auto control = static_cast<char>(index * 7 % 48);
        write_seed(corpus, "bundle", regions[index].first, control + regions[index].second);
    }
    write_seed(corpus, "bundle", "selftest-v2-select", static_cast<char>(2 + 3 * 3) + selftest);
    write_seed(corpus, "bundle", "real-bun-v1-exclude", static_cast<char>(1 + 3 * 2 + 12) + real);
    const std::string four = regions[3].second;

    // Seeds of fuzz_layout: each generation of Bun's header and records, two
    // that share a table length, and one damaged.
    const auto made_by = [](bun_generation g, const std::string& root, size_t count) {
        bundle_plan plan{.generation = g};
        for (size_t i = 0; i < count; ++i) {
            plan.modules.push_back({.name = root + "m" + std::to_string(i) + ".js", .content = "x" + std::to_string(i),
                                    .encoding = static_cast<uint8_t>(i % 3), .loader = static_cast<uint8_t>(i % 6)});
        }
        return plan;
    };
    bundle_plan damaged = made_by(bun_generation::c, "/$bunfs/root/", 3);
    damaged.modules[1].content_pointer = pointer{2, 0xFFFF};
    const std::pair<const char*, bundle_plan> layouts[] = {
        {"a0", made_by(bun_generation::a0, "compiled://root/./", 2)},
        {"a", made_by(bun_generation::a, "compiled://root/", 3)},
        {"b", made_by(bun_generation::b, "B:/~BUN/root/", 3)},
        {"b-8", made_by(bun_generation::b, "/$bunfs/root/", 8)},
        {"c", made_by(bun_generation::c, "B:\\~BUN\\root\\", 3)},
        {"c-damaged", damaged},
        {"d", made_by(bun_generation::d, "/$bunfs/root/", 3)},
        {"d-13", made_by(bun_generation::d, "/$bunfs/root/", 13)},
        {"e", made_by(bun_generation::e, "/$bunfs/root/", 3)},
        {"e-plain-names", made_by(bun_generation::e, "", 3)},
    };
    for (const auto& [name, plan] : layouts) write_seed(corpus, "layout", name, build_bundle(plan));

    // Seeds of fuzz_names: stored names.
    const std::pair<const char*, std::string> names[] = {
        {"posix", "/$bunfs/root/src/index.js"},
        {"windows", "B:\\~BUN\\root\\app.js"},
        {"drive", "C:\\\\Users\\a\\b.js"},
        {"drive-twice", "C:D:x"},
        {"forward-windows", "B:/~BUN/root/app.js"},
        {"unc", "//srv/share/a.txt"},
        {"upper-prefix", "/$BUNFS/a"},
        {"climb", "a/../../b"},
        {"dots", "a/./b//c/.../..x/.x"},
        {"zero", "/$bunfs/x\0/../../y"s},
        {"double-prefix", "/$bunfs//$bunfs/B:\\~BUN\\a"},
        {"glob", "/$bunfs/[a]*?\\x"},
    };
    for (const auto& [name, data] : names) write_seed(corpus, "names", name, data);

    // Seeds of fuzz_utf16: UTF-16LE contents, among them the self-test's and
    // the real bundle's UTF-16 modules.
    const auto after = [](const std::string& in, std::string_view marker, size_t length) {
        const size_t at = in.find(marker);
        if (at == std::string::npos) throw std::runtime_error("no " + std::string(marker));
        return in.substr(at + marker.size(), length);
    };
    const std::pair<const char*, std::string> texts[] = {
        {"pair", "\x3d\xd8\xa9\xdc"},
        {"lone-low", "\0\xdc"s},
        {"lone-high-last", "\x3d\xd8"},
        {"odd", "\x41\0\x42"s},
        {"bom", "\xff\xfe"},
        {"high-then-ascii", "\x3d\xd8\x41\0"s},
        {"mixed", utf16le(U"ascii run, then \u00e9\u4e2d\U0001F600 and \0 zero"sv) + "\0\xd8\0\xd8\xff\xdb"s},
        {"selftest-hua", after(selftest, "/$bunfs/tests/UTF-16/hua.txt", 30)},
        {"real-greeting", after(real, "greeting-d6zpg5c7.txt", 62)},
    };
    for (const auto& [name, data] : texts) write_seed(corpus, "utf16", name, data);

    // Seeds of fuzz_elf: one control byte (-s choice, verbosity), then the file.
    std::vector<section_plan> pads;
    for (int i = 0; i < 8; ++i) pads.push_back(section(".pad" + std::to_string(i), std::string(1, char(i))));
    pads.push_back(bun_section(four));
    const std::string object_selftest =
        build_elf({.type = et_rel, .sections = object_sections({bun_section(selftest)})});
    const std::pair<const char*, std::pair<char, std::string>> files[] = {
        {"object-selftest", {0x04, object_selftest}},
        {"object-at-12", {0x02, build_elf({.type = et_rel, .sections = object_sections(pads)})}},
        {"object-at-12-wrong-s", {0x06, build_elf({.type = et_rel, .sections = object_sections({bun_section(four)})})}},
        {"two-sections",
         {0x04, build_elf({.type = et_rel, .sections = object_sections({bun_section(selftest), bun_section(four)})})}},
        {"nobits-and-short",
         {0x05, build_elf({.type = et_rel,
                           .sections = object_sections(
                               {{.name = ".bun", .type = sht_nobits, .data = std::string(64, '\0')},
                                bun_section(std::string(bun_trailer.substr(0, 15))), section(".rodata", four)})})}},
        {"no-trailer-section",
         {0x07, build_elf({.type = et_rel, .sections = object_sections({bun_section("no trailer here\n"),
                                                                          section(".rodata", real)})})}},
        {"executable-real", {0x08, build_elf({.type = et_exec, .sections = {bun_section(real)}})}},
        {"executable-32", {0x09, build_elf({.type = et_exec, .elf32 = true, .sections = {bun_section(four)}})}},
        {"object-32",
         {0x04, build_elf({.type = et_rel, .elf32 = true, .sections = object_sections({bun_section(selftest)})})}},
        {"script-with-bundle", {0x04, script_with(four)}},
        {"script-with-bundle-s12", {0x06, script_with(four)}},
        {"truncated-object", {0x04, object_selftest.substr(0, object_selftest.size() / 2)}},
    };
    for (const auto& [name, file] : files) write_seed(corpus, "elf", name, file.first + file.second);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "make_corpus: %s\n", error.what());
    return 1;
}
