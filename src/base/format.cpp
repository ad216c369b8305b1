// SPDX-License-Identifier: BSD-2-Clause
#include "base/format.hpp"

#include "base/error.hpp"

#include <cstdarg>
#include <cstdio>
#include <sysexits.h>

namespace ombrix {

std::string strformat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        fail_errno(EX_OSERR, "snprintf");
    }
    std::string out(static_cast<size_t>(length), '\0');
    // The extra one is for the terminator: "%d" of 123 gives length 3 and a limit of 4.
    std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

}  // namespace ombrix
