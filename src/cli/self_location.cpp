#include "cli/self_location.hpp"

#include "report/diagnostics.hpp"

#include <cerrno>
#include <cstring>
#include <sysexits.h>
#include <unistd.h>

#if defined(__FreeBSD__)
#include <sys/types.h>
#include <sys/sysctl.h>
#endif

namespace ombrix {

namespace {
constexpr size_t path_buffer_size = 1024;
}

#if defined(__FreeBSD__)
std::string system_executable_path() {
    char buffer[path_buffer_size];
    int name[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
    size_t length = sizeof buffer;
    if (::sysctl(name, 4, buffer, &length, nullptr, 0) != 0 || length == 0) return {};
    return std::string(buffer, ::strnlen(buffer, length));
}
#elif defined(__linux__)
std::string system_executable_path() {
    char buffer[path_buffer_size];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may hold a cut path; refuse it rather than open another file.
    if (length <= 0) return {};
    if (static_cast<size_t>(length) >= sizeof buffer) {
        errno = ENAMETOOLONG;
        return {};
    }
    return std::string(buffer, static_cast<size_t>(length));
}
#else
#error "no way known to find the running executable on this system"
#endif

std::string find_own_executable(const char* program_path) {
    if (program_path != nullptr && std::strchr(program_path, '/') != nullptr &&
        ::access(program_path, R_OK) == 0) {
        return program_path;
    }
    std::string path = system_executable_path();
    if (path.empty()) fail_errno(EX_OSERR, "cannot find the path to this program");
    return path;
}

}  // namespace ombrix
