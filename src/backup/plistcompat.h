// SPDX-License-Identifier: Apache-2.0
// The libplist calls whose form changed between releases (2.2 to 2.6), in one place; CMake picks
// the form by compiling against the libplist found (cmake/PlistCompat.cmake). Header only, so
// that code which shares nothing else with the library (the test writer) can use it too.
#pragma once

#include <plist/plist.h>

#include <cstdint>

#ifndef VELDRANE_PLIST_COMPAT
#error "link PkgConfig::PLIST, which carries the libplist checks"
#endif

// Frees a buffer that plist_to_xml or plist_to_bin handed out; null is fine. (libplist 2.2's two
// freeing functions are one and the same free().)
inline void plistMemFree(char *buffer)
{
    if (!buffer)
        return;
#if defined(VELDRANE_PLIST_MEM_FREE)
    plist_mem_free(buffer);
#else
    plist_to_bin_free(buffer);
#endif
}

// plist_from_memory without the format found; *root is null when the bytes are no property list.
// It does no bounds check of its own: data from outside goes through the library's check first.
inline void plistFromMemory(const char *data, uint32_t length, plist_t *root)
{
    *root = nullptr;
#if defined(VELDRANE_PLIST_FROM_MEMORY_4)
    plist_from_memory(data, length, root, nullptr);
#else
    plist_from_memory(data, length, root);
#endif
}
