// SPDX-License-Identifier: BSD-2-Clause
#include "sandbox/sandbox_capabilities.hpp"

#include "base/diagnostics.hpp"

#include <cerrno>
#include <cstdint>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// The two 32-bit words of each set, as capget and capset give them.
struct capability_sets {
    __user_cap_data_struct words[_LINUX_CAPABILITY_U32S_3] = {};
};

bool has(const capability_sets& sets, unsigned capability, uint32_t __user_cap_data_struct::*set) {
    return (sets.words[capability / 32].*set & (1U << (capability % 32))) != 0;
}

void put(capability_sets& sets, unsigned capability) {
    sets.words[capability / 32].effective |= 1U << (capability % 32);
    sets.words[capability / 32].permitted |= 1U << (capability % 32);
}

bool kept(const kept_capabilities& keep, unsigned capability) {
    return (capability == CAP_DAC_OVERRIDE && keep.override_permissions) ||
           (capability == CAP_FOWNER && keep.replace_others_files);
}

}  // namespace

void keep_only_capabilities(kept_capabilities keep) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    capability_sets now;
    if (::syscall(SYS_capget, &header, now.words) != 0) fail_errno(EX_OSERR, "capget");
    // The bounding set limits what a program run from here could regain;
    // dropping from it takes CAP_SETPCAP, so it goes first. Without that
    // capability nothing is dropped, and nothing could be regained anyway:
    // no_new_privs follows. Numbers past the kernel's last are EINVAL.
    if (has(now, CAP_SETPCAP, &__user_cap_data_struct::effective)) {
        for (unsigned capability = 0; capability < 32 * _LINUX_CAPABILITY_U32S_3; ++capability) {
            if (kept(keep, capability)) continue;
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
                if (errno == EINVAL) break;
                fail_errno(EX_OSERR, "prctl");
            }
        }
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        fail_errno(EX_OSERR, "prctl");
    }
    capability_sets wanted;
    for (const unsigned capability : {unsigned{CAP_DAC_OVERRIDE}, unsigned{CAP_FOWNER}}) {
        if (kept(keep, capability) && has(now, capability, &__user_cap_data_struct::permitted)) put(wanted, capability);
    }
    if (::syscall(SYS_capset, &header, wanted.words) != 0) fail_errno(EX_OSERR, "capset");
}

}  // namespace ombrix
