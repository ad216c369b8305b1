#include "output/directories.hpp"

#include "base/diagnostics.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <sysexits.h>

namespace ombrix {

namespace {

bool make_one_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) fail_errno(EX_CANTCREAT, "mkdir: " + path);
    return false;
}

}  // namespace

bool make_directory_chain(const std::string& path) {
    // With trailing slashes the directory itself is made as a prefix, and the
    // final call on the whole text finds it there.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    bool made = false;
    // A "/" at position 0 is the root, never a prefix to create.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const bool made_now = make_one_directory(path.substr(0, slash));
        if (slash == end) made = made_now;
    }
    return make_one_directory(path) || made;
}

}  // namespace ombrix
