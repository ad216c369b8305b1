// SPDX-License-Identifier: BSD-2-Clause
#include "race/fixtures.hpp"

#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace ombrix::race {

namespace {

using namespace ombrix::testing;

// Builds the runs to be perturbed, input bytes and expectations alike, from lists of modules.
// plan_of turns a list into a bundle plan; whole_file makes the bundle the entire input, while
// sections puts several bundles into one ELF file. Both then hand the same plan to add_files,
// which lays it out again to find where each module's bytes ended up. all_fixtures calls these
// helpers and adds what is special to one run, such as files already on disk.
struct module_source {
    std::string stored;    // the name as stored, without /$bunfs/
    std::string content;   // as stored
    std::string expected;  // as it must be written
    uint8_t encoding = binary;
};

// For modules written out exactly as stored. The copy is made before content is moved from, and
// encoding keeps its default, binary.
module_source plain(std::string name, std::string content) {
    std::string copy = content;
    return {std::move(name), std::move(content), std::move(copy)};
}

// UTF-16LE of text made of code points below U+10000.
std::string utf16le(const std::u16string& text) {
    // Low byte first and no byte order mark: U+4E16 becomes 16 4E.
    std::string bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

bundle_plan plan_of(const std::vector<module_source>& modules) {
    bundle_plan plan;
    for (const module_source& m : modules) {
        // Only the stored form goes into the bundle; expected stays out of it and is compared with
        // the output alone.
        plan.modules.push_back({.name = "/$bunfs/" + m.stored, .content = m.content, .encoding = m.encoding});
    }
    return plan;
}

// The bundle's expected files, with offsets once the bundle lies at `region` in the input.
void add_files(fixture& f, const std::string& directory, const std::vector<module_source>& modules, const bundle_plan& plan,
               size_t region) {
    // This must be the plan the input was built from, or the offsets below point at other bytes.
    // Its modules come in the order of `modules`, so one index serves both.
    const bundle_layout layout = layout_bundle(plan);
    for (size_t i = 0; i < modules.size(); ++i) {
        f.files.push_back({.directory = directory,
                           .name = modules[i].stored,
                           .bytes = modules[i].expected,
                           .content_offset = region + layout.blob_start + layout.modules[i].content.offset,
                           .content_size = layout.modules[i].content.length,
                           .table_offset = region + layout.blob_start + layout.table_offset});
    }
}

fixture whole_file(std::string name, std::vector<std::string> args, std::string directory,
                   const std::vector<module_source>& modules) {
    fixture f{.name = std::move(name), .args = std::move(args)};
    const bundle_plan plan = plan_of(modules);
    f.input = build_bundle(plan);
    // Without a directory, as for a listing, no output directory is recorded, yet the files are
    // still described, relative to ".".
    if (!directory.empty()) f.output_directories.push_back(directory);
    add_files(f, directory.empty() ? "." : directory, modules, plan, 0);
    return f;
}

// An ELF file with one .bun section per bundle, at the given indices.
fixture sections(std::string name, std::vector<std::string> args, const std::string& directory_prefix,
                 const std::vector<std::pair<size_t, std::vector<module_source>>>& bundles) {
    fixture f{.name = std::move(name), .args = std::move(args)};
    // Both vectors run parallel to `bundles`. The plans are kept because the offsets can be worked
    // out only once the whole ELF file is laid out.
    std::vector<std::pair<size_t, section_plan>> placed;
    std::vector<bundle_plan> plans;
    for (const auto& [index, modules] : bundles) {
        plans.push_back(plan_of(modules));
        placed.push_back({index, bun_section(build_bundle(plans.back()))});
    }
    const elf_plan elf{.sections = sections_at(placed)};
    f.input = build_elf(elf);
    const elf_file_layout layout = elf_layout(elf);
    f.pattern_prefix = directory_prefix;
    for (size_t b = 0; b < bundles.size(); ++b) {
        // The directory is named by section index, not by position in the list: prefix "out" and
        // index 12 give "out12", as "out%u" does.
        const std::string directory = directory_prefix + std::to_string(bundles[b].first);
        f.output_directories.push_back(directory);
        add_files(f, directory, bundles[b].second, plans[b], layout.section_offsets[bundles[b].first]);
    }
    return f;
}

// Bytes without a pattern a wrong offset could still match.
std::string varied(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run. The
        // top byte is taken because the low bits of such a generator repeat after short periods.
        // Seed 7 first gives 1025555898, whose top byte is 61.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

}  // namespace

// Each name becomes a test name and the first part of a replay case, so it must be unique and hold
// only letters, digits and underscores.
std::vector<fixture> all_fixtures() {
    std::vector<fixture> fixtures;
    const std::vector<module_source> two = {plain("a.js", "alpha();\n"), plain("sub/b.js", "beta(2);\n")};

    fixtures.push_back(whole_file("fixed", {"-o", "out", "app"}, "out", two));

    fixtures.push_back(sections("pattern", {"-o", "out%u", "app"}, "out", {{12, two}}));

    fixtures.push_back(sections("sections", {"-o", "out%u", "app"}, "out",
                                {{12, {plain("a.js", "first bundle\n")}}, {14, {plain("c/d.js", "second bundle\n")}}}));

    fixture force = whole_file("force", {"-f", "-o", "out", "app"}, "out", two);
    // The old contents differ from the new, so a file left alone can be told from one replaced.
    // kept.txt belongs to no module and so is not among the expected files.
    force.before = {{"out/", ""}, {"out/a.js", "old alpha\n"}, {"out/sub/", ""}, {"out/sub/b.js", "old beta\n"},
                    {"out/kept.txt", "not in the bundle\n"}};
    fixtures.push_back(std::move(force));

    fixture deep = whole_file("deep", {"-o", "p/q/out", "app"}, "p/q/out",
                              {plain("d1/d2/d3/m.js", "deep module\n"), plain("d1/x.js", "shallow\n"),
                               plain("e/f/g/h.txt", "other branch\n")});
    // Only p and p/q exist beforehand; out and the directories below it do not.
    deep.before = {{"p/", ""}, {"p/q/", ""}};
    deep.parent = "p/q";
    fixtures.push_back(std::move(deep));

    // Above the size from which the kernel copies the module from the input.
    fixture large = whole_file("large", {"-o", "out", "app"}, "out",
                               {plain("a.txt", "before\n"), plain("big.bin", varied((3 << 19) + 777, 7)),
                                plain("z.txt", "after\n")});
    // big.bin has 1573641 bytes, 777 past a multiple of 4096, so it ends in a partial page. The
    // small modules around it give the run files to write before and after it.
    large.large = true;
    fixtures.push_back(std::move(large));

    // Stored and written sizes differ here: 17 UTF-16 units take 34 bytes, while the expected
    // UTF-8 takes 28.
    const std::u16string text = u"h\u00e9llo, \u4e16\u754c \u2014 \u0444\u0430\u0439\u043b\n";
    fixtures.push_back(whole_file("utf16", {"-o", "out", "app"}, "out",
                                  {{"u.txt", utf16le(text), "h\xc3\xa9llo, \xe4\xb8\x96\xe7\x95\x8c \xe2\x80\x94 "
                                                            "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb\n",
                                    utf16},
                                   plain("a.js", "alpha();\n")}));

    fixture listing = whole_file("list", {"-l", "app"}, "", two);
    listing.listing = true;
    fixtures.push_back(std::move(listing));
    return fixtures;
}

}  // namespace ombrix::race
