// SPDX-License-Identifier: BSD-2-Clause
// Writes the inputs of the whole-process benchmarks: bundles whose modules
// also exist as plain files, so that unpacking can be set against tar and cp,
// and beside each bundle of the kinds below a BUNDLE.manifest that tells the
// floors of bench/floors where each module's bytes lie.
//   make_inputs tree COUNT FILES_DIR BUNDLE   COUNT modules of 1-4 KiB in 100
//                                             directories two levels deep
//   make_inputs big SIZE FILE BUNDLE          one module of SIZE bytes
//   make_inputs wide SIZE FILE BUNDLE         one module of SIZE bytes of
//                                             UTF-16 text (mostly ASCII, a
//                                             CJK line in every 64), its
//                                             UTF-8 form as FILE
//   make_inputs many COUNT BUNDLE [unsafe]    COUNT modules of one byte, all
//                                             in one directory, or all with
//                                             names that climb out of it
//   make_inputs deep COUNT DEPTH BUNDLE [FILES_DIR]
//                                             COUNT modules, each under its
//                                             own chain of DEPTH directories
//                                             named "l", also as plain files
//                                             below FILES_DIR when given
#include "bundle_writer.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

struct module {
    std::string name;
    bytes content;
    bool utf16 = false;
};

ombrix::writer::bundle_plan plan_of(const std::vector<module>& modules) {
    namespace w = ombrix::writer;
    w::bundle_plan plan;
    plan.modules.reserve(modules.size());
    for (const module& m : modules) {
        plan.modules.push_back({.name = m.name,
                                .content = std::string(m.content.begin(), m.content.end()),
                                .encoding = m.utf16 ? w::utf16 : w::binary,
                                .loader = w::loader_file,
                                .format = w::format_none,
                                .side = w::side_client});
    }
    return plan;
}

std::string bundle_of(const std::vector<module>& modules) { return ombrix::writer::build_bundle(plan_of(modules)); }

// Where each module's bytes lie in the bundle file, for the floors in
// bench/floors: "offset length path" lines, the path below "/$bunfs/".
std::string manifest_of(const std::vector<module>& modules) {
    const ombrix::writer::bundle_layout layout = ombrix::writer::layout_bundle(plan_of(modules));
    std::string lines;
    for (size_t i = 0; i < modules.size(); ++i) {
        lines += std::to_string(layout.blob_start + layout.modules[i].content.offset) + " " +
                 std::to_string(modules[i].content.size()) + " " + modules[i].name.substr(8) + "\n";
    }
    return lines;
}

template <typename Bytes>
void write_file(const std::filesystem::path& path, const Bytes& data) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        std::fprintf(stderr, "make_inputs: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

bytes random_text(std::mt19937_64& random, size_t size) {
    bytes out(size);
    for (auto& b : out) b = static_cast<unsigned char>(' ' + random() % 95);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    const bool many = kind == "many" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "unsafe"));
    const bool deep_files = kind == "deep" && argc == 6;
    if (argc != 5 && !many && !deep_files) {
        std::fprintf(stderr,
                     "usage: make_inputs tree COUNT FILES_DIR BUNDLE | big SIZE FILE BUNDLE | wide SIZE FILE BUNDLE |"
                     " many COUNT BUNDLE [unsafe] | deep COUNT DEPTH BUNDLE [FILES_DIR]\n");
        return 64;
    }
    const size_t count = std::strtoull(argv[2], nullptr, 0);
    std::mt19937_64 random(42);
    std::vector<module> modules;
    if (many) {
        // Hostile in number only: each record costs the reader 52 bytes of
        // table and one name, and the output nothing but a line or a warning.
        const char* stem = argc == 5 ? "/$bunfs/../m" : "/$bunfs/m/";
        modules.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s%zu", stem, i);
            modules.push_back({name, bytes{'x'}});
        }
        write_file(argv[3], bundle_of(modules));
        return 0;
    }
    if (kind == "tree") {
        for (size_t i = 0; i < count; ++i) {
            char relative_text[64];
            std::snprintf(relative_text, sizeof relative_text, "d%zu/e%zu/m%zu.txt", i / 10 % 10, i % 10, i);
            const std::string relative = relative_text;
            module m{"/$bunfs/" + relative, random_text(random, 1024 + random() % 3073)};
            write_file(std::filesystem::path(argv[3]) / relative, m.content);
            modules.push_back(std::move(m));
        }
    } else if (kind == "deep") {
        const size_t depth = std::strtoull(argv[3], nullptr, 0);
        for (size_t i = 0; i < count; ++i) {
            // Two bytes a level: 2,000 levels stay below PATH_MAX.
            std::string relative = "c";
            relative.append(std::to_string(i)).push_back('/');
            for (size_t level = 0; level < depth; ++level) relative += "l/";
            relative += "m";
            if (deep_files) {
                // Made one level at a time: a single call on the whole path
                // would meet PATH_MAX sooner than the program does.
                const std::filesystem::path previous = std::filesystem::current_path();
                std::filesystem::create_directories(argv[5]);
                std::filesystem::current_path(argv[5]);
                size_t start = 0;
                for (size_t slash = relative.find('/'); slash != std::string::npos;
                     slash = relative.find('/', start)) {
                    const std::string name = relative.substr(start, slash - start);
                    std::filesystem::create_directory(name);
                    std::filesystem::current_path(name);
                    start = slash + 1;
                }
                write_file(relative.substr(start), bytes{'x'});
                std::filesystem::current_path(previous);
            }
            modules.push_back({"/$bunfs/" + relative, bytes{'x'}});
        }
    } else if (kind == "big") {
        module m{"/$bunfs/big.bin", bytes(count)};
        for (size_t i = 0; i + 8 <= count; i += 8) {
            const uint64_t v = random();
            for (int k = 0; k < 8; ++k) m.content[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
        write_file(argv[3], m.content);
        modules.push_back(std::move(m));
    } else if (kind == "wide") {
        module m{"/$bunfs/wide.txt", {}, true};
        bytes utf8;
        for (size_t line = 0; m.content.size() + 160 <= count; ++line) {
            for (int i = 0; i < 79; ++i) {
                // 0x4E00 + n is three bytes of UTF-8; ASCII one.
                const uint32_t unit = line % 64 == 63 ? 0x4E00 + static_cast<uint32_t>(random() % 0x5000)
                                                      : ' ' + static_cast<uint32_t>(random() % 95);
                m.content.push_back(static_cast<unsigned char>(unit & 0xFF));
                m.content.push_back(static_cast<unsigned char>(unit >> 8));
                if (unit < 0x80) {
                    utf8.push_back(static_cast<unsigned char>(unit));
                } else {
                    utf8.push_back(static_cast<unsigned char>(0xE0 | unit >> 12));
                    utf8.push_back(static_cast<unsigned char>(0x80 | (unit >> 6 & 0x3F)));
                    utf8.push_back(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
                }
            }
            m.content.push_back('\n');
            m.content.push_back(0);
            utf8.push_back('\n');
        }
        write_file(argv[3], utf8);
        modules.push_back(std::move(m));
    } else {
        std::fprintf(stderr, "make_inputs: unknown kind %s\n", kind.c_str());
        return 64;
    }
    write_file(argv[4], bundle_of(modules));
    write_file(std::string(argv[4]) + ".manifest", manifest_of(modules));
    return 0;
}
