// SPDX-License-Identifier: BSD-2-Clause
// Sanitizer runtimes read /proc and run a symbolizer at exit, whoever asked
// for them: in such a build the sandbox leaves reading and running open, and
// still confines writing.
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

}  // namespace ombrix
