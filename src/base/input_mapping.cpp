// SPDX-License-Identifier: BSD-2-Clause
#include "base/input_mapping.hpp"

#include "base/error.hpp"

#include <sys/mman.h>
#include <sysexits.h>
#include <utility>

namespace ombrix {

input_mapping& input_mapping::operator=(input_mapping&& other) noexcept {
    if (this != &other) {
        // Unmapped with the old size, before both fields are overwritten; assignment to itself
        // must not get here, or it would lose its own bytes.
        if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
        data = std::exchange(other.data, nullptr);
        size = other.size;
    }
    return *this;
}

input_mapping::~input_mapping() {
    if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
}

input_mapping map_file(int fd, uint64_t size) {
    input_mapping mapping;
    // A size of zero makes mmap fail and so ends the run; open_input refuses an empty file before
    // it maps.
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) fail_errno(EX_OSERR, "mmap");
    mapping.data = static_cast<const unsigned char*>(bytes);
    mapping.size = size;
    return mapping;
}

}  // namespace ombrix
