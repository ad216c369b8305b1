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

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ombrix {

// A descriptor that only names a directory, to work relative to: it needs no
// read permission on the directory itself, as a path would not.
#if defined(O_PATH)
inline constexpr int directory_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int directory_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The existing directories that a run's output directory texts reach where
// something is made or where a text ends, each open once however many texts
// reach it: a thousand bundles below one directory hold one descriptor.
struct directory_places {
    std::vector<unique_fd> fds;
    std::vector<std::pair<dev_t, ino_t>> identities;
};

inline constexpr size_t no_place = SIZE_MAX;

struct output_directory_plan {
    // One new name to make, below a place or below the name made before it.
    struct step {
        size_t place = 0;      // in the run's places
        size_t depth = 0;      // new names from the place down to this one
        std::string name;
        size_t text_end = 0;   // the prefix of the text it stands for, in messages
        size_t next_end = 0;   // the prefix after it, where a path would fail if it is no directory
    };
    std::vector<step> steps;  // every prefix still to make, in order
    size_t place = no_place;  // the directory itself: this place,
    size_t depth = 0;         // or the name made at this depth below it
    // Why planning stopped short (errno), and at which prefix; told when the
    // directory is made, where making it by path would have failed.
    int error = 0;
    size_t error_end = 0;
};

// Opens what exists of the text's directories into `places` and notes the
// rest; creates nothing and ends nothing. The empty text names the root.
[[nodiscard]] output_directory_plan plan_output_directory(std::string_view text, directory_places& places);

struct made_directory {
    unique_fd fd;            // the directory; a link that stood in the text is followed
    int error = 0;           // why it could not be opened, when it could not
    bool made_now = false;   // made by this run, so nothing can exist below it yet
};

// Makes each missing prefix and opens the directory. Ends the run (73,
// "mkdir: %s" with the prefix) on any failure but an existing entry, and
// where something that is not a directory of its own stands in the way of a
// further prefix. With `make` false, only opens what the plan found.
[[nodiscard]] made_directory make_planned_directory(const output_directory_plan& plan,
                                                    const directory_places& places, std::string_view text,
                                                    bool make = true);

// Both steps at once, from the current directory (for tests). True when the
// directory itself was made now.
bool make_directory_chain(const std::string& path);

}  // namespace ombrix
