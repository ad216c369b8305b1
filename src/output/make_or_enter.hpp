// SPDX-License-Identifier: BSD-2-Clause
// The one way the run makes or enters a directory, for the directories of
// the -o text and for those below it: one name below a parent's descriptor,
// made when it is absent, then opened as itself, never through a symbolic
// link, so that whatever stands there now that is not a directory of its own
// (a file, a link put in its place since) is never gone through.
#pragma once

#include "base/unique_fd.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace ombrix {

enum class making {
    none,           // only opened
    first,          // made first (below a directory made now, nothing exists)
    when_absent,    // opened first, made only when that fails but for a non-directory
};

struct entered_directory {
    unique_fd opened;
    bool made = false;         // made by this call
    int error = 0;             // when not opened: why
    bool making_failed = false;  // and that was the making, not the opening
};

// A descriptor that only names a directory, to work relative to: it needs no
// read permission on the directory itself, as a path would not.
using platform::directory_open_flags;

// Whether a failed open (its errno) met something that is no directory of
// its own: a file, or a symbolic link where links are not followed.
[[nodiscard]] inline bool names_no_directory(int error) {
    return error == ENOTDIR || error == ELOOP || error == EMLINK;
}

// Opens `name` below `parent` as a directory of its own.
[[nodiscard]] inline unique_fd enter_directory(int parent, const std::string& name) {
    return unique_fd(::openat(parent, name.c_str(), directory_open_flags | O_NOFOLLOW));
}

// Makes (as `how` says) and enters `name` below `parent`; `enter` opens it,
// as enter_directory does or with a retry of its own. An existing entry is
// no failure of the making; the opening then tells what it is.
template <typename Enter>
[[nodiscard]] entered_directory make_or_enter(int parent, const std::string& name, making how, Enter&& enter) {
    entered_directory step;
    if (how == making::when_absent) {
        step.opened = enter();
        if (step.opened.fd >= 0) return step;
        if (names_no_directory(errno)) {
            step.error = errno;
            return step;
        }
        // Absent, or there and closed to us: making it tells which, as mkdir would.
    }
    if (how != making::none) {
        if (::mkdirat(parent, name.c_str(), 0777) == 0) {
            step.made = true;
        } else if (errno != EEXIST) {
            step.error = errno;
            step.making_failed = true;
            return step;
        }
    }
    step.opened = enter();
    if (step.opened.fd < 0) step.error = errno;
    return step;
}

}  // namespace ombrix
