// SPDX-License-Identifier: BSD-2-Clause
// Test-only: what the kernel lets a program confine, asked of the kernel
// directly and never of the program, so that a program that stops confining
// itself fails the tests instead of skipping them. Also the unprivileged
// user the sandbox must hold for as well as for root.
#pragma once

#include "sandbox/sandbox_reads.hpp"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#elif defined(__FreeBSD__)
#include <sys/capsicum.h>
#endif

#include <filesystem>

namespace ombrix::testing {

// The Landlock version of the running kernel; 0 without it (not built, off,
// or refused by a container's filter), or where it does not take effect: a
// child confines itself as the program does (a ruleset, the promise of no
// new privileges, restrict_self) so that it may not create files, and must
// then be refused one in a fresh directory. An emulator (qemu-user) may
// answer the calls, or some of them, without confining anything.
inline int landlock_abi() {
#if defined(__linux__)
    constexpr unsigned version = 1U << 0;  // LANDLOCK_CREATE_RULESET_VERSION
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, version);
    if (abi <= 0) return 0;
    char dir[] = "/tmp/ombrix-landlock-probe.XXXXXX";
    if (::mkdtemp(dir) == nullptr) return 0;
    const std::string file = std::string(dir) + "/made";
    const pid_t child = ::fork();
    if (child == 0) {
        struct {
            uint64_t handled_access_fs;
        } handled{1ULL << 8};  // LANDLOCK_ACCESS_FS_MAKE_REG, of ABI 1
        const long ruleset = ::syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0U);
        const bool confined = ruleset >= 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                              ::syscall(SYS_landlock_restrict_self, ruleset, 0U) == 0;
        const bool refused = confined && ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) < 0 && errno == EACCES;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    const bool effective =
        child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ::unlink(file.c_str());
    ::rmdir(dir);
    return effective ? static_cast<int>(abi) : 0;
#else
    return 0;
#endif
}

// What a confined program can no longer reach on this system. Creating and
// writing files outside its output directories (`files`) is the least; the
// rest follows the kernel's version. A build without the sandbox has none;
// a sanitizer build leaves reading open, as its run-time library reads /proc.
struct kernel_reach {
    bool files = false;
    bool reading = false;
    bool truncating = false;  // truncate(2) of a file it can otherwise write
    bool network = false;     // TCP bind and connect
    bool signals = false;     // signals to processes outside
};

inline kernel_reach kernel_sandbox() {
#if defined(OMBRIX_NO_SANDBOX)
    return {};
#else
#if defined(__linux__)
    // A property of the build, not of the running code.
    constexpr bool read_anywhere = ombrix::sandbox_reads_anywhere;
    const int abi = landlock_abi();
    return {abi > 0, abi > 0 && !read_anywhere, abi >= 3, abi >= 4, abi >= 6};
#elif defined(__FreeBSD__)
    unsigned mode = 0;
    const bool capsicum = ::cap_getmode(&mode) == 0;
    return {capsicum, capsicum, capsicum, capsicum, capsicum};
#else
    return {};
#endif
#endif
}

// nobody: no privileges, and no capabilities that would let a program
// confine itself without the promise of no new privileges.
inline constexpr uid_t unprivileged_id = 65534;

// In a child between fork and exec: becomes nobody, for good. Only
// async-signal-safe calls; false if a step failed.
inline bool become_unprivileged() {
    const gid_t group = unprivileged_id;
    return ::setgroups(1, &group) == 0 && ::setgid(unprivileged_id) == 0 && ::setuid(unprivileged_id) == 0;
}

// Whether a run as nobody can take place here: this process is root, and
// nobody can run `program` and read `library` (either may be "": none).
inline bool unprivileged_runs_possible(const std::filesystem::path& program, const std::filesystem::path& library) {
    if (::geteuid() != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        const bool usable = become_unprivileged() && (program.empty() || ::access(program.c_str(), X_OK) == 0) &&
                            (library.empty() || ::access(library.c_str(), R_OK) == 0);
        ::_exit(usable ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives `dir` and everything below it to nobody (links themselves, not what
// they lead to); false if any of it could not be given.
inline bool give_to_unprivileged(const std::filesystem::path& dir) {
    bool given = ::lchown(dir.c_str(), unprivileged_id, unprivileged_id) == 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        given = ::lchown(entry.path().c_str(), unprivileged_id, unprivileged_id) == 0 && given;
    }
    return given;
}

}  // namespace ombrix::testing
