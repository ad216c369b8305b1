// SPDX-License-Identifier: BSD-2-Clause
#include "sandbox/sandbox_landlock.hpp"

#include "base/diagnostics.hpp"
#include "sandbox/sandbox_reads.hpp"

#include <cerrno>
#include <cstddef>
#include <sys/syscall.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// The kernel's Landlock interface (linux/landlock.h), as its documentation
// gives it; declared here so that older kernel headers build too. The
// calls' numbers are the architecture's own, from its headers (Linux 5.13).
#if !defined(SYS_landlock_create_ruleset) || !defined(SYS_landlock_add_rule) || !defined(SYS_landlock_restrict_self)
#error "the kernel headers (<asm/unistd.h>) do not number Landlock's calls: Linux 5.13's or later are needed"
#endif
constexpr unsigned create_ruleset_version = 1U << 0;
constexpr int rule_path_beneath = 1;

// As the kernel reads it: the later fields only where the ABI has them.
struct ruleset_attr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;  // ABI 4
    uint64_t scoped;              // ABI 6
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
constexpr uint64_t access_refer = 1ULL << 13;     // ABI 2

// The running kernel's Landlock version; 0 when it has none, has it switched
// off, or a container's filter refuses to say.
int landlock_abi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// The rights of one field of the ruleset that this kernel handles, as it
// says itself: each bit tried alone is accepted, or refused (EINVAL; E2BIG
// for a field the kernel does not have). Rights are numbered from bit 0 as
// Landlock adds them, so that one newer than this program is handled too
// and, granted to no one, refused; a few refusals in a row end the count.
uint64_t kernel_handles(uint64_t ruleset_attr::*field) {
    constexpr int refusals_that_end = 4;
    uint64_t handled = 0;
    int refused = 0;
    for (int bit = 0; bit < 64 && refused < refusals_that_end; ++bit) {
        ruleset_attr probe{0, 0, 0};
        probe.*field = 1ULL << bit;
        const long created = ::syscall(SYS_landlock_create_ruleset, &probe, sizeof probe, 0U);
        if (created < 0) {
            ++refused;
            continue;
        }
        ::close(static_cast<int>(created));
        handled |= 1ULL << bit;
        refused = 0;
    }
    return handled;
}

// Every right this kernel handles, file-system, network and scopes alike:
// what is not handled is allowed.
ruleset_attr handled_rights() {
    ruleset_attr rights{kernel_handles(&ruleset_attr::handled_access_fs),
                        kernel_handles(&ruleset_attr::handled_access_net), kernel_handles(&ruleset_attr::scoped)};
    if (sandbox_reads_anywhere) rights.handled_access_fs &= ~(access_read_file | access_read_dir | access_execute);
    return rights;
}

// Only the fields in use, for a kernel that knows no later ones.
size_t ruleset_size(const ruleset_attr& rights) {
    return rights.scoped != 0 ? sizeof(ruleset_attr)
           : rights.handled_access_net != 0 ? offsetof(ruleset_attr, scoped)
                                            : offsetof(ruleset_attr, handled_access_net);
}

// The kernel has Landlock but will not add a domain here: nested as deep as
// it allows (E2BIG), or a filter forbids the call. The run goes on as on a
// kernel without it.
bool refused_here(int error) {
    return error == E2BIG || error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

const uint64_t landlock_write_rights =
    access_make_dir | access_make_reg | access_write_file | access_remove_file | access_refer;

unique_fd landlock_ruleset(std::span<const int> directories, uint64_t allowed) {
    if (landlock_abi() == 0) return {};
    // Asked of the kernel once a process: a writer forked from the run that
    // asked already has the answer.
    static const ruleset_attr attributes = handled_rights();
    const long created = ::syscall(SYS_landlock_create_ruleset, &attributes, ruleset_size(attributes), 0U);
    if (created < 0) {
        if (refused_here(errno)) return {};
        fail_errno(EX_OSERR, "landlock_create_ruleset");
    }
    unique_fd ruleset(static_cast<int>(created));
    for (const int directory : directories) {
        const path_beneath_attr rule{allowed & attributes.handled_access_fs, directory};
        if (::syscall(SYS_landlock_add_rule, ruleset.fd, rule_path_beneath, &rule, 0U) != 0) {
            if (refused_here(errno)) return {};
            fail_errno(EX_OSERR, "landlock_add_rule");
        }
    }
    return ruleset;
}

void enter_landlock_domain(const unique_fd& ruleset) {
    if (ruleset.fd >= 0 && ::syscall(SYS_landlock_restrict_self, ruleset.fd, 0U) != 0 && !refused_here(errno)) {
        fail_errno(EX_OSERR, "landlock_restrict_self");
    }
}

}  // namespace ombrix
