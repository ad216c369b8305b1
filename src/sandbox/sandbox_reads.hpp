// SPDX-License-Identifier: BSD-2-Clause
// What a build made for testing under a tool leaves open, said once for the
// program and for the tests that expect it. Sanitizer runtimes read /proc
// and run a symbolizer at exit, whoever asked for them: in such a build the
// sandbox leaves reading and running open, and still confines writing. Such
// builds, and those made to run under valgrind, also let the system-call
// filter allow what those tools do inside the program (starting threads and
// programs, tracing, executable memory).
#pragma once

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

#if defined(OMBRIX_SECCOMP_TOOL_CALLS)
inline constexpr bool sandbox_allows_tool_calls = true;
#else
inline constexpr bool sandbox_allows_tool_calls = false;
#endif

}  // namespace ombrix
