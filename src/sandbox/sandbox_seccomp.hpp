// SPDX-License-Identifier: BSD-2-Clause
// Linux: a seccomp filter that allows each kind of confined process only the
// system calls it makes, with the arguments it makes them with. A call not
// in its table fails with ENOSYS, as on a kernel without it; a call in it
// with other arguments, and a socket, fails with EACCES. Calls of another
// architecture (i386, x32) are refused whatever their number.
#pragma once

#include <span>

namespace ombrix {

// The processes of a run, as the table tells them apart.
enum sandbox_kind_bit : unsigned {
    kind_reading = 1U << 0,  // listing, and the child that locates the bundles
    kind_making = 1U << 1,   // the run that makes output directories and starts writers
    kind_writing = 1U << 2,  // writing the modules of one bundle
};

// The arguments a call is allowed with, where not any.
enum class seccomp_check {
    none,
    no_executable_mapping,    // mmap: no PROT_EXEC
    terminal_query_only,      // ioctl: TCGETS
    own_descriptor_commands,  // fcntl: descriptor flags, leases, pipe size
    this_process_only,        // tgkill: the process that installed the filter
    one_process_only,         // kill, tgkill: one positive process number
    limit_query_only,         // prlimit64: this process, nothing set
    plain_fork_only,          // clone: the flags of fork(2)
    tightening_prctl_only,    // prctl: death signal, no_new_privs, filters, capability sets
    plain_rename_only,        // renameat2: no flags, so no whiteout device and no exchange
};

struct seccomp_call {
    long number;     // this architecture's; -1 where it has no such call
    unsigned kinds;  // sandbox_kind_bit: who may make it
    seccomp_check check = seccomp_check::none;
    int refuse_with = 0;  // an errno for a call refused by name, to everyone
};

// The table, in the order the filter tests it.
[[nodiscard]] std::span<const seccomp_call> seccomp_calls();
// What a tool inside the program needs, tested before the table where one
// runs (sandbox_reads.hpp's tools_inside()).
[[nodiscard]] std::span<const seccomp_call> seccomp_tool_calls();

// Installs the filter of `kind` on this process; no_new_privs must be set.
// Where the kernel has no seccomp filters or a filter around the run forbids
// adding one, the run goes on without it.
void enter_seccomp_filter(sandbox_kind_bit kind);

}  // namespace ombrix
