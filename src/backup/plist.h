// SPDX-License-Identifier: Apache-2.0
// Property-list helpers over libplist: a parser that bounds hostile input before libplist sees it,
// a serializer, and typed getters that give an empty value instead of failing.
#ifndef VELDRANE_PLIST_H
#define VELDRANE_PLIST_H

#include <QByteArray>
#include <QString>
#include <memory>
#include <plist/plist.h>

struct PlistDeleter {
    void operator()(void *node) const
    {
        if (node)
            plist_free(static_cast<plist_t>(node));
    }
};
// The owner of a parsed tree; nodes found inside it are borrowed.
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// True when bytes begin with "bplist00" or "<?xml", byte for byte.
bool isPlistData(const QByteArray &bytes);
// Binary when the bytes begin with "bplist00", XML otherwise. Null for anything libplist cannot
// read and for trees beyond the bounds of plistWithinBounds (plistguard.h).
PlistPtr parsePlist(const QByteArray &bytes);
// XML or binary form of node; empty when nothing was produced.
QByteArray serializePlist(plist_t node, bool xml);

QString plistString(plist_t dict, const char *key);
QString nodeString(plist_t node);
quint64 plistUInt(plist_t dict, const char *key);
// True for the boolean true and for an unsigned integer other than 0.
bool plistFlag(plist_t dict, const char *key);
// Whole seconds since 2001-01-01 00:00:00 UTC.
qint32 plistDate(plist_t dict, const char *key);
QByteArray plistData(plist_t dict, const char *key);
quint64 plistUid(plist_t dict, const char *key);
// The entry key of dict when dict is a dictionary; null otherwise.
plist_t plistEntry(plist_t dict, const char *key);

typedef void (*DictItemFn)(const QString &key, plist_t value, void *userData);
void forEachDictItem(plist_t dict, DictItemFn fn, void *userData);
void setPlistData(plist_t dict, const char *key, const QByteArray &bytes);

#endif
