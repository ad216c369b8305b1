// Built as the report layer: must not compile.
#include "output/passes.hpp"
