// SPDX-License-Identifier: BSD-2-Clause
// A bundle made by a real `bun build --compile` (tests/fixtures/real-bun):
// listed and unpacked from a ".bun" section of an ELF file and from a file
// that holds only those bytes, against the table of what Bun stored; and the
// same app built by one release of each older layout (older/), each listed
// and unpacked from the bundle Bun appended to the runtime.
#include "support/elf_builder.hpp"
#include "support/file_tree.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

const std::filesystem::path fixture = source_dir / "tests/fixtures/real-bun";

// One line of expected.tsv.
struct stored_module {
    std::string name;
    size_t content_length = 0;
    std::string encoding, loader, format, side;
    size_t source_map_length = 0;
    std::string original;  // below app/, or "-"
};

std::vector<stored_module> expected_modules() {
    std::istringstream lines(read_file(fixture / "expected.tsv"));
    std::vector<stored_module> modules;
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        if (fields.size() != 9 || fields[0] != std::to_string(modules.size())) {
            ADD_FAILURE() << "unexpected line in expected.tsv: " << line;
            return {};
        }
        modules.push_back({fields[1], std::stoul(fields[2]), fields[3], fields[4], fields[5], fields[6],
                           std::stoul(fields[7]), fields[8]});
    }
    return modules;
}

// Bun's virtual-filesystem prefix; the names below it land in ./ and out/.
std::string relative_name(const std::string& stored) {
    const std::string prefix = "/$bunfs/";
    EXPECT_EQ(stored.substr(0, prefix.size()), prefix);
    return stored.substr(prefix.size());
}

// What is written: the original file's bytes where there is one (UTF-8 for
// the UTF-16 module), else only the stored length is known.
size_t written_size(const stored_module& m) {
    return m.original == "-" ? m.content_length : read_file(fixture / "app" / m.original).size();
}

class RealBun : public ::testing::Test {
protected:
    void SetUp() override {
        section = read_file(fixture / "bun-section.bin");
        modules = expected_modules();
        // What the cases rely on: an entry module with a source map, two
        // assets stored as they are, and one module stored as UTF-16.
        ASSERT_EQ(modules.size(), 6u);
        ASSERT_NE(modules[0].source_map_length, 0u);
        ASSERT_EQ(std::count_if(modules.begin(), modules.end(),
                                [](const stored_module& m) { return m.encoding == "utf16" && m.original != "-"; }),
                  1);
        ASSERT_EQ(std::count_if(modules.begin(), modules.end(),
                                [](const stored_module& m) { return m.encoding != "utf16" && m.original != "-"; }),
                  2);
    }

    std::string listing() const {
        std::string out;
        for (size_t i = 0; i < modules.size(); ++i) {
            const stored_module& m = modules[i];
            out += "./" + relative_name(m.name) + " (" + std::to_string(written_size(m)) + " bytes, " + m.loader +
                   "/" + m.format + "/" + m.encoding + "/" + m.side + ")";
            if (i == 0) out += " [entry]";
            if (m.source_map_length != 0) out += " [has source map]";
            out += "\n";
        }
        return out;
    }

    size_t total() const {
        size_t sum = 0;
        for (const stored_module& m : modules) sum += written_size(m);
        return sum;
    }

    std::string section;
    std::vector<stored_module> modules;
};

TEST_F(RealBun, ListedAndUnpackedFromASectionAndFromTheBytesAlone) {
    const elf_plan shape{.sections = sections_at({{5, bun_section(section)}})};
    struct input_case {
        const char* what;
        std::string bytes;
        std::string located;
    };
    const std::vector<input_case> inputs = {
        {"a .bun section", build_elf(shape),
         diagnostic("app: found .bun section 5 at offset " + std::to_string(elf_layout(shape).section_offsets[5]) +
                    ", " + std::to_string(section.size()) + " bytes")},
        {"the section's bytes alone", section, diagnostic("app: not an ELF object, scanning whole file")},
    };
    for (const input_case& input : inputs) {
        SCOPED_TRACE(input.what);
        const temp_dir dir;
        write_file(dir.path() / "app", input.bytes);
        const std::string summary_tail =
            std::to_string(modules.size()) + " of " + std::to_string(modules.size()) + " modules, " +
            std::to_string(total()) + " bytes into .";
        expect_result(run_ombrix({"-l", "-v", "app"}, {.cwd = dir.path()}), 0, listing(),
                      input.located + diagnostic("would extract " + summary_tail));
        EXPECT_EQ(tree_below(dir.path()), (file_tree{{"app", input.bytes}}));

        std::string plain;
        std::vector<std::string> entries{"app", "root/"};
        for (const stored_module& m : modules) {
            plain += "./" + relative_name(m.name) + "\n";
            entries.push_back(relative_name(m.name));
        }
        std::sort(entries.begin(), entries.end());
        expect_result(run_ombrix({"-v", "app"}, {.cwd = dir.path()}), 0, plain,
                      input.located + diagnostic("extracted " + summary_tail));
        EXPECT_EQ(files_below(dir.path()), entries);
        for (const stored_module& m : modules) {
            SCOPED_TRACE(m.name);
            const std::string written = read_file(dir.path() / relative_name(m.name));
            if (m.original == "-") {
                EXPECT_EQ(written.size(), m.content_length);
            } else {
                EXPECT_EQ(written, read_file(fixture / "app" / m.original));
            }
        }
    }
}

// One release's bundle in older/ and what expected.txt says of it: the
// layout line, then a line per module, its listing and its source or "-".
struct older_release {
    std::string version;
    std::string layout;
    std::vector<std::pair<std::string, std::string>> modules;
};

std::vector<older_release> older_releases() {
    std::istringstream lines(read_file(fixture / "older/expected.txt"));
    std::vector<older_release> releases;
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t', 1);
        if (tab == std::string::npos || (line[0] == '\t' && releases.empty())) {
            ADD_FAILURE() << "unexpected line in older/expected.txt: " << line;
            return {};
        }
        if (line[0] == '\t') {
            releases.back().modules.emplace_back(line.substr(1, tab - 1), line.substr(tab + 1));
        } else {
            releases.push_back({line.substr(0, tab), line.substr(tab + 1), {}});
        }
    }
    return releases;
}

TEST(RealOlderBun, EachLayoutListedAndUnpacked) {
    const std::vector<older_release> releases = older_releases();
    ASSERT_EQ(releases.size(), 8u);
    for (const older_release& release : releases) {
        SCOPED_TRACE("Bun " + release.version);
        const temp_dir dir;
        const std::string bundle = read_file(fixture / "older" / (release.version + ".bin"));
        write_file(dir.path() / "app", bundle);
        std::string listed;
        size_t total = 0;
        for (const auto& [line, source] : release.modules) {
            listed += line + "\n";
            total += std::stoul(line.substr(line.find(" (") + 2));
        }
        const std::string not_elf = diagnostic("app: not an ELF object, scanning whole file");
        const std::string summary_tail = std::to_string(release.modules.size()) + " of " +
                                         std::to_string(release.modules.size()) + " modules, " +
                                         std::to_string(total) + " bytes into .";
        expect_result(run_ombrix({"-l", "-v", "app"}, {.cwd = dir.path()}), 0, listed,
                      not_elf + diagnostic("app: " + release.layout) + diagnostic("would extract " + summary_tail));
        expect_result(run_ombrix({"app"}, {.cwd = dir.path()}), 0, "", "");
        size_t assets = 0;
        for (const auto& [line, source] : release.modules) {
            const std::string path = line.substr(0, line.find(" ("));
            SCOPED_TRACE(path);
            ASSERT_EQ(path.substr(0, 7), "./root/");
            const std::string written = read_file(dir.path() / path);
            if (source == "-") {
                // Bun's output for a script: JavaScript naming its assets
                // as Bun stored them.
                EXPECT_EQ(written.substr(0, 8), "// @bun\n");
                continue;
            }
            EXPECT_EQ(written, read_file(fixture / "app" / source));
            ++assets;
        }
        EXPECT_GE(assets, 1u);
        // Written once: the second time every target is there.
        const run_result again = run_ombrix({"app"}, {.cwd = dir.path()});
        EXPECT_EQ(again.status, 73) << again.err;
    }
}

}  // namespace
}  // namespace ombrix::testing
