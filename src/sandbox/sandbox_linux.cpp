// SPDX-License-Identifier: BSD-2-Clause
// Each mechanism where the kernel has it, in the order they need: the
// capabilities first (dropping from the bounding set takes one of them),
// then the promise that nothing run from here gains privileges, which
// Landlock and seccomp require of a process without CAP_SYS_ADMIN, then the
// Landlock domain, and the filter last, so that it need not allow the calls
// that set up the others.
#include "sandbox/sandbox.hpp"

#include "base/diagnostics.hpp"
#include "sandbox/sandbox_capabilities.hpp"
#include "sandbox/sandbox_landlock.hpp"
#include "sandbox/sandbox_seccomp.hpp"

#include <cerrno>
#include <sys/prctl.h>
#include <sysexits.h>

namespace ombrix {

namespace {

struct confinement {
    sandbox_kind_bit kind;
    std::span<const int> directories;  // where Landlock grants `rights`
    uint64_t rights = 0;
    kept_capabilities capabilities;
};

void confine(const confinement& c) {
    keep_only_capabilities(c.capabilities);
    const unique_fd ruleset = landlock_ruleset(c.directories, c.rights);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail_errno(EX_OSERR, "prctl");
    enter_landlock_domain(ruleset);
    enter_seccomp_filter(c.kind);
}

}  // namespace

void enter_reading_sandbox(int) { confine({.kind = kind_reading, .directories = {}, .rights = 0, .capabilities = {}}); }

void enter_making_sandbox(int, std::span<const int> anchors, bool force) {
    confine({.kind = kind_making,
             .directories = anchors,
             .rights = landlock_write_rights,
             .capabilities = {.override_permissions = true, .replace_others_files = force}});
}

void enter_writing_sandbox(int, int directory, bool force) {
    // Without its directory (it could not be opened; the first module says
    // why) the writer may write nowhere.
    confine({.kind = kind_writing,
             .directories = directory >= 0 ? std::span<const int>(&directory, 1) : std::span<const int>(),
             .rights = landlock_write_rights,
             .capabilities = {.override_permissions = true, .replace_others_files = force}});
}

}  // namespace ombrix
