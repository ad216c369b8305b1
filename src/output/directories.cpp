#include "output/directories.hpp"

#include "report/diagnostics.hpp"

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

void make_parent_directories(const std::string& path, size_t directory_length, directory_cache& cache) {
    if (path.size() <= directory_length + 1) return;
    const size_t last_slash = path.rfind('/');
    if (last_slash == std::string::npos || last_slash <= directory_length) return;
    // Most modules share their parent with the module before them.
    if (cache.verified.contains(path.substr(0, last_slash))) return;

    for (size_t slash = path.find('/', directory_length + 1); slash != std::string::npos && slash <= last_slash;
         slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (cache.verified.contains(prefix)) continue;
        if (::mkdir(prefix.c_str(), 0777) != 0) {
            if (errno != EEXIST) fail_errno(EX_CANTCREAT, "mkdir: " + prefix);
            struct stat status {};
            if (::lstat(prefix.c_str(), &status) != 0) fail_errno(EX_CANTCREAT, prefix);
            if (!S_ISDIR(status.st_mode)) fail(EX_CANTCREAT, prefix + ": not a directory");
        }
        cache.verified.insert(std::move(prefix));
    }
}

}  // namespace ombrix
