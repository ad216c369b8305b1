// SPDX-License-Identifier: BSD-2-Clause
// Test-only: the checks of a bundle region's trailer and offsets header, in
// their order, as one table of regions made by the writer. The unit tests run
// every case against the reader; the end-to-end tests run the refused ones
// through the program as whole files, for what a run adds to the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::testing {

// What the reader finds in a region it accepts.
struct found_bundle {
    size_t blob_start = 0;  // in the region
    uint64_t blob_size = 0;
    uint32_t modules = 0;
    uint32_t table_offset = 0;  // in the blob; only where there are modules
    uint32_t entry_point = 0;
    uint32_t flags = 0;
};

struct header_case {
    std::string what{};
    std::string region{};
    int status = 0;  // 65 when refused, 0 when accepted
    std::string message{};
    found_bundle found{};  // when accepted
};

[[nodiscard]] const std::vector<header_case>& header_cases();

}  // namespace ombrix::testing
