// SPDX-License-Identifier: Apache-2.0
// The damaged-backup harness of the bad-input tables, compiled into this test program too.
#include "../robustness/harness_support.cpp"
