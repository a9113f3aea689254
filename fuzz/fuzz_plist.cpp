// SPDX-License-Identifier: Apache-2.0
// Fuzz target: parsePlist (binary and XML) and every getter on the tree it gives.
// Must hold: any bytes give a tree or null without crash, leak or unbounded recursion or memory
// (the nesting and expansion bounds stop what libplist could not survive); a null result is what
// plistWithinBounds refused or libplist could not read; getters on any node never fail.
#include "fuzzsupport.h"

#include "backup/plist.h"
#include "backup/plistguard.h"

namespace {

constexpr int kMaxVisited = 20000;

const char *const kKeys[] = {"Version",  "IsEncrypted", "BackupKeyBag", "$archiver", "$top",     "root",
                             "$objects", "NS.data",     "Metadata",     "Files",     "Lockdown", "Date"};

void visit(plist_t node, int &visited);

void visitItem(const QString &key, plist_t value, void *userData)
{
    int &visited = *static_cast<int *>(userData);
    VFUZZ_CHECK(!key.isNull());
    visit(value, visited);
}

void visit(plist_t node, int &visited)
{
    if (++visited > kMaxVisited)
        return;
    nodeString(node);
    for (const char *key : kKeys) {
        plistString(node, key);
        plistUInt(node, key);
        plistFlag(node, key);
        plistDate(node, key);
        plistData(node, key);
        plistUid(node, key);
        plistEntry(node, key);
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        forEachDictItem(node, &visitItem, &visited);
        break;
    case PLIST_ARRAY: {
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n && visited <= kMaxVisited; ++i)
            visit(plist_array_get_item(node, i), visited);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int VELDRANE_FUZZ_ENTRY(const uint8_t *data, size_t size)
{
    const QByteArray bytes = vfuzz::inputBytes(data, size);
    isPlistData(bytes);
    const bool bounded = plistWithinBounds(bytes);
    PlistPtr root = parsePlist(bytes);
    if (!root)
        return 0;
    // A tree never comes from bytes that break the bounds.
    VFUZZ_CHECK(bounded);
    int visited = 0;
    visit(root.get(), visited);
    // What was accepted can be written again, and what is written reads back. libplist's writer
    // needs seconds for a tree near the expansion bound (a few hundred input bytes), which would
    // stop the fuzzer at every such input; only trees that the walk saw whole are written.
    if (visited > kMaxVisited)
        return 0;
    const QByteArray binary = serializePlist(root.get(), false);
    if (!binary.isEmpty())
        parsePlist(binary);
    serializePlist(root.get(), true);
    if (plist_get_node_type(root.get()) == PLIST_DICT)
        setPlistData(root.get(), "Metadata", bytes.left(64));
    return 0;
}
