// SPDX-License-Identifier: BSD-2-Clause
// The program confines itself: asked from inside it as it ends (a preloaded
// probe), it can no longer create a file outside its output directory, while
// its own output is what it always was.
#include "cli/sandbox.hpp"
#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/environment.hpp"
#include "support/loopback_listener.hpp"
#include "support/process.hpp"
#include "support/seccomp_filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif
#include <optional>
#include <string>
#include <vector>

namespace ombrix::testing {
namespace {

namespace fs = std::filesystem;

#if defined(__linux__) && defined(OMBRIX_SANDBOX_PROBE)
#endif

#if defined(OMBRIX_SANDBOX_PROBE)
TEST(Sandbox, EveryRunIsConfinedFromItsFirstLibelfCall) {
    if (!sandbox_available()) GTEST_SKIP() << "this kernel offers no sandbox (no Landlock, no Capsicum)";
    if (std::getenv("OMBRIX_TEST_WRAPPER") != nullptr) {
        GTEST_SKIP() << "under the test wrapper (valgrind) the sandbox's system calls do not reach the kernel";
    }
    const sandbox_reach reach = sandbox_coverage();
    const std::string bundle = bundle_of({{"/$bunfs/a.txt", "a"}});
    const std::string one_section = build_elf({.sections = {bun_section(bundle)}});
    const std::string two_sections = build_elf({.sections = {bun_section(bundle), bun_section(bundle)}});
    // libelf reads the file with nothing else readable; the program can make
    // files only in its output directory, and reaches neither the network
    // nor other processes.
    std::string libelf_calls;
    for (const char* call : {"elf_begin", "elf_getshdrstrndx", "elf_nextscn"}) {
        libelf_calls += std::string(call) + (reach.reading ? " refused\n" : " read\n");
    }
#if defined(__linux__)
    const bool network = reach.network || seccomp_filters_allowed();
#else
    const bool network = reach.network;
#endif
    const std::string beyond = std::string("connect ") + (network ? "refused\n" : "connected\n") + "signal " +
                               (reach.signals ? "refused\n" : "sent\n");
    struct probe_case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        std::string inside;  // a file the probe tries below the output directory, if any
        std::string report;
    };
    const std::vector<probe_case> cases = {
        {"listing", {"-l", "-o", "out", "one"}, "out/a.txt\n", "", libelf_calls + "refused\n" + beyond},
        {"unpacking", {"-o", "out", "one"}, "", "out/probe", libelf_calls + "refused\ncreated\n" + beyond},
        {"unpacking with -f", {"-f", "-o", "out", "one"}, "", "out/probe",
         libelf_calls + "refused\ncreated\n" + beyond},
        {"unpacking several bundles", {"-o", "out/%u", "two"}, "", "out/probe",
         libelf_calls + "refused\ncreated\n" + beyond},
    };
    const loopback_listener listener;
    for (const probe_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        fs::create_directories(dir.path() / "out");
        write_file(dir.path() / "one", one_section);
        write_file(dir.path() / "two", two_sections);
        write_file(dir.path() / "elsewhere", "not for the program");
        const scoped_preload preload(OMBRIX_SANDBOX_PROBE);
        const scoped_environment report("OMBRIX_PROBE_REPORT", (dir.path() / "report").string());
        const scoped_environment outside("OMBRIX_PROBE_OUTSIDE", (dir.path() / "outside").string());
        const scoped_environment elsewhere("OMBRIX_PROBE_ELSEWHERE", (dir.path() / "elsewhere").string());
        const scoped_environment port("OMBRIX_PROBE_PORT", std::to_string(listener.port()));
        const scoped_environment pid("OMBRIX_PROBE_PID", std::to_string(::getpid()));
        std::optional<scoped_environment> inside;
        if (!c.inside.empty()) inside.emplace("OMBRIX_PROBE_INSIDE", (dir.path() / c.inside).string());
        expect_result(run_ombrix(c.args, {.cwd = dir.path()}), 0, c.out, "");
        if (!fs::exists(dir.path() / "report")) GTEST_SKIP() << "the probe could not be preloaded";
        const std::string said = read_file(dir.path() / "report");
        if (said.find("elf_begin") == std::string::npos) {
            GTEST_SKIP() << "the probe never saw a libelf call (libelf linked statically?): " << said;
        }
        EXPECT_EQ(said, c.report);
        EXPECT_FALSE(fs::exists(dir.path() / "outside"));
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
// the bundles, whether the kernel has Landlock or not.
TEST(Sandbox, NoRunMakesASocketOnceConfined) {
    if (!seccomp_filters_allowed()) GTEST_SKIP() << "this system lets no process add a seccomp filter";
    const std::string bundle = bundle_of({{"/$bunfs/a.txt", "a"}});
    const std::string one_section = build_elf({.sections = {bun_section(bundle)}});
    const std::string two_sections = build_elf({.sections = {bun_section(bundle), bun_section(bundle)}});
    const std::string refused = "udp refused\nunix refused\nsocketpair refused\n";
    // libelf is first called inside the sandbox, by the process that lists
    // or writes or, for a pattern with a section number, by the child.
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
        const scoped_preload preload(OMBRIX_SANDBOX_PROBE);
        const scoped_environment report_path("OMBRIX_PROBE_REPORT", (dir.path() / "report").string());
        const scoped_environment udp("OMBRIX_PROBE_UDP_PORT", std::to_string(receiver.port()));
        const scoped_environment unix_path("OMBRIX_PROBE_UNIX", socket_path.string());
        const scoped_environment pair("OMBRIX_PROBE_SOCKETPAIR", "1");
        expect_result(run_ombrix(c.args, {.cwd = dir.path()}), 0, c.out, "");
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
#endif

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

#if defined(__linux__)
// Started inside as many Landlock domains as the kernel allows, the program
// cannot add its own: it runs as it would on a kernel without Landlock.
TEST(Sandbox, AStartInsideTheDeepestNestingIsNoError) {
    if (!sandbox_available()) GTEST_SKIP() << "this kernel offers no Landlock";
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
        const run_result result = run_ombrix_prepared(args, dir.path(), [] {
            // Each domain handles only the making of sockets, which the
            // program never needs.
            constexpr uint64_t make_socket = 1ULL << 9;
            const uint64_t handled = make_socket;
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) child_fail("prctl");
            for (int domain = 0; domain < 16; ++domain) {
                const long ruleset = ::syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0U);
                if (ruleset < 0) child_fail("landlock_create_ruleset");
                if (::syscall(SYS_landlock_restrict_self, ruleset, 0U) != 0) child_fail("landlock_restrict_self");
                ::close(static_cast<int>(ruleset));
            }
        });
        expect_result(result, 0, list ? "out1/a.txt\nout2/a.txt\n" : "", "");
        const std::vector<std::string> unpacked{"out1/", "out1/a.txt", "out2/", "out2/a.txt", "two"};
        EXPECT_EQ(files_below(dir.path()), list ? std::vector<std::string>{"two"} : unpacked);
    }
}
#endif

}  // namespace
}  // namespace ombrix::testing
