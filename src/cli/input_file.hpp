#pragma once

#include <string>

namespace ombrix {

// Owns one open descriptor.
struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    explicit unique_fd(int descriptor) : fd(descriptor) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    unique_fd& operator=(unique_fd&& other) noexcept;
    ~unique_fd();
};

// Opens a non-empty regular file read-only, or ends the run (66 or 65).
[[nodiscard]] unique_fd open_input(const std::string& path);

}  // namespace ombrix
