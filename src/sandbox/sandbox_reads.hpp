// SPDX-License-Identifier: BSD-2-Clause
// What a tool inside the program leaves open, said once for the program and
// for the tests that expect it. Sanitizer runtimes read /proc and run a
// symbolizer at exit, whoever asked for them: in such a build the sandbox
// leaves reading and running open, and still confines writing. Under a
// sanitizer, and under valgrind, the system-call filter also allows what
// those tools do inside the program (starting threads and programs,
// tracing, executable memory).
#pragma once

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define OMBRIX_HAVE_VALGRIND_H 1
#endif
#endif

namespace ombrix {

#if defined(__SANITIZE_ADDRESS__) || defined(OMBRIX_SANDBOX_READ_ANYWHERE)
inline constexpr bool sandbox_reads_anywhere = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
inline constexpr bool sandbox_reads_anywhere = true;
#else
inline constexpr bool sandbox_reads_anywhere = false;
#endif
#else
inline constexpr bool sandbox_reads_anywhere = false;
#endif

// Whether a tool runs inside the program: a sanitizer the compiler built in
// (whatever flags asked for it), or valgrind, whose client request answers
// only under it. The system-call filter then also allows what the tool does.
[[nodiscard]] inline bool tools_inside() {
    if (sandbox_reads_anywhere) return true;
#if defined(OMBRIX_HAVE_VALGRIND_H)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

}  // namespace ombrix
