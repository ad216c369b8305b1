// SPDX-License-Identifier: BSD-2-Clause
#include "passes/module_line.hpp"

#include "base/diagnostics.hpp"
#include "base/display.hpp"

#include <cstdio>
#include <sysexits.h>

namespace ombrix {

void print_module_line(print_mode mode, const std::string& path, uint64_t size,
                       const module_record& record, uint32_t index, const bundle_view& view) {
    if (mode.lines == line_detail::none) return;
    std::string line = escape_for_display(path);
    if (mode.lines == line_detail::detailed) {
        line += strformat(" (%ju bytes, ", static_cast<uintmax_t>(size));
        line += enum_name(enumeration::module_loader, record.loader);
        line += '/';
        line += enum_name(enumeration::module_format, record.format);
        line += '/';
        line += enum_name(enumeration::module_encoding, record.encoding);
        line += '/';
        line += enum_name(enumeration::module_side, record.side);
        line += ')';
        if (index == view.entry_point) line += " [entry]";
        if (record.source_map.length != 0) line += " [has source map]";
    }
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) fail_errno(EX_IOERR, "stdout");
}

void flush_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail_errno(EX_IOERR, "stdout");
}

}  // namespace ombrix
