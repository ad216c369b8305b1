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

// The components that survive ".", empty pieces and "..", or nothing when
// the name climbs above its start or names nothing.
std::optional<std::vector<std::string_view>> resolve(std::string_view name) {
    std::vector<std::string_view> kept;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string_view piece = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (piece == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
        } else if (!piece.empty() && piece != ".") {
            kept.push_back(piece);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

void check_join(std::string_view directory, const std::string& name) {
    const auto joined = ombrix::join_output_path(directory, name);
    const auto expected = resolve(name);
    FUZZ_CHECK(joined.has_value() == expected.has_value());
    if (!joined) return;

    std::string lead(directory);
    if (lead.empty() || lead.back() != '/') lead.push_back('/');
    FUZZ_CHECK(joined->starts_with(lead));
    const std::string_view rest = std::string_view(*joined).substr(lead.size());

    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t slash = rest.find('/', start);
        const std::string_view piece = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
        FUZZ_CHECK(!piece.empty() && piece != "." && piece != "..");
        FUZZ_CHECK(piece.find('/') == std::string_view::npos);
        FUZZ_CHECK(count < expected->size() && piece == (*expected)[count]);
        ++count;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    FUZZ_CHECK(count == expected->size());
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
