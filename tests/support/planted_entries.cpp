// SPDX-License-Identifier: BSD-2-Clause
#include "support/planted_entries.hpp"

#include <cerrno>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace ombrix::testing {

namespace {

[[noreturn]] void setup_failed(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Removes every entry of the directory open as `fd` but its subdirectories,
// and gives the name of one of those ("" when none is left).
std::string clear_files_and_find_directory(int fd) {
    const int copy = ::dup(fd);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        setup_failed("fdopendir");
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) setup_failed("unlink " + name);
        return name;
    }
    return "";
}

// Empties the directory open as `fd` and closes it. Depth first, holding
// two descriptors at a time however deep the tree: a hostile tree is
// thousands of levels deep, more than a usual descriptor limit.
void empty_directory(int fd) {
    std::vector<std::string> below;  // the names from the top down to `fd`
    for (;;) {
        const std::string child = clear_files_and_find_directory(fd);
        if (!child.empty()) {
            const int next = ::openat(fd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) setup_failed("open " + child);
            ::close(fd);
            fd = next;
            below.push_back(child);
            continue;
        }
        if (below.empty()) break;
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) setup_failed("open ..");
        ::close(fd);
        fd = parent;
        if (::unlinkat(fd, below.back().c_str(), AT_REMOVEDIR) != 0) setup_failed("rmdir " + below.back());
        below.pop_back();
    }
    ::close(fd);
}

}  // namespace

void make_socket_at(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) setup_failed("socket");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        setup_failed("bind " + text);
    }
    ::close(fd);
}

void remove_tree(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) setup_failed("unlink " + path.string());
        return;
    }
    empty_directory(fd);
    if (::rmdir(path.c_str()) != 0) setup_failed("rmdir " + path.string());
}

void make_fifo_at(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) setup_failed("mkfifo " + path.string());
}

}  // namespace ombrix::testing
