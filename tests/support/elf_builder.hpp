// SPDX-License-Identifier: BSD-2-Clause
// The ELF writer under the tests' own names (see bundle_builder.hpp).
#pragma once

#include "elf_writer.hpp"

namespace ombrix::testing {

using ombrix::writer::build_elf;
using ombrix::writer::bun_section;
using ombrix::writer::elf_file_layout;
using ombrix::writer::elf_header_size;
using ombrix::writer::elf_layout;
using ombrix::writer::elf_plan;
using ombrix::writer::et_dyn;
using ombrix::writer::et_exec;
using ombrix::writer::et_rel;
using ombrix::writer::noise;
using ombrix::writer::section_header_size;
using ombrix::writer::section_plan;
using ombrix::writer::sections_at;
using ombrix::writer::script_with;
using ombrix::writer::sht_nobits;
using ombrix::writer::sht_progbits;
using ombrix::writer::sht_strtab;
using ombrix::writer::shf_alloc;
using ombrix::writer::shn_xindex;

}  // namespace ombrix::testing
