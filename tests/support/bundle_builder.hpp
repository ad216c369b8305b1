// SPDX-License-Identifier: BSD-2-Clause
// The bundle writer under the tests' own names. Using-declarations rather
// than a using-directive, so that they hide the program's names of the same
// spelling in ombrix instead of clashing with them.
#pragma once

#include "bundle_writer.hpp"

namespace ombrix::testing {

using ombrix::writer::binary;
using ombrix::writer::build_bundle;
using ombrix::writer::bun_generation;
using ombrix::writer::bun_trailer;
using ombrix::writer::bundle_layout;
using ombrix::writer::bundle_of;
using ombrix::writer::bundle_plan;
using ombrix::writer::encode_header;
using ombrix::writer::encoding_byte;
using ombrix::writer::format_esm;
using ombrix::writer::header_size;
using ombrix::writer::latin1;
using ombrix::writer::layout_bundle;
using ombrix::writer::le32;
using ombrix::writer::le64;
using ombrix::writer::loader_file;
using ombrix::writer::loader_js;
using ombrix::writer::loader_text;
using ombrix::writer::module_layout;
using ombrix::writer::module_plan;
using ombrix::writer::offsets_header;
using ombrix::writer::pointer;
using ombrix::writer::record_size;
using ombrix::writer::side_client;
using ombrix::writer::utf16;

}  // namespace ombrix::testing
