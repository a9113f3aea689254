// SPDX-License-Identifier: Apache-2.0
// The "legacy" fuzz target compiled into the replay test under an entry name of its own, so that
// every target can be linked into one program.
#define VELDRANE_FUZZ_ENTRY fuzzEntry_legacy
#include "../../fuzz/fuzz_legacy.cpp"
