// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_path.hpp"

#include <vector>

namespace ombrix {

// Joins a directory text and a module name, resolving the name's components before any are
// appended, so the result stays below the directory. The offset counts one separator unless the
// directory already ends in one: "out" and "out/" both give 4, "" gives 1.
size_t relative_start_of(std::string_view directory) {
    return directory.size() + (names_filesystem_root(directory) || directory.back() != '/' ? 1 : 0);
}

std::optional<output_path> join_output_path(std::string_view directory, std::string_view name) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view piece = name.substr(start, end - start);
        if (piece == "..") {
            // Tested at each "..", so "../a" is refused while "a/../b" becomes "b".
            if (pieces.empty()) return std::nullopt;
            pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    if (pieces.empty()) return std::nullopt;

    output_path path{std::string(directory), relative_start_of(directory)};
    // Adds the "/" the offset counted, or nothing if it is there.
    path.text.resize(path.relative_start, '/');
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) path.text.push_back('/');
        path.text.append(pieces[i]);
    }
    return path;
}

}  // namespace ombrix
