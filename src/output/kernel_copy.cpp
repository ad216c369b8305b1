// SPDX-License-Identifier: BSD-2-Clause
#include "output/kernel_copy.hpp"

#include "output/target_failure.hpp"
#include "output/unfinished_file.hpp"
#include "platform/platform.hpp"

#include <sysexits.h>

namespace ombrix {

namespace {

// From this size on the kernel's copy pays for its pipe: measured with
// bench/copy_threshold on ext4 and tmpfs, 512 KiB modules went 2-7 % faster
// through it and 64-128 KiB ones up to 11 % slower.
constexpr size_t kernel_copy_threshold = size_t{512} << 10;

// What the kernel moves in one round: large enough that a copy from an
// unaligned offset costs what an aligned one does, small enough that a
// signal ends the run within a round.
constexpr size_t kernel_copy_round = size_t{1} << 20;

}  // namespace

size_t copy_from_input(int out, const std::string& path, const input_bytes& from) {
    const size_t length = from.bytes.size();
    if (!from.in_open_file() || length < kernel_copy_threshold) return 0;
    const platform::copy_outcome copy =
        platform::kernel_copy(from.input->file.fd, from.offset, out, length, kernel_copy_round, end_if_interrupted);
    if (copy.error != 0) fail_on_target(EX_IOERR, path, copy.error);
    if (copy.input_ended) fail_input_ended(from.input);
    if (copy.wrote_nothing) fail_on_target(EX_IOERR, path, "write wrote nothing");
    return copy.copied;
}

}  // namespace ombrix
