// SPDX-License-Identifier: BSD-2-Clause
#include "output/module_name.hpp"

#include <algorithm>
#include <cstring>

namespace ombrix {

namespace {

constexpr std::string_view posix_prefix = "/$bunfs/";
constexpr std::string_view windows_prefix = "B:\\~BUN\\";
constexpr std::string_view compiled_prefix = "compiled://";

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void drop_separators(std::string_view& name) {
    while (!name.empty() && is_separator(name.front())) name.remove_prefix(1);
}

}  // namespace

// The view points into `bytes` and must not outlive them.
std::string_view stored_name(std::span<const unsigned char> bytes) {
    const auto* start = reinterpret_cast<const char*>(bytes.data());
    // An empty span may hold a null pointer, which memchr must not get.
    const void* zero = bytes.empty() ? nullptr : std::memchr(start, '\0', bytes.size());
    const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : bytes.size();
    return {start, length};
}

std::string normalize_module_name(std::string_view name, bool compiled_root) {
    if (name.starts_with(posix_prefix) || name.starts_with(windows_prefix)) {
        name.remove_prefix(8);
    } else if (compiled_root && name.starts_with(compiled_prefix)) {
        name.remove_prefix(compiled_prefix.size());
    }
    drop_separators(name);
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
        name.remove_prefix(2);
        drop_separators(name);
    }
    std::string normalized(name);
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    return normalized;
}

}  // namespace ombrix
