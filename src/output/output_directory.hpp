// SPDX-License-Identifier: BSD-2-Clause
// A bundle's output directory and its missing parents, made as making each
// prefix of its text by path would make them (links that stand in the text
// followed, ".." climbing from where the text has led, any existing entry
// accepted), but from directories opened beforehand: once the sandbox is
// entered nothing is opened by path, and the sandbox needs to know in
// advance where the making happens. A directory the run makes is entered
// only as itself, never through whatever someone has put under its name
// since.
#pragma once

#include "base/unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ombrix {

// The existing directories that a run's output directory texts reach where
// something is made or where a text ends (their anchors), each open once
// however many texts reach it: a thousand bundles below one directory hold
// one descriptor.
struct directory_anchors {
    std::vector<unique_fd> fds;
    std::vector<std::pair<dev_t, ino_t>> identities;
};

inline constexpr size_t no_anchor = SIZE_MAX;

struct output_directory_plan {
    // One new name to make, below an anchor or below the name made before it.
    struct step {
        size_t anchor = 0;     // in the run's anchors
        size_t depth = 0;      // new names from the anchor down to this one
        std::string name;
        size_t text_end = 0;   // the prefix of the text it stands for, in messages
        size_t next_end = 0;   // the prefix after it, where a path would fail if it is no directory
    };
    std::vector<step> steps;    // every prefix still to make, in order
    size_t anchor = no_anchor;  // the directory itself: this anchor,
    size_t depth = 0;           // or the name made at this depth below it
    // Why planning stopped short (errno), and at which prefix; told when the
    // directory is made, where making it by path would have failed.
    int error = 0;
    size_t error_end = 0;
};

// Opens what exists of the text's directories into `anchors` and notes the
// rest; creates nothing and ends nothing. The empty text names "/". Only
// ENOENT counts as absent: any other failure to open a component (but one
// that meets something which is no directory) stops the plan there, with the
// error for the making to report, and no anchor is kept for where it stopped.
[[nodiscard]] output_directory_plan plan_output_directory(std::string_view text, directory_anchors& anchors);

struct made_directory {
    unique_fd opened;        // the directory; a link that stood in the text is followed
    int error = 0;           // why it could not be opened, when it could not
    bool made_now = false;   // made by this run, so nothing can exist below it yet
};

// What make_planned_directory does with the prefixes the plan found missing.
enum class directory_action { make, open_only };

// Makes each missing prefix and opens the directory. Ends the run (73,
// "mkdir: %s" with the prefix) on any failure but an existing entry, and
// where something that is not a directory of its own stands in the way of a
// further prefix. With `open_only`, only opens what the plan found.
[[nodiscard]] made_directory make_planned_directory(const output_directory_plan& plan,
                                                    const directory_anchors& anchors, std::string_view text,
                                                    directory_action action = directory_action::make);

// Test seam: both steps at once, from the current directory. True when the
// directory itself was made now.
bool make_directory_chain(const std::string& path);

}  // namespace ombrix
