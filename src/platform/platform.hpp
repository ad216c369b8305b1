// SPDX-License-Identifier: BSD-2-Clause
// What differs between the systems the program runs on, behind one face:
// platform_linux.cpp and platform_freebsd.cpp, of which the build picks the
// system's (platform_other.cpp elsewhere, which offers none of the optional
// mechanisms; both with bsd_libc.cpp). FreeBSD's sysctl has a stand-in of its own where it is
// missing (sysctl_stand_in.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix::platform {

// The last component of the name the program was started under.
[[nodiscard]] const char* program_short_name();

// getopt's option string for `options`: parsing stops at the first operand
// (GNU getopt would permute unless told).
[[nodiscard]] const char* getopt_options(const char* gnu_form, const char* bsd_form);

// Starts getopt afresh, as for a new command line.
void reset_getopt();

// Asks the kernel to end this process with SIGKILL when its parent ends;
// false where it cannot.
bool end_with_parent();

// Flags that open a directory only to work relative to it: no read
// permission on the directory is needed where the system offers that.
extern const int directory_open_flags;

// Whether a call failed because capability mode refuses it (FreeBSD's
// Capsicum): never elsewhere.
[[nodiscard]] bool refused_by_capability_mode(int error);

// A read lease (Linux): the kernel tells this process, by SIGIO, before it
// lets another open the file for writing or truncate it.
// Takes one on the read-only descriptor; false where there are none.
bool take_read_lease(int fd);
// Whether the lease is still held, not broken, revoked or being broken.
[[nodiscard]] bool read_lease_held(int fd);
// Gives it up, so that the process that asked may go on.
void give_up_read_lease(int fd);

// The kernel's copy of `length` bytes of `in` from `offset` to `out` (at
// its position), in rounds of at most `round` bytes, calling
// `between_rounds` after each. Nothing copied and no error: the kernel's
// copy could not start here (a file system or sandbox that refuses it, a
// system without one), and the caller writes the bytes itself.
struct copy_outcome {
    size_t copied = 0;
    int error = 0;               // the errno of the call that failed
    bool input_ended = false;    // the input held fewer bytes
    bool wrote_nothing = false;  // the output took none of a round
};
[[nodiscard]] copy_outcome kernel_copy(int in, uint64_t offset, int out, size_t length, size_t round,
                                       void (*between_rounds)());

}  // namespace ombrix::platform
