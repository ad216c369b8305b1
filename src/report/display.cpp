// SPDX-License-Identifier: BSD-2-Clause
#include "report/display.hpp"

namespace ombrix {

std::string escape_for_display(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test below 0x20 and
        // be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown.push_back('\\');
            // The top two bits, then three and three: 0x1B becomes \033 and 0x7F becomes \177.
            shown.push_back(static_cast<char>('0' + (byte >> 6)));
            shown.push_back(static_cast<char>('0' + (byte >> 3 & 7)));
            shown.push_back(static_cast<char>('0' + (byte & 7)));
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

}  // namespace ombrix
