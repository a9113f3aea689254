// SPDX-License-Identifier: Apache-2.0
// Binary property lists built to exhaust a parser that has no bounds: nesting far deeper than any
// real list, and a few bytes per level of shared references that expand to 2^levels nodes.
#ifndef VELDRANE_TESTING_HOSTILEPLIST_H
#define VELDRANE_TESTING_HOSTILEPLIST_H

#include <QByteArray>

namespace vtest {

// levels arrays, each holding only the next one; the innermost is empty.
QByteArray nestedArraysPlist(int levels);
// levels arrays, each referring twice to the next one: 2^(levels+1) - 1 nodes once expanded.
QByteArray sharedReferencePlist(int levels);

} // namespace vtest

#endif
