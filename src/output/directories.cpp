// SPDX-License-Identifier: BSD-2-Clause
#include "output/directories.hpp"

#include "base/diagnostics.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <sysexits.h>

namespace ombrix {

namespace {

bool make_one_directory(const output_base& base, const std::string& path) {
    if (::mkdirat(base_descriptor(base), path_from_base(base, path).c_str(), 0777) == 0) return true;
    if (errno != EEXIST) fail_errno(EX_CANTCREAT, "mkdir: " + path);
    return false;
}

// Whether `prefix` begins `path` as whole components.
bool begins(const std::string& path, const std::string& prefix) {
    return path.starts_with(prefix) &&
           (path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.back() == '/');
}

}  // namespace

int base_descriptor(const output_base& base) { return base.fd.fd >= 0 ? base.fd.fd : AT_FDCWD; }

std::string path_from_base(const output_base& base, const std::string& path) {
    if (base.fd.fd < 0) return path.empty() ? "/" : path;
    size_t start = base.text.size();
    while (start < path.size() && path[start] == '/') ++start;
    return start < path.size() ? path.substr(start) : ".";
}

output_base find_output_base(std::span<const std::string> directories) {
    const std::string& first = directories.front();
    const auto try_base = [&](const std::string& text) -> output_base {
        for (const std::string& directory : directories) {
            if (!begins(directory, text)) return {};
        }
        return {text, unique_fd(::open(text.c_str(), directory_open_flags))};
    };
    if (!first.empty()) {
        if (output_base base = try_base(first); base.fd.fd >= 0) return base;
        for (size_t slash = first.rfind('/'); slash != std::string::npos && slash > 0;
             slash = first.rfind('/', slash - 1)) {
            if (output_base base = try_base(first.substr(0, slash)); base.fd.fd >= 0) return base;
        }
    }
    const bool absolute = first.empty() || first.front() == '/';
    return {absolute ? "/" : "", unique_fd(::open(absolute ? "/" : ".", directory_open_flags))};
}

bool make_directory_chain(const output_base& base, const std::string& path) {
    // With trailing slashes the directory itself is made as a prefix, and the
    // final call on the whole text finds it there.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    if (end <= base.text.size()) return false;  // the base exists
    bool made = false;
    // A "/" at position 0 is the root, never a prefix to create; prefixes
    // that lie within the base exist.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (slash <= base.text.size()) continue;
        const bool made_now = make_one_directory(base, path.substr(0, slash));
        if (slash == end) made = made_now;
    }
    return make_one_directory(base, path) || made;
}

}  // namespace ombrix
