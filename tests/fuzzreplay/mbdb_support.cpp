// SPDX-License-Identifier: Apache-2.0
// The "mbdb" fuzz target compiled into the replay test under an entry name of its own, so that
// every target can be linked into one program.
#define VELDRANE_FUZZ_ENTRY fuzzEntry_mbdb
#include "../../fuzz/fuzz_mbdb.cpp"
