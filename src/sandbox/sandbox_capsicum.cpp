// SPDX-License-Identifier: BSD-2-Clause
// FreeBSD: Capsicum. Each descriptor the process keeps is limited to the
// rights it is used with, then capability mode refuses every global name
// space: no path is opened, no socket address reached, no other process
// signalled. A process already in capability mode can only narrow its
// descriptors further.
#include "sandbox/sandbox.hpp"

#include "base/diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/capsicum.h>
#include <sysexits.h>
#include <unistd.h>

namespace ombrix {

namespace {

// A descriptor that is not open (a closed standard stream) has nothing to
// limit; one inherited with fewer rights than asked keeps those it has.
void limit(int fd, cap_rights_t* rights) {
    if (::cap_rights_limit(fd, rights) != 0 && errno != ENOSYS && errno != EBADF && errno != ENOTCAPABLE) {
        fail_errno(EX_OSERR, "cap_rights_limit");
    }
}

// The input is read through its descriptor and its mapping; standard output
// and error are written, and stdio looks at them first; standard input is
// never read. A stream whose number the input or an output directory took
// (the stream was closed when the run began) is theirs, not a stream.
void limit_input_and_streams(int input, std::span<const int> directories) {
    const auto taken = [&](int fd) {
        return fd == input || std::find(directories.begin(), directories.end(), fd) != directories.end();
    };
    cap_rights_t rights;
    limit(input, cap_rights_init(&rights, CAP_READ, CAP_MMAP_R, CAP_SEEK, CAP_FSTAT));
    if (!taken(STDIN_FILENO)) limit(STDIN_FILENO, cap_rights_init(&rights));
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        if (!taken(stream)) {
            limit(stream, cap_rights_init(&rights, CAP_WRITE, CAP_SEEK, CAP_FSTAT, CAP_FCNTL, CAP_IOCTL));
        }
    }
}

// Descriptors opened below one of these inherit its rights: the directories
// made there and the files written there.
void limit_to_writing_below(std::span<const int> directories) {
    for (const int directory : directories) {
        cap_rights_t rights;
        limit(directory, cap_rights_init(&rights, CAP_LOOKUP, CAP_READ, CAP_CREATE, CAP_WRITE, CAP_SEEK, CAP_FSTAT,
                                         CAP_FSTATAT, CAP_FCNTL, CAP_MKDIRAT, CAP_RENAMEAT_SOURCE,
                                         CAP_RENAMEAT_TARGET, CAP_UNLINKAT));
    }
}

void enter_capability_mode() {
    if (::cap_enter() != 0 && errno != ENOSYS) fail_errno(EX_OSERR, "cap_enter");
}

}  // namespace

void enter_reading_sandbox(int input) {
    limit_input_and_streams(input, {});
    enter_capability_mode();
}

// The directories the output directories are made in keep the rights the
// writers need below them, since a descriptor opened from one can never have
// more; a writer is started only once they are closed in it.
void enter_making_sandbox(int input, std::span<const int> anchors, bool) {
    limit_input_and_streams(input, anchors);
    limit_to_writing_below(anchors);
    enter_capability_mode();
}

void enter_writing_sandbox(int input, int directory, bool) {
    const std::span<const int> below = directory >= 0 ? std::span<const int>(&directory, 1) : std::span<const int>();
    limit_input_and_streams(input, below);
    limit_to_writing_below(below);
    enter_capability_mode();
}

}  // namespace ombrix
