// Creating the output directory and its missing parents.
#pragma once

#include <string>

namespace ombrix {

// Creates the directory and its missing parents; an existing entry of any
// type is accepted. Ends the run (73) on any other failure. True when the
// directory itself was made now, and so is empty.
bool make_directory_chain(const std::string& path);

}  // namespace ombrix
