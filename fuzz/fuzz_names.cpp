// SPDX-License-Identifier: BSD-2-Clause
// Stored name bytes: cutting at a zero byte, normalization, the safe join
// below several directory texts, and matching by the name's own text.
#include "output/module_name.hpp"
#include "output/output_path.hpp"
#include "output/selection.hpp"
#include "fuzz_check.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::array<std::string_view, 2> prefixes{"/$bunfs/", "B:\\~BUN\\"};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Another way to the components a name resolves to: walked from its end,
// where each ".." skips the next real component met on the way back. A ".."
// left unmatched at the start is a climb above it; nothing left names nothing.
std::optional<std::string> resolve_from_the_end(std::string_view name) {
    std::vector<std::string_view> kept_backwards;
    size_t skip = 0;
    size_t end = name.size();
    for (size_t at = name.size();; --at) {
        if (at > 0 && name[at - 1] != '/') continue;
        const std::string_view piece = name.substr(at, end - at);
        const bool real = !piece.empty() && piece != "." && piece != "..";
        if (piece == "..") {
            ++skip;
        } else if (real && skip > 0) {
            --skip;
        } else if (real) {
            kept_backwards.push_back(piece);
        }
        if (at == 0) break;
        end = at - 1;
    }
    if (skip > 0 || kept_backwards.empty()) return std::nullopt;
    std::string resolved;
    for (auto piece = kept_backwards.rbegin(); piece != kept_backwards.rend(); ++piece) {
        if (!resolved.empty()) resolved += '/';
        resolved += *piece;
    }
    return resolved;
}

// The join is checked by what it must give, not by how: a path below the
// directory, made of real components only, and the same as the other walk.
void check_join(std::string_view directory, const std::string& name) {
    const auto joined = ombrix::join_output_path(directory, name);
    const auto expected = resolve_from_the_end(name);
    FUZZ_CHECK(joined.has_value() == expected.has_value());
    if (!joined) return;

    // Below the directory: its text, a separator, then something.
    FUZZ_CHECK(joined->text.starts_with(directory));
    std::string_view rest = std::string_view(joined->text).substr(directory.size());
    if (directory.empty() || directory.back() != '/') {
        FUZZ_CHECK(rest.starts_with('/'));
        rest.remove_prefix(1);
    }
    FUZZ_CHECK(!rest.empty());
    FUZZ_CHECK(rest == joined->relative());

    // No component that could stay in place or climb; none empty.
    for (size_t start = 0;;) {
        const size_t slash = rest.find('/', start);
        const std::string_view piece = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
        FUZZ_CHECK(!piece.empty() && piece != "." && piece != "..");
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    FUZZ_CHECK(rest == *expected);
}

// fnmatch text that matches exactly `text`.
std::string quoted_pattern(std::string_view text) {
    std::string pattern;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const std::span<const unsigned char> bytes(data, size);
        const std::string_view stored = ombrix::stored_name(bytes);
        const auto* zero = static_cast<const unsigned char*>(size ? std::memchr(data, 0, size) : nullptr);
        FUZZ_CHECK(stored.size() == (zero ? static_cast<size_t>(zero - data) : size));
        FUZZ_CHECK(stored.empty() || stored.data() == reinterpret_cast<const char*>(data));

        const std::string name = ombrix::normalize_module_name(stored);
        // Normalization drops a leading part and turns "\" into "/"; nothing else.
        FUZZ_CHECK(name.size() <= stored.size());
        const std::string_view tail = stored.substr(stored.size() - name.size());
        for (size_t i = 0; i < name.size(); ++i) {
            FUZZ_CHECK(name[i] == (tail[i] == '\\' ? '/' : tail[i]));
        }
        FUZZ_CHECK(name.empty() || !is_separator(name.front()));
        FUZZ_CHECK(name.find('\\') == std::string::npos);

        // One virtual-filesystem prefix more changes nothing, unless the name
        // already starts with one (only one is ever dropped).
        if (!stored.starts_with(prefixes[0]) && !stored.starts_with(prefixes[1])) {
            for (const std::string_view prefix : prefixes) {
                const std::string longer = std::string(prefix) + std::string(stored);
                FUZZ_CHECK(ombrix::normalize_module_name(longer) == name);
            }
        }

        for (const std::string_view directory : {"out", "out/", "", ".", "/"}) check_join(directory, name);

        // A pattern matches the whole name and every run of its trailing components.
        FUZZ_CHECK(ombrix::pattern_matches_name(quoted_pattern(name).c_str(), name));
        const size_t last_slash = name.rfind('/');
        if (last_slash != std::string::npos) {
            const std::string last = quoted_pattern(std::string_view(name).substr(last_slash + 1));
            FUZZ_CHECK(ombrix::pattern_matches_name(last.c_str(), name));
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
