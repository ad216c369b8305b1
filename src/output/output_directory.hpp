// SPDX-License-Identifier: BSD-2-Clause
// A bundle's output directory and its missing parents, made as making each
// prefix of its text by path would make them (links followed, ".." climbing
// from where the text has led, any existing entry accepted), but from
// directories opened beforehand: once the sandbox is entered nothing is
// opened by path, and the sandbox needs to know in advance where the making
// happens.
#pragma once

#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

// A descriptor that only names a directory, to work relative to: it needs no
// read permission on the directory itself, as a path would not.
#if defined(O_PATH)
inline constexpr int directory_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int directory_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

struct output_directory_plan {
    // The existing directories that the text reaches and where something is
    // made or the text ends; nothing else stays open.
    std::vector<unique_fd> places;
    struct step {
        size_t place = 0;     // made below this one,
        std::string below;    // by this relative path of new names
        size_t text_end = 0;  // the prefix of the text it stands for, in messages
    };
    std::vector<step> steps;  // every prefix still to make, in order
    step whole;               // the directory itself ("" below: the place itself)
    // Why planning stopped short (errno), and at which prefix; told when the
    // directory is made, where making it by path would have failed.
    int error = 0;
    size_t error_end = 0;
};

// Opens what exists of the text's directories and notes the rest; creates
// nothing and ends nothing. The empty text names the root.
[[nodiscard]] output_directory_plan plan_output_directory(std::string_view text);

// Makes each missing prefix; ends the run (73, "mkdir: %s" with the prefix)
// on any failure but an existing entry. True when the directory itself was
// made now, and so is empty.
bool make_planned_directory(const output_directory_plan& plan, std::string_view text);

// The directory, followed if it is a link; -1 with errno on failure.
[[nodiscard]] unique_fd open_planned_directory(const output_directory_plan& plan);

// Both steps at once, from the current directory: for a run that is not
// confined yet, and for tests.
bool make_directory_chain(const std::string& path);

}  // namespace ombrix
