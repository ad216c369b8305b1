// Built as the base layer: must not compile.
#include "bundle/reader.hpp"
