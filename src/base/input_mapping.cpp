// SPDX-License-Identifier: BSD-2-Clause
#include "base/input_mapping.hpp"

#include "base/error.hpp"

#include <sys/mman.h>
#include <sysexits.h>

namespace ombrix {

input_mapping::~input_mapping() {
    if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
}

input_mapping map_input(const input_file& input) {
    input_mapping mapping;
    void* bytes = ::mmap(nullptr, input.size, PROT_READ, MAP_PRIVATE, input.fd.fd, 0);
    if (bytes == MAP_FAILED) fail_errno(EX_OSERR, "mmap");
    mapping.data = static_cast<const unsigned char*>(bytes);
    mapping.size = input.size;
    return mapping;
}

}  // namespace ombrix
