// SPDX-License-Identifier: BSD-2-Clause
// The program confines itself: asked from inside it as it ends (a preloaded
// probe), it can no longer create a file outside its output directory, while
// its own output is what it always was.
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/environment.hpp"
#include "support/file_tree.hpp"
#include "support/kernel_sandbox.hpp"
#include "support/loopback_listener.hpp"
#include "support/process.hpp"
#include "support/seccomp_filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif
#include <sys/stat.h>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;
// Whether the program runs with a tool inside: a sanitizer built into it
// (as into these tests) or the valgrind the tests wrap it in.
bool tool_calls_allowed() { return ombrix::sandbox_reads_anywhere || std::getenv("OMBRIX_TEST_WRAPPER") != nullptr; }

#if defined(OMBRIX_SANDBOX_PROBE)
// As root and as an unprivileged user, who may confine itself only with the
// promise that nothing it runs gains privileges.
TEST(Sandbox, EveryRunIsConfinedFromItsFirstLibelfCall) {
    const kernel_reach reach = kernel_sandbox();
    if (!reach.files) GTEST_SKIP() << "this system confines no process (no Landlock that takes effect, no Capsicum)";
    if (std::getenv("OMBRIX_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP() << "under the test wrapper (valgrind) the sandbox's system calls do not reach the kernel";
    }
    const std::string bundle = bundle_of({{"/$bunfs/a.txt", "a"}});
    const std::string one_section = build_elf({.sections = {bun_section(bundle)}});
    const std::string two_sections = build_elf({.sections = {bun_section(bundle), bun_section(bundle)}});
    // libelf reads the file with nothing else readable; the program can make
    // only files and directories, only in its output directory, and reaches
    // neither the network nor other processes.
    std::string libelf_calls;
    for (const char* call : {"elf_begin", "elf_getshdrstrndx", "elf_nextscn"}) {
        libelf_calls += std::string(call) + (reach.reading ? " refused\n" : " read\n");
    }
    const std::string outside = std::string("refused\noutside symlink refused\noutside truncate ") +
                                (reach.truncating ? "refused\n" : "done\n");
    const std::string inside =
        "created\ninside directory made\ninside symlink refused\ninside fifo refused\ninside device refused\n";
#if defined(__linux__)
    const bool network = reach.network || seccomp_filters_allowed();
    const std::string promise = "no_new_privs set\n";
#else
    const bool network = reach.network;
    const std::string promise;
#endif
    // Beside the output directory nothing can be made by code that reads
    // the input: not by libelf in the child that locates the bundles, nor by
    // a writer once it creates its first file, whose rights end at its own
    // output directory. Only the run that makes the output directories of
    // several bundles, which reads no bundle, keeps the rights below where
    // they are made, and may start its writers.
    // A build for testing under a tool lets the tool start threads and
    // programs.
    const std::string families = tool_calls_allowed() ? "fork execve" : "none";
    const std::string nothing_beside = "beside refused\nfamilies " + families + "\n";
    const size_t first_call = libelf_calls.find('\n') + 1;
    const std::string at_libelf = libelf_calls.substr(0, first_call) +
                                  "elf_begin beside refused\nelf_begin families " + families + "\n" +
                                  libelf_calls.substr(first_call);
    const std::string at_create = "create beside refused\ncreate families " + families + "\n";
    struct probe_case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        std::string inside;  // a file the probe tries below the output directory, if any
        std::string beside;  // a file the probe tries beside the output directory
        std::string report;  // up to the network and signals
    };
    const std::vector<probe_case> cases = {
        {"listing", {"-l", "-o", "out", "one"}, "out/a.txt\n", "", "beside",
         at_libelf + outside + promise + nothing_beside},
        {"unpacking", {"-o", "out", "one"}, "", "out/probe", "beside",
         at_libelf + at_create + outside + inside + promise + nothing_beside},
        {"unpacking with -f", {"-f", "-o", "out", "one"}, "", "out/probe", "beside",
         at_libelf + at_create + outside + inside + promise + nothing_beside},
        {"unpacking into a new directory", {"-o", "out/new", "one"}, "", "", "out/beside",
         at_libelf + at_create + outside + promise + nothing_beside},
        {"unpacking one bundle by section", {"-o", "out/%u", "one"}, "", "", "out/beside",
         at_libelf + at_create + outside + promise + nothing_beside},
        {"unpacking several bundles", {"-o", "out/%u", "two"}, "", "out/probe", "out/beside",
         at_libelf + at_create + at_create + outside + inside + promise + "beside created\nfamilies fork" +
             (tool_calls_allowed() ? " execve" : "") + "\n"},
    };
    const loopback_listener listener;
    const bool unprivileged_too = unprivileged_runs_possible(ombrix_binary, built_file(OMBRIX_SANDBOX_PROBE));
    for (const bool unprivileged : {false, true}) {
        if (unprivileged && !unprivileged_too) continue;  // not root, or nobody cannot run the build
        SCOPED_TRACE(unprivileged ? "as nobody" : "as this user");
        // nobody may not signal this process, sandbox or not.
        const bool signals = reach.signals || unprivileged;
        const std::string beyond = std::string("connect ") + (network ? "refused\n" : "connected\n") + "signal " +
                                   (signals ? "refused\n" : "sent\n");
        for (const probe_case& c : cases) {
            SCOPED_TRACE(c.what);
            temp_dir dir;
            fs::create_directories(dir.path() / "out");
            write_file(dir.path() / "one", one_section);
            write_file(dir.path() / "two", two_sections);
            write_file(dir.path() / "elsewhere", "not for the program");
            if (unprivileged) {
                ASSERT_TRUE(give_to_unprivileged(dir.path()));
            }
            const std::string untouched = file_metadata(dir.path() / "elsewhere");
            const scoped_preload preload(OMBRIX_SANDBOX_PROBE);
            const scoped_environment report("OMBRIX_PROBE_REPORT", (dir.path() / "report").string());
            const scoped_environment outside_file("OMBRIX_PROBE_OUTSIDE", (dir.path() / "outside").string());
            const scoped_environment elsewhere("OMBRIX_PROBE_ELSEWHERE", (dir.path() / "elsewhere").string());
            const scoped_environment port("OMBRIX_PROBE_PORT", std::to_string(listener.port()));
            const scoped_environment pid("OMBRIX_PROBE_PID", std::to_string(::getpid()));
            const scoped_environment privileges("OMBRIX_PROBE_NO_NEW_PRIVS", "1");
            const scoped_environment beside("OMBRIX_PROBE_BESIDE", (dir.path() / c.beside).string());
            std::optional<scoped_environment> inside_file;
            if (!c.inside.empty()) inside_file.emplace("OMBRIX_PROBE_INSIDE", (dir.path() / c.inside).string());
            const run_result result = unprivileged ? run_ombrix_prepared(c.args, dir.path(), [] {
                if (!become_unprivileged()) child_fail("setuid");
            })
                                                   : run_ombrix(c.args, {.cwd = dir.path()});
            expect_result(result, 0, c.out, "");
            if (!fs::exists(dir.path() / "report")) GTEST_SKIP() << "the probe could not be preloaded";
            const std::string said = read_file(dir.path() / "report");
            if (said.find("elf_begin") == std::string::npos) {
                GTEST_SKIP() << "the probe never saw a libelf call (libelf linked statically?): " << said;
            }
            EXPECT_EQ(said, c.report + beyond);
            EXPECT_FALSE(fs::exists(dir.path() / "outside"));
            EXPECT_FALSE(fs::exists(dir.path() / c.beside));
            EXPECT_EQ(file_metadata(dir.path() / "elsewhere"), untouched) << "as it was before the run";
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "outside-link")));
            if (reach.truncating) {
                EXPECT_EQ(read_file(dir.path() / "elsewhere"), "not for the program");
            }
        }
    }
}
#endif

#if defined(__linux__)
// In a child between fork and exec: enters as many Landlock domains as the
// kernel allows, each handling only the making of sockets in the file
// system, which the program never needs.
void enter_deepest_landlock_nesting() {
    constexpr uint64_t make_socket = 1ULL << 9;
    const uint64_t handled = make_socket;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_fail("prctl");
    for (int domain = 0; domain < 16; ++domain) {
        const long ruleset = ::syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0U);
        if (ruleset < 0) child_fail("landlock_create_ruleset");
        if (::syscall(SYS_landlock_restrict_self, ruleset, 0U) != 0) child_fail("landlock_restrict_self");
        ::close(static_cast<int>(ruleset));
    }
}
#endif

#if defined(OMBRIX_SANDBOX_PROBE) && defined(__linux__)
// A stream socket with a name in the file system, listening, never
// accepting: a connection completes in its backlog.
struct unix_listener {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    explicit unix_listener(const fs::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
            ADD_FAILURE() << "no UNIX socket at " << path;
        }
    }
    ~unix_listener() { ::close(fd); }
    unix_listener(const unix_listener&) = delete;
    unix_listener& operator=(const unix_listener&) = delete;

    // How many connections wait in the backlog.
    [[nodiscard]] int connected() const {
        int count = 0;
        for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) {
            ::close(client);
        }
        return count;
    }
};

// Beyond what Landlock confines: no run makes a socket once it is confined,
// neither in the process that lists or writes nor in the child that locates
// the bundles, whether the kernel has Landlock or not: as this user, as one
// without privileges (who may add a filter only after promising that
// nothing it runs gains them), and started inside as many Landlock domains
// as the kernel allows, where the run cannot add its own.
TEST(Sandbox, NoRunMakesASocketOnceConfined) {
    if (!seccomp_filters_allowed()) GTEST_SKIP() << "this system lets no process add a seccomp filter that takes effect";
    const std::string bundle = bundle_of({{"/$bunfs/a.txt", "a"}});
    const std::string one_section = build_elf({.sections = {bun_section(bundle)}});
    const std::string two_sections = build_elf({.sections = {bun_section(bundle), bun_section(bundle)}});
    const std::string refused = "udp refused\nunix refused\nsocketpair refused\n";
    // libelf is first called inside the sandbox, by the process that lists
    // or by the child that locates the bundles.
    const std::string report =
        "elf_begin udp refused\nelf_begin unix refused\nelf_begin socketpair refused\n" + refused;
    struct socket_case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<socket_case> cases = {
        {"listing", {"-l", "one"}, "./a.txt\n"},
        {"unpacking", {"-o", "out", "one"}, ""},
        {"unpacking one bundle by section", {"-o", "out%u", "one"}, ""},
        {"unpacking several bundles", {"-o", "out%u", "two"}, ""},
    };
    enum class start { as_this_user, as_nobody, inside_the_deepest_landlock_nesting };
    const bool unprivileged_too = unprivileged_runs_possible(ombrix_binary, built_file(OMBRIX_SANDBOX_PROBE));
    for (const start how : {start::as_this_user, start::as_nobody, start::inside_the_deepest_landlock_nesting}) {
        if (how == start::as_nobody && !unprivileged_too) continue;  // not root, or nobody cannot run the build
        if (how == start::inside_the_deepest_landlock_nesting && landlock_abi() == 0) continue;
        SCOPED_TRACE(how == start::as_this_user ? "as this user"
                     : how == start::as_nobody  ? "as nobody"
                                                : "inside the deepest Landlock nesting");
        for (const socket_case& c : cases) {
            SCOPED_TRACE(c.what);
            temp_dir dir;
            const fs::path socket_path = dir.path() / "socket";
            if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
                GTEST_SKIP() << "the temporary directory's path is too long for a UNIX socket: " << socket_path;
            }
            write_file(dir.path() / "one", one_section);
            write_file(dir.path() / "two", two_sections);
            const udp_receiver receiver;
            const unix_listener listener(socket_path);
            // Anyone may connect to it: only the sandbox stands in the way.
            ::chmod(socket_path.c_str(), 0777);
            if (how == start::as_nobody) {
                ASSERT_TRUE(give_to_unprivileged(dir.path()));
            }
            const scoped_preload preload(OMBRIX_SANDBOX_PROBE);
            const scoped_environment report_path("OMBRIX_PROBE_REPORT", (dir.path() / "report").string());
            const scoped_environment udp("OMBRIX_PROBE_UDP_PORT", std::to_string(receiver.port()));
            const scoped_environment unix_path("OMBRIX_PROBE_UNIX", socket_path.string());
            const scoped_environment pair("OMBRIX_PROBE_SOCKETPAIR", "1");
            const run_result result = run_ombrix_prepared(c.args, dir.path(), [how] {
                if (how == start::as_nobody && !become_unprivileged()) child_fail("setuid");
                if (how == start::inside_the_deepest_landlock_nesting) enter_deepest_landlock_nesting();
            });
            expect_result(result, 0, c.out, "");
            if (!fs::exists(dir.path() / "report")) GTEST_SKIP() << "the probe could not be preloaded";
            const std::string said = read_file(dir.path() / "report");
            if (said.find("elf_begin") == std::string::npos) {
                GTEST_SKIP() << "the probe never saw a libelf call (libelf linked statically?): " << said;
            }
            EXPECT_EQ(said, report);
            EXPECT_EQ(receiver.received(), "");
            EXPECT_EQ(listener.connected(), 0);
        }
    }
}
#endif

// Root keeps what replacing a file needs and nothing more: with -f, another
// user's file in a sticky directory that a third user owns (as in a shared
// /tmp) is replaced, which takes CAP_FOWNER; a run without -f keeps no such
// right and is refused by the existing file before it tries.
TEST(Sandbox, RootWithForceReplacesAnotherUsersFileInAStickyDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root";
    temp_dir dir;
    write_file(dir.path() / "app", bundle_of({{"/$bunfs/a.txt", "new"}}));
    fs::create_directories(dir.path() / "shared");
    write_file(dir.path() / "shared" / "a.txt", "old");
    ASSERT_EQ(::chown((dir.path() / "shared").c_str(), unprivileged_id, unprivileged_id), 0);
    ASSERT_EQ(::chmod((dir.path() / "shared").c_str(), 01777), 0);
    ASSERT_EQ(::chown((dir.path() / "shared" / "a.txt").c_str(), unprivileged_id - 1, unprivileged_id - 1), 0);
    expect_result(run_ombrix({"-o", "shared", "app"}, {.cwd = dir.path()}), 73, "",
                  diagnostic("shared/a.txt: already exists (-f overwrites)"));
    expect_result(run_ombrix({"-f", "-o", "shared", "app"}, {.cwd = dir.path()}), 0, "", "");
    EXPECT_EQ(read_file(dir.path() / "shared" / "a.txt"), "new");
    EXPECT_EQ(files_below(dir.path() / "shared"), std::vector<std::string>{"a.txt"});
}

// With the sandbox as without it: each bundle's directory is made where its
// text leads, through a link or climbing with ".." from a directory made on
// the way, and nothing else is made.
TEST(Sandbox, EveryBundleGoesWhereItsPatternLeads) {
    const std::string bundle = bundle_of({{"/$bunfs/a.txt", "a"}});
    const std::string two_sections = build_elf({.sections = {bun_section(bundle), bun_section(bundle)}});
    struct place_case {
        const char* what;
        std::string pattern;
        std::vector<std::string> files;  // below the temporary directory afterwards
    };
    const std::vector<place_case> cases = {
        {"a link to a directory outside the working directory", "out%u",
         {"outside/", "outside/a.txt", "work/", "work/out1", "work/out2/", "work/out2/a.txt", "work/two"}},
        {"\"..\" climbing out of a directory the run makes", "a/b/c/../../x%u",
         {"outside/", "work/", "work/a/", "work/a/b/", "work/a/b/c/", "work/a/x1/", "work/a/x1/a.txt", "work/a/x2/",
          "work/a/x2/a.txt", "work/out1", "work/two"}},
        {"\"..\" climbing above the working directory", "../outside/y%u",
         {"outside/", "outside/y1/", "outside/y1/a.txt", "outside/y2/", "outside/y2/a.txt", "work/", "work/out1",
          "work/two"}},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        fs::create_directories(dir.path() / "outside");
        fs::create_directories(dir.path() / "work" / "a" / "b");
        fs::create_directory_symlink("../outside", dir.path() / "work" / "out1");
        write_file(dir.path() / "work" / "two", two_sections);
        expect_result(run_ombrix({"-o", c.pattern, "two"}, {.cwd = dir.path() / "work"}), 0, "", "");
        std::vector<std::string> expected = c.files;
        if (c.pattern != "a/b/c/../../x%u") {
            expected.insert(std::find(expected.begin(), expected.end(), "work/out1"), {"work/a/", "work/a/b/"});
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_below(dir.path()), expected);
    }
}

#if defined(OMBRIX_SANDBOX_PROBE)
// Where the run cannot look into a directory on the way to its output
// directory (no descriptor left, a name too long to look up), it does not
// take it as absent and gain the right to write in the directory above: it
// goes on only from what it could open, or ends. The probe, inside the
// program as it ends, tries to create a file in the directory that holds
// the one it could not look into, or higher.
TEST(Sandbox, APathThatCannotBeLookedThroughGrantsNothingAbove) {
    if (!kernel_sandbox().files) GTEST_SKIP() << "this system confines no process (no Landlock that takes effect, no Capsicum)";
    if (std::getenv("OMBRIX_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP() << "under the test wrapper (valgrind) the sandbox's system calls do not reach the kernel";
    }
    const std::string bundle = bundle_of({{"/$bunfs/a/b.txt", "b"}});
    const std::string too_long(NAME_MAX + 1, 'n');
    struct path_case {
        const char* what;
        bool absolute;        // the temporary directory's whole path, then `output`
        std::string output;   // below the temporary directory
        rlim_t descriptors;   // the program's limit, the probe's two included; 0: as the test has it
        int status;
        std::string error;    // after "mkdir: " and the output's first part that could not be looked through
        std::string probe;    // below the temporary directory
    };
    const std::vector<path_case> cases = {
        // Seven of the program's own: enough for a deep absolute path.
        {"an absolute path, nine descriptors", true, "above/p/q/r/s/t/out", 9, 0, "", "above/probe"},
        // Five: not even for the pipe to the child that locates the bundles,
        // the run's first step; it ends there, before it made or read
        // anything, unconfined.
        {"an absolute path, seven descriptors", true, "above/p/q/r/s/t/out", 7, 71, "Too many open files",
         "above/probe"},
        {"a name too long", false, "above/p/" + too_long + "/out", 0, 73, "File name too long", "above/p/probe"},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        fs::create_directories(dir.path() / "above" / "p" / "q" / "r" / "s" / "t");
        write_file(dir.path() / "app", bundle);
        const std::string output = c.absolute ? (dir.path() / c.output).string() : c.output;
        const scoped_preload preload(OMBRIX_SANDBOX_PROBE);
        const scoped_environment report("OMBRIX_PROBE_REPORT", (dir.path() / "report").string());
        const scoped_environment inside("OMBRIX_PROBE_INSIDE", (dir.path() / c.probe).string());
        const rlim_t limit = c.descriptors;
        const run_result result = run_ombrix_prepared({"-o", output, "app"}, dir.path(), [limit] {
            if (limit == 0) return;
            ::close_range(3, ~0U, 0);
            const rlimit descriptors{limit, limit};
            if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) child_fail("setrlimit");
        });
        if (!fs::exists(dir.path() / "report")) GTEST_SKIP() << "the probe could not be preloaded";
        const std::string said = read_file(dir.path() / "report");
        if (c.status == 71) {
            expect_result(result, c.status, "", diagnostic("pipe: " + c.error));
            EXPECT_EQ(files_below(dir.path() / "above" / "p"),
                      (std::vector<std::string>{"q/", "q/r/", "q/r/s/", "q/r/s/t/"}));
            continue;
        }
        EXPECT_EQ(said.substr(0, said.find('\n')), "refused") << said;
        EXPECT_FALSE(fs::exists(dir.path() / c.probe));
        if (c.status == 0) {
            expect_result(result, 0, "", "");
            EXPECT_EQ(read_file(dir.path() / c.output / "a" / "b.txt"), "b");
            continue;
        }
        // The message names the part of the path that could not be looked
        // through, as making it by path would have: the first directory
        // below the root when nothing but the input can be open meanwhile.
        const std::string first_part = c.absolute ? "/" + std::next(dir.path().begin())->string()
                                                  : "above/p/" + too_long;
        expect_result(result, c.status, "", diagnostic("mkdir: " + first_part + ": " + c.error));
        EXPECT_FALSE(fs::exists(dir.path() / "above" / "p" / "q" / "r" / "s" / "t" / "out"));
        EXPECT_EQ(fs::directory_iterator(dir.path() / "above" / "p" / "q" / "r" / "s" / "t"), fs::directory_iterator());
    }
}
#endif

#if defined(__linux__)
// Started inside as many Landlock domains as the kernel allows, the program
// cannot add its own: it runs as it would on a kernel without Landlock.
TEST(Sandbox, AStartInsideTheDeepestNestingIsNoError) {
    if (landlock_abi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
    if (std::getenv("OMBRIX_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP() << "under the test wrapper (valgrind) Landlock's system calls do not reach the kernel";
    }
    const std::string bundle = bundle_of({{"/$bunfs/a.txt", "a"}});
    const std::string two_sections = build_elf({.sections = {bun_section(bundle), bun_section(bundle)}});
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "listing" : "unpacking two bundles");
        temp_dir dir;
        write_file(dir.path() / "two", two_sections);
        std::vector<std::string> args{"-o", "out%u", "two"};
        if (list) args.insert(args.begin(), "-l");
        const run_result result = run_ombrix_prepared(args, dir.path(), enter_deepest_landlock_nesting);
        expect_result(result, 0, list ? "out1/a.txt\nout2/a.txt\n" : "", "");
        const std::vector<std::string> unpacked{"out1/", "out1/a.txt", "out2/", "out2/a.txt", "two"};
        EXPECT_EQ(files_below(dir.path()), list ? std::vector<std::string>{"two"} : unpacked);
    }
}
#endif

#if defined(__linux__) && defined(OMBRIX_LANDLOCK_ERROR)
// Only a kernel that will not add a domain here (nested too deep, a filter
// forbids it) lets the run go on unconfined; any other error of Landlock's
// ends it (71) rather than leave it unconfined without a word.
TEST(Sandbox, OnlyARefusalOfLandlockLetsTheRunGoOnWithoutIt) {
    if (!kernel_sandbox().files) GTEST_SKIP() << "this kernel offers no Landlock (or the build no sandbox)";
    if (std::getenv("OMBRIX_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP() << "under the test wrapper (valgrind) Landlock's system calls do not reach the kernel";
    }
    const std::string bundle = bundle_of({{"/$bunfs/a.txt", "a"}});
    const std::string one_section = build_elf({.sections = {bun_section(bundle)}});
    struct error_case {
        const char* fail;  // the call, and the errno it fails with
        bool list;
        std::string err;   // empty: the run goes on as without Landlock
    };
    const std::string einval = ":" + std::to_string(EINVAL);
    const std::vector<error_case> cases = {
        {"create_ruleset", true, "landlock_create_ruleset: Invalid argument"},
        {"create_ruleset", false, "landlock_create_ruleset: Invalid argument"},
        {"add_rule", false, "landlock_add_rule: Invalid argument"},
        {"restrict_self", true, "landlock_restrict_self: Invalid argument"},
        {"restrict_self", false, "landlock_restrict_self: Invalid argument"},
    };
    const std::vector<std::pair<std::string, bool>> refusals = {
        {"restrict_self:" + std::to_string(E2BIG), false}, {"restrict_self:" + std::to_string(EPERM), true},
        {"add_rule:" + std::to_string(EPERM), false}, {"create_ruleset:" + std::to_string(ENOSYS), false},
        {"create_ruleset:" + std::to_string(EOPNOTSUPP), true},
    };
    std::vector<std::pair<std::string, error_case>> all;
    for (const error_case& c : cases) all.push_back({std::string(c.fail) + einval, c});
    for (const auto& [fail, list] : refusals) all.push_back({fail, {"", list, ""}});
    for (const auto& [fail, c] : all) {
        SCOPED_TRACE(fail + (c.list ? ", listing" : ", unpacking"));
        temp_dir dir;
        write_file(dir.path() / "one", one_section);
        const scoped_preload preload(OMBRIX_LANDLOCK_ERROR);
        const scoped_environment mark("OMBRIX_LANDLOCK_MARK", (dir.path() / "mark").string());
        const scoped_environment failing("OMBRIX_LANDLOCK_FAIL", fail);
        std::vector<std::string> args{"-o", "out", "one"};
        if (c.list) args.insert(args.begin(), "-l");
        const run_result result = run_ombrix(args, {.cwd = dir.path()});
        if (!fs::exists(dir.path() / "mark")) GTEST_SKIP() << "the stand-in could not be preloaded";
        const std::string failure = "failed " + fail.substr(0, fail.find(':')) + "\n";
        const std::string said = read_file(dir.path() / "mark");
        EXPECT_NE(said.find(failure), std::string::npos) << "the stand-in never acted";
        // Without Landlock the system-call filter still stands.
        if (c.err.empty() && seccomp_filters_allowed()) {
            EXPECT_NE(said.find("socket refused\n"), std::string::npos) << said;
        }
        if (!c.err.empty()) {
            expect_result(result, 71, "", diagnostic(c.err));
        } else {
            expect_result(result, 0, c.list ? "out/a.txt\n" : "", "");
            if (!c.list) {
                EXPECT_EQ(read_file(dir.path() / "out" / "a.txt"), "a");
            }
        }
    }
}
#endif

}  // namespace
}  // namespace ombrix::testing
