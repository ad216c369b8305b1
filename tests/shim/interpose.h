/* SPDX-License-Identifier: BSD-2-Clause */
/* Test-only: inside a stand-in for a library function, `real` becomes the
 * function it stands in for, found once, the next one by that name. */
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  /* RTLD_NEXT */
#endif
#include <dlfcn.h>
#include <stddef.h>

#define REAL(name) \
    static __typeof__(name)* real; \
    if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, #name)
