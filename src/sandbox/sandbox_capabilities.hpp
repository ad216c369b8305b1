// SPDX-License-Identifier: BSD-2-Clause
// Linux: the capabilities a run started with privileges keeps. Every other
// one leaves the effective, permitted, inheritable, ambient and bounding
// sets, so that neither a fault inside the run nor anything it could start
// has it again.
#pragma once

namespace ombrix {

struct kept_capabilities {
    // CAP_DAC_OVERRIDE: make and write below directories whose permissions
    // would refuse the user, as root always could.
    bool override_permissions = false;
    // CAP_FOWNER: with -f, replace another user's file in a sticky
    // directory (/tmp), which only the file's or directory's owner may.
    bool replace_others_files = false;
};

// Keeps only those of `keep` that the process has. A process without
// capabilities has nothing to give up.
void keep_only_capabilities(kept_capabilities keep);

}  // namespace ombrix
