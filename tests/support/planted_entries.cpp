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

// Empties the directory open as `fd` and closes it.
void empty_directory(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        setup_failed("fdopendir");
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) setup_failed("unlink " + name);
        const int below = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) setup_failed("open " + name);
        empty_directory(below);
        if (::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) setup_failed("rmdir " + name);
    }
    ::closedir(dir);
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
