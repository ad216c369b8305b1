// SPDX-License-Identifier: BSD-2-Clause
// FreeBSD tells a process which file it is running through sysctl(3) and the
// name {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1}. On systems without that
// name this stand-in gives the same call the same contract, so that the program
// asks one way everywhere.
#pragma once

#include <cstddef>

#if defined(__FreeBSD__)
#include <sys/types.h>
#include <sys/sysctl.h>
#endif

namespace ombrix::platform {

#if defined(__FreeBSD__)
using ::sysctl;
inline constexpr int ctl_kern = CTL_KERN;
inline constexpr int kern_proc = KERN_PROC;
inline constexpr int kern_proc_pathname = KERN_PROC_PATHNAME;
#else
inline constexpr int ctl_kern = 1;
inline constexpr int kern_proc = 14;
inline constexpr int kern_proc_pathname = 12;

// Answers only the executable-path name, for the calling process (-1) or its
// own process id. As on FreeBSD: 0 on success with `*old_length` set to the
// path's length including its terminating zero byte; -1 with errno ENOMEM
// when the buffer is too small, EPERM when a new value is given, ENOENT for
// any other name, ESRCH for another process.
int sysctl(const int* name, unsigned name_length, void* old_value, size_t* old_length, const void* new_value,
           size_t new_length);
#endif

}  // namespace ombrix::platform
