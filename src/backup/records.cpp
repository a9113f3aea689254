// SPDX-License-Identifier: Apache-2.0
// Out-of-line members of the host-facing interfaces, so that their type information and virtual
// tables live in the library.
#include "veldrane.h"

DecryptProgress::~DecryptProgress() = default;
