// SPDX-License-Identifier: BSD-2-Clause
// Descriptors: none of the caller's reaches where libelf runs, a low limit
// is no error, and the number a run needs grows neither with its bundles nor
// with the depth of its output tree.
#include "support/bundle_builder.hpp"
#include "support/changing_world.hpp"
#include "support/elf_builder.hpp"
#include "support/environment.hpp"
#include "support/planted_entries.hpp"
#include "support/process.hpp"
#include "support/stopped_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

#if defined(OMBRIX_STOP_AT_CALL)
TEST(DescriptorLimits, NoDescriptorOfTheCallerReachesWhereLibelfRuns) {
    // A descriptor the caller left open on a file elsewhere, for writing: as
    // the test has it, and numbered 3, the first after the standard streams.
    temp_dir dir;
    const fs::path elsewhere = dir.path() / "elsewhere";
    write_file(elsewhere, "");
    write_file(dir.path() / "app", build_elf({.sections = sections_at({{12, bun_section(bundle_of({{"/$bunfs/a.js", "a"}}))}})}));
    const int inherited = ::open(elsewhere.c_str(), O_WRONLY);
    ASSERT_GE(inherited, 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"listing", {"-l", "app"}},
        {"writing to one directory", {"-o", "out", "app"}},
        {"writing by section, in the child", {"-o", "out%u", "app"}},
    };
    for (const bool at_three : {false, true}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (at_three ? ", descriptor 3" : ""));
        for (const char* made : {"out", "out12"}) fs::remove_all(dir.path() / made);
        std::vector<std::string> open_there;
        stopping_options options;
        if (at_three) {
            options.prepare = [inherited] {
                if (inherited != 3 && ::dup2(inherited, 3) != 3) child_fail("dup2");
            };
        }
        const stopped_run_result result = run_stopping(
            c.args, dir.path(), "elf_begin",
            [&](const stop_event& stop) {
                const fs::path fds = "/proc/" + std::to_string(stop.pid) + "/fd";
                for (const auto& entry : fs::directory_iterator(fds)) {
                    std::error_code error;
                    const fs::path target = fs::read_symlink(entry.path(), error);
                    if (!error && target == elsewhere) open_there.push_back(entry.path().filename());
                }
                return true;
            },
            options);
        if (!result.loaded) GTEST_SKIP() << "preloading has no effect here";
        ASSERT_EQ(result.stops.size(), 1u);
        EXPECT_EQ(result.run.status, 0) << result.run.err;
        EXPECT_EQ(open_there, std::vector<std::string>{}) << "descriptors on " << elsewhere;
      }
    }
    ::close(inherited);
}
#endif

// A module in each of `levels` nested directories (d0/, d0/d1/, ...), and
// with `sides` one more per level in a directory of its own beside the chain.
struct module_chain {
    std::vector<std::pair<std::string, std::string>> modules;
    std::string deepest;  // the innermost directory, as a name prefix
};

module_chain chain_of_modules(int levels, bool sides) {
    module_chain chain{{}, "/$bunfs/"};
    for (int level = 0; level < levels; ++level) {
        chain.deepest += "d" + std::to_string(level) + "/";
        chain.modules.push_back({chain.deepest + "m", "module " + std::to_string(level)});
        if (sides) {
            const std::string side = std::to_string(level);
            chain.modules.push_back({"/$bunfs/d0/side" + side + "/m", "side " + side});
        }
    }
    return chain;
}

TEST(DescriptorLimits, ALowDescriptorLimitIsNoError) {
    // Seven descriptors: the three standard streams, the input, the output
    // directory, one directory below it and the file; directories kept open
    // for later modules are closed when none is left. So also for an output
    // directory given by a long absolute path, whose existing directories
    // the run looks through one after the other before it makes any.
    module_chain chain = chain_of_modules(40, true);
    std::vector<std::pair<std::string, std::string>>& contents = chain.modules;
    // First the whole chain at once, then one new directory per module.
    contents.insert(contents.begin(), {chain.deepest + "first", "first"});
    const std::string bundle = bundle_of(contents);
    for (const bool absolute : {false, true}) {
      for (const rlim_t limit : {rlim_t{7}, rlim_t{12}}) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (force ? ", with -f over the tree" : "") +
                         (absolute ? ", an absolute -o eight levels below the temporary directory" : ""));
            temp_dir dir;
            write_file(dir.path() / "app", bundle);
            const fs::path out = absolute ? dir.path() / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "out"
                                          : dir.path() / "out";
            fs::create_directories(absolute ? out.parent_path() : out);
            for (const bool again : {false, true}) {
                if (again && !force) continue;
                std::vector<std::string> args{"-o", absolute ? out.string() : "out", "app"};
                if (force) args.insert(args.begin(), "-f");
                const run_result result = run_ombrix_prepared(args, dir.path(), [limit] { allow_descriptors(limit); });
                expect_result(result, 0, "", "");
            }
            EXPECT_EQ(read_file(out / chain.deepest.substr(8) / "first"), "first");
            EXPECT_EQ(read_file(out / chain.deepest.substr(8) / "m"), "module 39");
            EXPECT_EQ(read_file(out / "d0" / "side39" / "m"), "side 39");
        }
      }
    }
}

TEST(DescriptorLimits, DescriptorsDoNotGrowWithTheNumberOfBundles) {
    // Every bundle's directory is planned before the first is made, yet the
    // directory they are all made in is open once, in the run, and each
    // bundle's own is opened at its turn and written by a process that
    // closes the first: seven descriptors for any number of bundles.
    const module_chain chain = chain_of_modules(40, false);
    const std::string deep = bundle_of(chain.modules);
    const std::string small = bundle_of({{"/$bunfs/a/b.txt", "b"}});
    const struct {
        const char* what;
        size_t bundles;
        const std::string& bundle;
        rlim_t limit;
        bool absolute = false;  // -o names the directory they are made in by its whole path
    } cases[] = {
        {"3 bundles of a 40-deep tree", 3, deep, 7},
        {"1,100 bundles", 1'100, small, 16},
        {"3 bundles of a 40-deep tree, an absolute -o", 3, deep, 7, true},
        {"1,100 bundles, an absolute -o", 1'100, small, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<size_t, section_plan>> sections;
        for (size_t i = 0; i < c.bundles; ++i) sections.push_back({i + 1, bun_section(c.bundle)});
        temp_dir dir;
        write_file(dir.path() / "app", build_elf({.sections = sections_at(sections)}));
        const fs::path made_in = c.absolute ? dir.path() / "x" : dir.path();
        fs::create_directories(made_in);
        const std::string pattern = c.absolute ? (made_in / "out%u").string() : "out%u";
        const run_result result =
            run_ombrix_prepared({"-o", pattern, "app"}, dir.path(), [&] { allow_descriptors(c.limit); });
        expect_result(result, 0, "", "");
        for (const size_t i : {size_t{1}, c.bundles}) {
            const fs::path out = made_in / ("out" + std::to_string(i));
            if (c.bundles == 3) {
                EXPECT_EQ(read_file(out / chain.deepest.substr(8) / "m"), "module 39");
            } else {
                EXPECT_EQ(read_file(out / "a" / "b.txt"), "b");
            }
        }
    }
}

TEST(DescriptorLimits, DeepChainsNeedFewDescriptors) {
    // Each module under its own chain of 1,000 directories, with the program
    // allowed only 64 descriptors.
    temp_dir dir;
    const private_tmpfs fast(dir.path() / "fast", "512m");
    const size_t chains = !fast.mounted() ? 3 : wrapped() ? 5 : 50;
    std::vector<std::pair<std::string, std::string>> contents;
    for (size_t i = 0; i < chains; ++i) {
        std::string name = "/$bunfs/c" + std::to_string(i) + "/";
        for (int level = 0; level < 1'000; ++level) name += "l/";
        contents.push_back({name + "m", "module " + std::to_string(i)});
    }
    write_file(dir.path() / "fast" / "app", bundle_of(contents));
    fs::create_directories(dir.path() / "fast" / "out");
    const run_result result =
        run_ombrix_prepared({"-o", "out", "app"}, dir.path() / "fast", [] { allow_descriptors(64); });
    expect_result(result, 0, "", "");
    if (memory_is_measurable()) {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        EXPECT_LT(usage.ru_maxrss, 32 * 1024) << "KiB at the peak";
    }
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(dir.path() / "fast" / "out")) {
        top.push_back(entry.path().filename());
    }
    EXPECT_EQ(top.size(), chains);
    remove_tree(dir.path() / "fast" / "out");
}

}  // namespace
}  // namespace ombrix::testing
