// SPDX-License-Identifier: BSD-2-Clause
// Inputs made to escape the output directory, exhaust the program or trip
// libelf. Every run happens in a fresh tree:
//
//   TEMP/sentinel2   TEMP/work/sentinel   TEMP/work/app (the input)
//   TEMP/work/out/   (the output directory, -o out, run from TEMP/work)
//
// and after every run the tree outside work/out must be exactly what the case
// planted, with both sentinels unchanged.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/header_cases.hpp"
#include "support/planted_entries.hpp"
#include "support/pointer_cases.hpp"
#include "support/kernel_sandbox.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string sentinel_text = "sentinel\n";
const std::string sentinel2_text = "sentinel2\n";

std::string error_text(int number) { return std::strerror(number); }

// One run's private tree; see the file comment.
struct arena {
    temp_dir temp;
    fs::path work = temp.path() / "work";
    fs::path out = work / "out";
    // Every entry the case planted, relative to TEMP; the outside check
    // looks only at those not below work/out.
    std::set<std::string> planted{"sentinel2", "work/", "work/out/", "work/sentinel"};

    arena() {
        fs::create_directories(out);
        write_file(work / "sentinel", sentinel_text);
        write_file(temp.path() / "sentinel2", sentinel2_text);
    }

    void plant_input(const std::string& bytes) {
        write_file(work / "app", bytes);
        planted.insert("work/app");
    }

    run_result run(const std::vector<std::string>& args) const {
        return run_ombrix(args, {.cwd = work});
    }

    // Entries below TEMP, work/out not descended into.
    std::set<std::string> outside_output() const {
        std::set<std::string> names;
        for (auto it = fs::recursive_directory_iterator(temp.path()); it != fs::recursive_directory_iterator(); ++it) {
            std::string name = it->path().lexically_relative(temp.path()).generic_string();
            if (it->is_directory() && !it->is_symlink()) name += '/';
            if (it->path() == out) it.disable_recursion_pending();
            names.insert(std::move(name));
        }
        return names;
    }

    void expect_nothing_outside() const {
        std::set<std::string> expected;
        for (const std::string& name : planted) {
            if (!name.starts_with("work/out/") || name == "work/out/") expected.insert(name);
        }
        EXPECT_EQ(outside_output(), expected);
        EXPECT_EQ(read_file(work / "sentinel"), sentinel_text);
        EXPECT_EQ(read_file(temp.path() / "sentinel2"), sentinel2_text);
    }

    // The tree below work/out, when its paths are short enough to walk.
    std::vector<std::string> output_tree() const { return files_below(out); }
};

// "a/b/c" gives {"a/", "a/b/", "a/b/c"}.
std::vector<std::string> tree_of(const std::string& file) {
    std::vector<std::string> entries;
    for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        entries.push_back(file.substr(0, slash + 1));
    }
    entries.push_back(file);
    return entries;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool is_sysexits_status(int status) {
    return status == 0 || (status >= 64 && status <= 78);
}

// Where the outcome is libelf's choice: a clean ending with a sysexits
// status, no signal, no hang, and nothing written outside the output.
void expect_clean_ending(const run_result& r, const arena& a) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(is_sysexits_status(r.status)) << "status " << r.status << ", stderr: " << r.err;
    if (r.status != 0) {
        EXPECT_TRUE(r.err.starts_with("ombrix: ")) << r.err;
    }
    a.expect_nothing_outside();
}

// Names that climb out, start at a root, carry prefixes, drive letters,
// backslashes or zero bytes. In a name, @ROOT@ stands for TEMP as an absolute
// path and @ROOTBS@ for the same with backslashes; in `written`, @ROOT@ is
// TEMP without its leading "/".
TEST(Hostile, NamesNeverLeaveTheOutputDirectory) {
    struct name_case {
        std::string name;
        const char* written;  // below work/out; nullptr: skipped as unsafe
        std::string shown;    // the stored name as the warning shows it
    };
    const std::vector<name_case> cases = {
        {"/$bunfs/../sentinel", nullptr, "/$bunfs/../sentinel"},
        {"/$bunfs/../../sentinel2", nullptr, "/$bunfs/../../sentinel2"},
        {"/$bunfs/a/../../sentinel", nullptr, "/$bunfs/a/../../sentinel"},
        {"a/b/../../..", nullptr, "a/b/../../.."},
        {"..", nullptr, ".."},
        {"/$bunfs/@ROOT@/sentinel2", "@ROOT@/sentinel2", ""},
        {"@ROOT@/sentinel2", "@ROOT@/sentinel2", ""},
        {"@ROOTBS@\\sentinel2", "@ROOT@/sentinel2", ""},
        {"//..//sentinel", nullptr, "//..//sentinel"},
        {"B:\\~BUN\\..\\sentinel", nullptr, "B:\\~BUN\\..\\sentinel"},
        // Only one prefix is dropped; what is left resolves inside.
        {"B:\\~BUN\\/$bunfs/../sentinel", "sentinel", ""},
        {"/$bunfs/B:\\~BUN\\..\\sentinel", "sentinel", ""},
        {"C:\\..\\sentinel", nullptr, "C:\\..\\sentinel"},
        {"C:..\\..\\sentinel", nullptr, "C:..\\..\\sentinel"},
        {"/$bunfs/C:/../sentinel", nullptr, "/$bunfs/C:/../sentinel"},
        {"c:@ROOTBS@\\sentinel2", "@ROOT@/sentinel2", ""},
        {"a\\..\\..\\x", nullptr, "a\\..\\..\\x"},
        {"\\\\..\\sentinel", nullptr, "\\\\..\\sentinel"},
        {"/$bunfs/z.txt\0/../../sentinel"s, "z.txt", ""},
        {"/$bunfs/..\0/sentinel"s, nullptr, "/$bunfs/.."},
        {"\0../../sentinel"s, nullptr, ""},
        {"../\n\033x", nullptr, "../\\012\\033x"},
        {"/$bunfs/.../..x", ".../..x", ""},
    };
    for (const name_case& c : cases) {
        for (const bool force : {false, true}) {
            arena a;
            const std::string root = a.temp.path().generic_string();
            const std::string name =
                replace_all(replace_all(c.name, "@ROOTBS@", replace_all(root, "/", "\\")), "@ROOT@", root);
            SCOPED_TRACE(::testing::PrintToString(name) + (force ? " with -f" : ""));
            a.plant_input(bundle_of({{name, "hostile"}, {"/$bunfs/ok.txt", "ok"}}));
            std::vector<std::string> args{"-o", "out", "app"};
            if (force) args.insert(args.begin(), "-f");
            const std::string warning =
                c.written ? "" : diagnostic("skipping module 0: unsafe name \"" + c.shown + "\"");
            expect_result(a.run(args), 0, "", warning);
            a.expect_nothing_outside();
            std::vector<std::string> tree{"ok.txt"};
            if (c.written) {
                const std::string written = replace_all(c.written, "@ROOT@", root.substr(1));
                const std::vector<std::string> more = tree_of(written);
                tree.insert(tree.end(), more.begin(), more.end());
                EXPECT_EQ(read_file(a.out / written), "hostile");
            }
            EXPECT_EQ(a.output_tree(), sorted(tree));
        }
    }
}

TEST(Hostile, TwoModulesOfOneNameStopAtTheSecondWithTheNameEscaped) {
    // No help from the disk: the bundle alone reaches the message.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "with -f" : "without -f");
        arena a;
        const std::string name = "/$bunfs/\033[2J\a.txt";
        a.plant_input(bundle_of({{name, "first"}, {name, "second"}}));
        std::vector<std::string> args{"-o", "out", "app"};
        if (force) args.insert(args.begin(), "-f");
        const run_result result = a.run(args);
        if (force) {
            expect_result(result, 0, "", "");
            EXPECT_EQ(read_file(a.out / "\033[2J\a.txt"), "second");
        } else {
            expect_result(result, 73, "", diagnostic("out/\\033[2J\\007.txt: already exists (-f overwrites)"));
            EXPECT_EQ(read_file(a.out / "\033[2J\a.txt"), "first");
        }
        a.expect_nothing_outside();
    }
}

// The prefix of `path` (up to a "/") that the kernel first refuses as too
// long: the shortest of at least PATH_MAX bytes.
std::string first_long_prefix(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (slash >= PATH_MAX) return path.substr(0, slash);
    }
    return path;
}

std::string repeated(const std::string& piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// "a/a/.../a/": below "out/", every directory's path is shorter than
// PATH_MAX by at least 13 bytes, on any system's PATH_MAX (Linux's 4096,
// FreeBSD's 1024).
std::string directories_just_below_path_max() { return repeated("a/", (PATH_MAX - 16) / 2); }

TEST(Hostile, OverlongNamesAndPathsEndCleanly) {
    const std::string long_component(NAME_MAX + 1, 'c');
    const std::string very_long_component(5000, 'v');
    // 5000 bytes in components of 100.
    const std::string long_path = repeated(std::string(99, 'p') + "/", 50) + "x";
    const std::string deep = repeated("a/", 10'000) + "x";
    // Every directory's path below PATH_MAX, the file's above it.
    const std::string long_file_path = directories_just_below_path_max() + std::string(20, 'f');
    struct long_case {
        const char* what;
        std::string name;
        std::string err;
        std::string top;  // the one entry the run leaves in work/out, if any
        bool fails_in_open;   // else in mkdir, where -f changes nothing
    };
    const std::string too_long = error_text(ENAMETOOLONG);
    // As if each directory and the file were made by their joined paths:
    // the first of PATH_MAX bytes or more is refused, the ones before stay.
    const std::vector<long_case> cases = {
        {"file name of NAME_MAX + 1 bytes", long_component, diagnostic("out/" + long_component + ": " + too_long), "", true},
        {"directory name of NAME_MAX + 1 bytes", long_component + "/x",
         diagnostic("mkdir: out/" + long_component + ": " + too_long), "", false},
        {"5000-byte file name", very_long_component, diagnostic("out/" + very_long_component + ": " + too_long), "",
         true},
        {"5000-byte path", long_path,
         diagnostic("mkdir: " + first_long_prefix("out/" + long_path) + ": " + too_long), long_path.substr(0, 100),
         false},
        {"10,000 levels", deep, diagnostic("mkdir: " + first_long_prefix("out/" + deep) + ": " + too_long), "a/",
         false},
        {"file path just over PATH_MAX", long_file_path, diagnostic("out/" + long_file_path + ": " + too_long), "a/",
         true},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("listing");
            arena a;
            a.plant_input(bundle_of({{"/$bunfs/" + c.name, "x"}}));
            expect_result(a.run({"-l", "-o", "out", "app"}), 0, "out/" + c.name + "\n", "");
            a.expect_nothing_outside();
            EXPECT_EQ(a.output_tree(), std::vector<std::string>{});
        }
        for (const bool force : {false, true}) {
            if (force && !c.fails_in_open) continue;
            SCOPED_TRACE(force ? "writing with -f" : "writing");
            arena a;
            a.plant_input(bundle_of({{"/$bunfs/" + c.name, "x"}}));
            std::vector<std::string> args{"-o", "out", "app"};
            if (force) args.insert(args.begin(), "-f");
            expect_result(a.run(args), 73, "", c.err);
            a.expect_nothing_outside();
            // Deep trees are too long to walk by path; their first level shows.
            std::vector<std::string> top;
            for (const auto& entry : fs::directory_iterator(a.out)) {
                top.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
            }
            EXPECT_EQ(top, c.top.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.top});
            remove_tree(a.out);
        }
    }
}

// The file `relative` below `dir`, its directories made on the way, walked
// by descriptors: its path may be longer than any path.
void write_deep_file(const fs::path& dir, const std::string& relative, const std::string& bytes) {
    int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    for (size_t slash; at >= 0 && (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string name = relative.substr(start, slash - start);
        ::mkdirat(at, name.c_str(), 0777);
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    const std::string leaf = relative.substr(start);
    const int file = at >= 0 ? ::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1;
    ASSERT_GE(file, 0) << std::strerror(errno);
    EXPECT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(file);
    ::close(at);
}

// What the file `relative` below `dir` holds, or "<absent>"; `relative`
// itself must be shorter than a path.
std::string deep_contents(const fs::path& dir, const std::string& relative) {
    const int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = at >= 0 ? ::openat(at, relative.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (at >= 0) ::close(at);
    if (file < 0) return "<absent>";
    std::string contents;
    char buffer[256];
    for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;) {
        contents.append(buffer, static_cast<size_t>(got));
    }
    ::close(file);
    return contents;
}

// A file whose joined path is PATH_MAX bytes long, or one byte less, absent
// or already there: as if it were made by that path, the longer one is too
// long, and the existence test, which could not look it up by path either,
// counts it as absent.
TEST(Hostile, AFailedMkdirBelowTheOutputDirectoryShowsItsPathEscaped) {
    // mkdir refusing a directory of a module's path (here a name longer
    // than NAME_MAX, which no privilege changes) for another reason than
    // that it exists: the message shows the path escaped like a module line.
    const std::string long_part = "\x1b]0;t\x07\xc2\x9b\xe2\x80\xae" + std::string(300, 'v');
    const std::string long_shown = "\\033]0;t\\007\\302\\233\\342\\200\\256" + std::string(300, 'v');
    const std::string too_long = error_text(ENAMETOOLONG);
    const struct {
        const char* what;
        std::string name;
        std::string err;
        std::vector<std::string> tree;
    } cases[] = {
        {"below the output directory", long_part + "/x", diagnostic("mkdir: out/" + long_shown + ": " + too_long),
         {}},
        {"below a directory the run made", "d\x9b/" + long_part + "/x",
         diagnostic("mkdir: out/d\\233/" + long_shown + ": " + too_long), {"d\x9b/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arena a;
        a.plant_input(bundle_of({{"/$bunfs/" + c.name, "x"}}));
        expect_result(a.run({"-o", "out", "app"}), 73, "", c.err);
        a.expect_nothing_outside();
        EXPECT_EQ(a.output_tree(), c.tree);
    }
}

TEST(Hostile, AFilePathOfPathMaxBytesIsTooLong) {
    const std::string directories = directories_just_below_path_max();
    for (const size_t length : {size_t{PATH_MAX} - 1, size_t{PATH_MAX}}) {
        const std::string name = directories + std::string(length - 4 - directories.size(), 'f');
        const std::string shown = "out/" + name;
        ASSERT_EQ(shown.size(), length);
        for (const bool there : {false, true}) {
            SCOPED_TRACE("a path of " + std::to_string(length) + " bytes" + (there ? ", already there" : ""));
            arena a;
            a.plant_input(bundle_of({{"/$bunfs/" + name, "new"}}));
            if (there) write_deep_file(a.out, name, "old");
            const run_result result = a.run({"-o", "out", "app"});
            if (length == PATH_MAX) {
                expect_result(result, 73, "", diagnostic(shown + ": " + error_text(ENAMETOOLONG)));
            } else if (there) {
                expect_result(result, 73, "", diagnostic(shown + ": already exists (-f overwrites)"));
            } else {
                expect_result(result, 0, "", "");
            }
            a.expect_nothing_outside();
            EXPECT_EQ(deep_contents(a.out, name), there ? "old" : length == PATH_MAX ? "<absent>" : "new");
            remove_tree(a.out);
        }
    }
}

// Entries planted at or above a module's target. Module 0 is a.txt, module 1
// the target; the pre-check sees what `access` finds and so refuses before
// a.txt is written; the rest is refused by the writer after it.
TEST(Hostile, PlantedLinksAndSpecialFiles) {
    struct plant_case {
        const char* what;
        std::function<void(arena&)> plant;
        const char* target;
        bool precheck_refuses;
        std::string err;        // without -f
        std::string err_force;  // with -f; empty: not run with -f
    };
    const auto link = [](const char* to, const char* at) {
        return [=](arena& a) {
            fs::create_symlink(to, a.out / at);
            a.planted.insert(std::string("work/out/") + at);
        };
    };
    const auto outside_dir = [](const char* name) {
        return [=](arena& a) {
            fs::create_directory(a.work / name);
            a.planted.insert(std::string("work/") + name + "/");
        };
    };
    const auto both = [](std::function<void(arena&)> f, std::function<void(arena&)> g) {
        return [=](arena& a) {
            f(a);
            g(a);
        };
    };
    const std::string exists = diagnostic("out/x: already exists (-f overwrites)");
    const std::string is_link = diagnostic("out/x: is a symbolic link");
    const std::string not_dir = diagnostic("out/d: not a directory");
    // A link leading out of the output directory is something there on
    // every system: on Linux the existence test follows it, and in FreeBSD's
    // capability mode the lookup it cannot make counts as an entry too, so
    // there a dangling one refuses the bundle before anything is written.
    constexpr bool seen_leading_out = true;
#if defined(__FreeBSD__)
    const bool dangling_seen = kernel_sandbox().files;
#else
    constexpr bool dangling_seen = false;
#endif
    // Names from the bundle reach the terminal escaped, as in module lines.
    const char* const hostile_name = "x\033]0;t\007";
    const std::string hostile_shown = "out/x\\033]0;t\\007";
    const std::vector<plant_case> cases = {
        {"link to a file outside", link("../sentinel", "x"), "x", seen_leading_out, exists, is_link},
        {"link to a file two levels up", link("../../sentinel2", "x"), "x", seen_leading_out, exists, is_link},
        {"link to a directory outside", link("..", "x"), "x", seen_leading_out, exists, is_link},
        {"dangling link", link("../created", "x"), "x", dangling_seen, exists, is_link},
        {"link to a directory in the middle", both(outside_dir("elsewhere"), link("../elsewhere", "d")), "d/x",
         false, not_dir, not_dir},
        {"dangling link in the middle", link("../nowhere", "d"), "d/x", false, not_dir, not_dir},
        {"regular file in the middle",
         [](arena& a) {
             write_file(a.out / "d", "file");
             a.planted.insert("work/out/d");
         },
         "d/x", false, not_dir, not_dir},
        {"FIFO in the middle",
         [](arena& a) {
             make_fifo_at(a.out / "d");
             a.planted.insert("work/out/d");
         },
         "d/x", false, not_dir, not_dir},
        {"link at a name with control bytes", link("../sentinel", hostile_name), hostile_name, seen_leading_out,
         diagnostic(hostile_shown + ": already exists (-f overwrites)"), diagnostic(hostile_shown + ": is a symbolic link")},
        {"regular file in the middle, at a name with control bytes",
         [&](arena& a) {
             write_file(a.out / hostile_name, "file");
             a.planted.insert(std::string("work/out/") + hostile_name);
         },
         "x\033]0;t\007/x", false, diagnostic(hostile_shown + ": not a directory"),
         diagnostic(hostile_shown + ": not a directory")},
        {"hard link to a file outside",
         [](arena& a) {
             fs::create_hard_link(a.work / "sentinel", a.out / "x");
             a.planted.insert("work/out/x");
         },
         "x", true, exists, ""},
        {"FIFO",
         [](arena& a) {
             make_fifo_at(a.out / "x");
             a.planted.insert("work/out/x");
         },
         "x", true, exists, diagnostic("out/x: not a regular file")},
        {"socket",
         [](arena& a) {
             make_socket_at(a.out / "x");
             a.planted.insert("work/out/x");
         },
         "x", true, exists, diagnostic("out/x: not a regular file")},
        {"directory",
         [](arena& a) {
             fs::create_directory(a.out / "x");
             a.planted.insert("work/out/x/");
         },
         "x", true, exists, diagnostic("out/x: " + error_text(EISDIR))},
    };
    for (const plant_case& c : cases) {
        for (const bool force : {false, true}) {
            if (force && c.err_force.empty()) continue;
            SCOPED_TRACE(std::string(c.what) + (force ? " with -f" : ""));
            arena a;
            a.plant_input(bundle_of({{"/$bunfs/a.txt", "a"}, {std::string("/$bunfs/") + c.target, "target"}}));
            c.plant(a);
            // The planted entries below work/out are the baseline there.
            std::vector<std::string> tree;
            for (const std::string& name : a.planted) {
                if (name.starts_with("work/out/") && name != "work/out/") tree.push_back(name.substr(9));
            }
            if (force || !c.precheck_refuses) tree.push_back("a.txt");
            std::vector<std::string> args{"-o", "out", "app"};
            if (force) args.insert(args.begin(), "-f");
            expect_result(a.run(args), 73, "", force ? c.err_force : c.err);
            a.expect_nothing_outside();
            EXPECT_EQ(a.output_tree(), sorted(tree));
        }
    }
}

// Every region the reader refuses (the message is checked in-process by
// tests/unit/bundle_reader_test.cpp): the run ends with the message before
// any module is looked at, so listing would show no more than writing.
TEST(Hostile, RefusedHeaders) {
    for (const header_case& c : header_cases()) {
        if (c.status == 0) continue;
        SCOPED_TRACE(c.what);
        arena a;
        a.plant_input(c.region);
        expect_result(a.run({"-o", "out", "app"}), c.status, "", diagnostic(c.message));
        a.expect_nothing_outside();
        EXPECT_EQ(a.output_tree(), std::vector<std::string>{});
    }
}

// Every record the checker refuses (its message is checked in-process by
// tests/unit/records_test.cpp), with no byte read through it: the modules
// before it are listed or written at their turn, and the run ends there.
// When writing without -f, a bad name is found by the pre-check, before
// anything is written.
TEST(Hostile, RefusedModulePointers) {
    for (const pointer_case& c : pointer_cases()) {
        if (c.status == 0) continue;
        for (const bool list : {false, true}) {
            SCOPED_TRACE(c.what + (list ? ", listing" : ", writing"));
            arena a;
            a.plant_input(build_bundle(c.bundle));
            const size_t done = !list && c.named == record_field::name ? 0 : c.module;
            std::string lines;
            std::vector<std::string> written;
            for (size_t i = 0; i < done; ++i) {
                const std::string file = fs::path(c.bundle.modules[i].name).filename();
                lines += "out/" + file + "\n";
                if (!list) written.push_back(file);
            }
            std::vector<std::string> args{"-o", "out", "app"};
            if (list) args.insert(args.begin(), "-l");
            expect_result(a.run(args), c.status, list ? lines : "", diagnostic(c.message));
            a.expect_nothing_outside();
            EXPECT_EQ(a.output_tree(), written);
            for (size_t i = 0; i < written.size(); ++i) {
                EXPECT_EQ(read_file(a.out / written[i]), c.bundle.modules[i].content) << written[i];
            }
        }
    }
}

// The smallest regions around the trailer and the offsets header, as the
// whole file and as the data of a ".bun" section. In a section, the ELF bytes
// ahead of it must not count as room for the blob.
TEST(Hostile, TinyRegions) {
    const std::string trailer(bun_trailer);
    const auto header = [](uint64_t blob_size) {
        return le64(blob_size) + std::string(24, '\0');
    };
    const std::string no_trailer = diagnostic("no Bun trailer found: not a Bun standalone binary");
    const std::string truncated = diagnostic("truncated payload: no room for the offsets header");
    struct region_case {
        const char* what;
        std::string region;
        int status;
        std::string err;
    };
    const std::vector<region_case> cases = {
        {"15 bytes: a trailer without its first byte", trailer.substr(1), 65, no_trailer},
        {"15 bytes: a trailer without its last byte", trailer.substr(0, 15), 65, no_trailer},
        {"16 bytes: the trailer alone", trailer, 65, truncated},
        {"47 bytes: one byte short of a header", std::string(31, '\0') + trailer, 65, truncated},
        {"48 bytes: an empty bundle", header(0) + trailer, 0, ""},
        {"48 bytes: a blob of one byte claimed", header(1) + trailer, 65,
         diagnostic("blob size 1 exceeds the 0 bytes before the header")},
        {"49 bytes: a blob of one byte", "x" + header(1) + trailer, 0, ""},
        {"49 bytes: a blob of two bytes claimed", "x" + header(2) + trailer, 65,
         diagnostic("blob size 2 exceeds the 1 bytes before the header")},
    };
    for (const region_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool in_section : {false, true}) {
            SCOPED_TRACE(in_section ? "in a .bun section" : "the whole file");
            arena a;
            a.plant_input(in_section ? build_elf({.sections = {bun_section(c.region)}}) : c.region);
            expect_result(a.run({"-o", "out", "app"}), c.status, "", c.err);
            a.expect_nothing_outside();
            EXPECT_EQ(a.output_tree(), std::vector<std::string>{});
        }
    }
}

// ELF files whose headers lie. Where the program's rules decide, the outcome
// is exact; where libelf decides whether a header can be read, the run must
// still end cleanly.
TEST(Hostile, LyingElfHeaders) {
    const std::string bundle_a = bundle_of({{"/$bunfs/a.js", "aa"}});
    const std::string bundle_c = bundle_of({{"/$bunfs/c.js", "c"}});
    const std::vector<section_plan> one_bun = sections_at({{2, bun_section(bundle_a)}});
    {
        // One input would otherwise make the run write its bytes once per
        // header: refused before the output pattern is even looked at.
        SCOPED_TRACE("overlapping .bun sections: the same bytes three times, or from a byte on");
        const elf_plan probe{.sections = {bun_section(bundle_a), bun_section("")}};
        const uint64_t at = elf_layout(probe).section_offsets[1];
        const elf_plan thrice{.sections = {bun_section(bundle_a),
                                           {.name = ".bun", .offset = at, .size = bundle_a.size()},
                                           {.name = ".bun", .offset = at, .size = bundle_a.size()}}};
        const elf_plan from_a_byte{.sections = {bun_section(bundle_a),
                                                {.name = ".bun", .offset = at + bundle_a.size() - 17, .size = 17}}};
        for (const elf_plan& plan : {thrice, from_a_byte}) {
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"-o", "out", "app"}, std::vector<std::string>{"-o", "out/%u", "app"},
                  std::vector<std::string>{"-l", "app"}}) {
                arena a;
                a.plant_input(build_elf(plan));
                expect_result(a.run(args), 65, "", diagnostic("sections 1 and 2 overlap"));
                a.expect_nothing_outside();
                EXPECT_EQ(a.output_tree(), std::vector<std::string>{});
            }
        }
    }
    {
        SCOPED_TRACE("three sections share one name: the one with a trailer is used");
        elf_plan shared{.sections = {{.name = ".bun", .data = noise(64)}, bun_section(bundle_a),
                                     {.name = ".bun", .data = noise(64, 2)}}};
        // Section 1's name is at offset 1 of the name table.
        for (section_plan& s : shared.sections) s.name_offset = 1;
        shared.sections[1].name = ".other";
        shared.sections[2].name = ".other2";
        arena a;
        a.plant_input(build_elf(shared));
        expect_result(a.run({"-o", "out", "app"}), 0, "", "");
        a.expect_nothing_outside();
        EXPECT_EQ(a.output_tree(), std::vector<std::string>{"a.js"});
    }
    {
        SCOPED_TRACE("big-endian ELF: the bundle itself stays little-endian");
        arena a;
        a.plant_input(build_elf({.type = et_dyn, .big_endian = true, .sections = one_bun}));
        expect_result(a.run({"-o", "out", "app"}), 0, "", "");
        a.expect_nothing_outside();
        EXPECT_EQ(a.output_tree(), std::vector<std::string>{"a.js"});
    }

    struct elf_case {
        const char* what;
        std::string file;
    };
    const elf_plan plain{.sections = one_bun, .tail = bundle_c};
    // A section at index 2 whose header says `offset` and `size`; its own
    // data is empty, so the layout does not depend on them.
    const auto bun_over = [&](uint64_t offset, uint64_t size) {
        return elf_plan{.sections = sections_at({{2, {.name = ".bun", .offset = offset, .size = size}}}),
                        .tail = bundle_c};
    };
    const elf_file_layout over = elf_layout(bun_over(0, 0));
    const uint64_t over_file_size = over.size;
    const std::vector<elf_case> cases = {
        {"e_shoff past the end", build_elf({.sections = one_bun, .shoff = uint64_t{1} << 40, .tail = bundle_c})},
        {"e_shoff that wraps with the table size",
         build_elf({.sections = one_bun, .shoff = ~uint64_t{0} - 63, .tail = bundle_c})},
        {"e_shoff in the middle of the bundle",
         build_elf({.sections = one_bun, .shoff = elf_layout(plain).section_offsets[2] + 8, .tail = bundle_c})},
        {"e_shnum 65535", build_elf({.sections = one_bun, .shnum = 0xFFFF, .tail = bundle_c})},
        {"e_shnum 65535 and e_shstrndx past it",
         build_elf({.sections = one_bun, .shnum = 0xFFFF, .shstrndx = 0xFFFE, .tail = bundle_c})},
        {"extended section count 2^32 - 1",
         build_elf({.sections = one_bun, .shnum = 0, .zero_size = 0xFFFFFFFF, .tail = bundle_c})},
        {"extended section count 2^63",
         build_elf({.sections = one_bun, .shnum = 0, .zero_size = uint64_t{1} << 63, .tail = bundle_c})},
        {"extended name table index past the sections",
         build_elf({.sections = one_bun, .shstrndx = shn_xindex, .zero_link = 0xFFFFFFF0, .tail = bundle_c})},
        {".bun section over the whole file", build_elf(bun_over(0, over_file_size))},
        {".bun section over the header table", build_elf(bun_over(over.shoff, 4 * section_header_size))},
        {".bun section one byte past the end", build_elf(bun_over(0, over_file_size + 1))},
        {".bun section whose end wraps", build_elf(bun_over(~uint64_t{0} - 15, 0x20))},
        {".bun section of 2^62 bytes", build_elf(bun_over(64, uint64_t{1} << 62))},
        {"section names read from the bundle", build_elf({.sections = one_bun, .shstrndx = 2, .tail = bundle_c})},
        {"cut in the middle of the header table",
         build_elf({.sections = one_bun, .tail = bundle_c, .cut_at = elf_layout(plain).shoff + 100})},
    };
    for (const elf_case& c : cases) {
        for (const bool list : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (list ? ", listing" : ", writing"));
            arena a;
            a.plant_input(c.file);
            std::vector<std::string> args{"-v", "-o", "out", "app"};
            if (list) args.insert(args.begin(), "-l");
            const run_result r = a.run(args);
            expect_clean_ending(r, a);
            if (list) {
                EXPECT_EQ(a.output_tree(), std::vector<std::string>{});
            }
        }
    }
}

// Inputs that are not regular files are refused at once, and none is read
// or waited on.
TEST(Hostile, InputsThatAreNotRegularFiles) {
#if defined(__linux__)
    const int socket_open_error = ENXIO;
#else
    const int socket_open_error = EOPNOTSUPP;
#endif
    struct input_case {
        const char* what;
        std::function<void(arena&)> plant;
        std::string input;
        std::string err;
    };
    const std::vector<input_case> cases = {
        {"FIFO without a writer",
         [](arena& a) {
             make_fifo_at(a.work / "fifo");
             a.planted.insert("work/fifo");
         },
         "fifo", diagnostic("fifo: not a regular file")},
        {"/dev/zero", [](arena&) {}, "/dev/zero", diagnostic("/dev/zero: not a regular file")},
        {"directory",
         [](arena& a) {
             fs::create_directory(a.work / "dir");
             a.planted.insert("work/dir/");
         },
         "dir", diagnostic("dir: not a regular file")},
        {"socket",
         [](arena& a) {
             make_socket_at(a.work / "sock");
             a.planted.insert("work/sock");
         },
         "sock", diagnostic("sock: " + error_text(socket_open_error))},
        {"link to /dev/zero",
         [](arena& a) {
             fs::create_symlink("/dev/zero", a.work / "zero");
             a.planted.insert("work/zero");
         },
         "zero", diagnostic("zero: not a regular file")},
    };
    for (const input_case& c : cases) {
        for (const bool list : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (list ? ", listing" : ", writing"));
            arena a;
            c.plant(a);
            std::vector<std::string> args{"-o", "out", c.input};
            if (list) args.insert(args.begin(), "-l");
            const run_result r = run_ombrix(args, {.cwd = a.work});
            expect_result(r, 66, "", c.err);
            a.expect_nothing_outside();
            EXPECT_EQ(a.output_tree(), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace ombrix::testing
