// SPDX-License-Identifier: Apache-2.0
// Bounds for property lists from a backup folder, checked before libplist parses them: libplist
// 2.2 recurses without limit and copies every shared object, so deep nesting or a small file of
// shared references can exhaust the stack or memory.
#ifndef VELDRANE_PLISTGUARD_H
#define VELDRANE_PLISTGUARD_H

#include <QByteArray>

// Nesting depth and expanded node count that no real backup comes near.
constexpr int kPlistMaxDepth = 512;
constexpr quint64 kPlistMaxNodes = 4000000;

// For bytes beginning with "bplist00": a sound trailer and offset table, every object reference
// in range, no reference cycle, nesting of at most kPlistMaxDepth levels and at most
// kPlistMaxNodes nodes once shared references are expanded. For anything else (handed to the XML
// reader): nesting of at most kPlistMaxDepth elements. False when the bytes break a bound.
bool plistWithinBounds(const QByteArray &bytes);

#endif
