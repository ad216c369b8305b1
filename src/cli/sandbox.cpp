// SPDX-License-Identifier: BSD-2-Clause
#include "cli/sandbox.hpp"

#include "base/diagnostics.hpp"
#include "base/unique_fd.hpp"

#include <cerrno>
#include <sysexits.h>
#include <unistd.h>

#if defined(OMBRIX_NO_SANDBOX)
#elif defined(__linux__)
#include <cstdint>
#include <sys/prctl.h>
#include <sys/syscall.h>
#elif defined(__FreeBSD__)
#include <sys/capsicum.h>
#endif

namespace ombrix {

#if defined(OMBRIX_NO_SANDBOX)

void enter_listing_sandbox(int) {}
void enter_writing_sandbox(int, int) {}
bool sandbox_available() { return false; }

#elif defined(__linux__)

namespace {

// The kernel's Landlock interface (linux/landlock.h), as its documentation
// gives it; declared here so that older kernel headers build too.
#if !defined(SYS_landlock_create_ruleset)
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_add_rule = 445;
constexpr long SYS_landlock_restrict_self = 446;
#endif
constexpr unsigned create_ruleset_version = 1U << 0;
constexpr int rule_path_beneath = 1;

struct ruleset_attr {
    uint64_t handled_access_fs;
};

struct __attribute__((packed)) path_beneath_attr {
    uint64_t allowed_access;
    int32_t parent_fd;
};

constexpr uint64_t access_execute = 1ULL << 0;
constexpr uint64_t access_write_file = 1ULL << 1;
constexpr uint64_t access_read_file = 1ULL << 2;
constexpr uint64_t access_read_dir = 1ULL << 3;
constexpr uint64_t access_remove_file = 1ULL << 5;
constexpr uint64_t access_make_dir = 1ULL << 7;
constexpr uint64_t access_make_reg = 1ULL << 8;
constexpr uint64_t access_make_sym = 1ULL << 12;
constexpr uint64_t access_refer = 1ULL << 13;     // ABI 2
constexpr uint64_t access_truncate = 1ULL << 14;  // ABI 3
constexpr uint64_t access_ioctl_dev = 1ULL << 15; // ABI 5

// The running kernel's Landlock version; 0 when it has none, has it switched
// off, or a container's filter refuses to say.
int landlock_abi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// Every file-system right this kernel knows: what is not handled is allowed.
uint64_t handled_rights(int abi) {
    uint64_t rights = (access_make_sym << 1) - 1;
    if (abi >= 2) rights |= access_refer;
    if (abi >= 3) rights |= access_truncate;
    if (abi >= 5) rights |= access_ioctl_dev;
#if defined(OMBRIX_SANDBOX_READ_ANYWHERE)
    // Sanitizer runtimes read /proc and run a symbolizer at exit.
    rights &= ~(access_read_file | access_read_dir | access_execute);
#endif
    return rights;
}

void restrict_self(int directory, uint64_t allowed) {
    const int abi = landlock_abi();
    if (abi == 0) return;
    const ruleset_attr attributes{handled_rights(abi)};
    const long created = ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0U);
    if (created < 0) fail_errno(EX_OSERR, "landlock_create_ruleset");
    const unique_fd ruleset(static_cast<int>(created));
    if (directory >= 0) {
        const path_beneath_attr rule{allowed & attributes.handled_access_fs, directory};
        if (::syscall(SYS_landlock_add_rule, ruleset.fd, rule_path_beneath, &rule, 0U) != 0) {
            fail_errno(EX_OSERR, "landlock_add_rule");
        }
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail_errno(EX_OSERR, "prctl");
    if (::syscall(SYS_landlock_restrict_self, ruleset.fd, 0U) != 0) fail_errno(EX_OSERR, "landlock_restrict_self");
}

}  // namespace

void enter_listing_sandbox(int) { restrict_self(-1, 0); }

void enter_writing_sandbox(int, int directory) {
    restrict_self(directory, access_make_dir | access_make_reg | access_write_file | access_remove_file |
                                 access_refer);
}

bool sandbox_available() { return landlock_abi() > 0; }

#elif defined(__FreeBSD__)

namespace {

void limit(int fd, cap_rights_t* rights) {
    if (::cap_rights_limit(fd, rights) != 0 && errno != ENOSYS) fail_errno(EX_OSERR, "cap_rights_limit");
}

// The input is read through its descriptor and its mapping; standard output
// and error are written, and stdio looks at them first.
void limit_input_and_streams(int input) {
    cap_rights_t rights;
    limit(input, cap_rights_init(&rights, CAP_READ, CAP_MMAP_R, CAP_SEEK, CAP_FSTAT));
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        limit(stream, cap_rights_init(&rights, CAP_WRITE, CAP_SEEK, CAP_FSTAT, CAP_FCNTL, CAP_IOCTL));
    }
}

void enter_capability_mode() {
    if (::cap_enter() != 0 && errno != ENOSYS) fail_errno(EX_OSERR, "cap_enter");
}

}  // namespace

void enter_listing_sandbox(int input) {
    limit_input_and_streams(input);
    enter_capability_mode();
}

void enter_writing_sandbox(int input, int directory) {
    limit_input_and_streams(input);
    if (directory >= 0) {
        // Descriptors opened from it inherit these rights: the directories
        // below it and the files written there.
        cap_rights_t rights;
        limit(directory, cap_rights_init(&rights, CAP_LOOKUP, CAP_READ, CAP_CREATE, CAP_WRITE, CAP_SEEK,
                                         CAP_FSTAT, CAP_FSTATAT, CAP_FCNTL, CAP_MKDIRAT, CAP_RENAMEAT_SOURCE,
                                         CAP_RENAMEAT_TARGET, CAP_UNLINKAT));
    }
    enter_capability_mode();
}

bool sandbox_available() {
    unsigned mode = 0;
    return ::cap_getmode(&mode) == 0;
}

#else

void enter_listing_sandbox(int) {}
void enter_writing_sandbox(int, int) {}
bool sandbox_available() { return false; }

#endif

}  // namespace ombrix
