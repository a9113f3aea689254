// SPDX-License-Identifier: Apache-2.0
// Property-list parsing, writing and typed getters over libplist. Every getter gives its empty
// value for a missing entry, an entry of another type or a node that is not a dictionary.
#include "backup/plist.h"

#include "backup/plistcompat.h"
#include "backup/plistguard.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr plist_type kBoolean = PLIST_BOOLEAN;
constexpr plist_type kUInt = PLIST_UINT;
constexpr plist_type kString = PLIST_STRING;
constexpr plist_type kDict = PLIST_DICT;
constexpr plist_type kDate = PLIST_DATE;
constexpr plist_type kData = PLIST_DATA;
constexpr plist_type kUid = PLIST_UID;

// A null node has no type, so this one test covers a missing entry as well as one of another type,
// and the getters need no null check of their own.
bool hasType(plist_t node, plist_type type)
{
    return node && plist_get_node_type(node) == type;
}

// The XML form writes a UID as a dictionary holding one integer "CF$UID"; libplist 2.2 reads that
// back as a dictionary, so it is turned into the UID node that the binary form gives. The depth
// is bounded by plistWithinBounds.
plist_t uidOf(plist_t node)
{
    // The dictionary must hold exactly one entry: one with "CF$UID" and a second key is ordinary
    // data and stays a dictionary.
    if (!hasType(node, kDict) || plist_dict_get_size(node) != 1)
        return nullptr;
    plist_t value = plist_dict_get_item(node, "CF$UID");
    if (!hasType(value, kUInt))
        return nullptr;
    uint64_t uid = 0;
    plist_get_uint_val(value, &uid);
    // The new node belongs to no tree yet; the caller has to hang it into one, or it leaks.
    return plist_new_uid(uid);
}

// Replaces matching children through their parent, depth first. The node passed in is never
// replaced itself, so a root of the form {"CF$UID": 5} stays a dictionary.
void convertXmlUids(plist_t node)
{
    if (hasType(node, PLIST_ARRAY)) {
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            plist_t item = plist_array_get_item(node, i);
            // Setting the item frees the old dictionary, so item must not be touched after a
            // replacement; only items that stay are descended into.
            if (plist_t uid = uidOf(item))
                plist_array_set_item(node, uid, i);
            else
                convertXmlUids(item);
        }
    } else if (hasType(node, kDict)) {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (!key)
                break;
            // The key is already present, so this swaps its value and adds no entry to the
            // dictionary being iterated.
            if (plist_t uid = uidOf(value))
                plist_dict_set_item(node, key, uid);
            else
                convertXmlUids(value);
            // libplist hands out each key as an allocated copy. It is freed only here because the
            // replacement above still needs it.
            std::free(key);
        }
        std::free(iter);
    }
}

} // namespace

bool isPlistData(const QByteArray &bytes)
{
    return bytes.startsWith("bplist00") || bytes.startsWith("<?xml");
}

PlistPtr parsePlist(const QByteArray &bytes)
{
    // libplist takes a 32-bit length. Without this limit the cast below would wrap: 0x10000000A
    // bytes would be parsed as a list of 10.
    if (bytes.isEmpty() || static_cast<quint64>(bytes.size()) > 0xFFFFFFFFu)
        return nullptr;
    if (!plistWithinBounds(bytes))
        return nullptr;
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (bytes.startsWith("bplist00"))
        plist_from_bin(bytes.constData(), length, &root);
    else {
        plist_from_xml(bytes.constData(), length, &root);
        if (root)
            convertXmlUids(root);
    }
    // root is still null when libplist rejected the bytes, which gives the caller an empty
    // pointer; otherwise the whole tree is now owned by it.
    return PlistPtr(root);
}

QByteArray serializePlist(plist_t node, bool xml)
{
    if (!node)
        return QByteArray();
    char *buffer = nullptr;
    uint32_t length = 0;
    QByteArray result;
    if (xml)
        plist_to_xml(node, &buffer, &length);
    else
        plist_to_bin(node, &buffer, &length);
    // QByteArray copies the bytes here, so libplist's buffer can be freed right after.
    if (buffer)
        result = QByteArray(buffer, static_cast<int>(length));
    plistMemFree(buffer);
    return result;
}

plist_t plistEntry(plist_t dict, const char *key)
{
    if (!hasType(dict, kDict))
        return nullptr;
    // The node still belongs to dict: callers must not free it, and it dies with the tree.
    return plist_dict_get_item(dict, key);
}

QString nodeString(plist_t node)
{
    if (!hasType(node, kString))
        return QString();
    // plist_get_string_val asserts that the text holds no zero byte, which a binary property
    // list can break; the text is read from libplist's own buffer up to its first zero byte.
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    if (!text)
        return QString();
    // For the five bytes "ab", zero, "cd", length is 5 and strnlen gives 2, so the result is "ab".
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, static_cast<size_t>(length))));
}

QString plistString(plist_t dict, const char *key)
{
    return nodeString(plistEntry(dict, key));
}

quint64 plistUInt(plist_t dict, const char *key)
{
    plist_t node = plistEntry(dict, key);
    // A stored 0 and a missing entry look the same to the caller; use plistEntry where the
    // difference matters.
    if (!hasType(node, kUInt))
        return 0;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
}

bool plistFlag(plist_t dict, const char *key)
{
    plist_t node = plistEntry(dict, key);
    if (hasType(node, kBoolean)) {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    if (hasType(node, kUInt)) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return value != 0;
    }
    return false;
}

qint32 plistDate(plist_t dict, const char *key)
{
    plist_t node = plistEntry(dict, key);
    if (!hasType(node, kDate))
        return 0;
    int32_t seconds = 0;
    int32_t micros = 0;
    // The fraction of a second is dropped. Dates before 2001 come out negative, and 0 also stands
    // for a missing date.
    plist_get_date_val(node, &seconds, &micros);
    return seconds;
}

QByteArray plistData(plist_t dict, const char *key)
{
    plist_t node = plistEntry(dict, key);
    if (!hasType(node, kData))
        return QByteArray();
    char *bytes = nullptr;
    uint64_t length = 0;
    // This getter allocates a copy for the caller, unlike the string pointer in nodeString, so it
    // is freed below on both paths, including when the data is too long to return.
    plist_get_data_val(node, &bytes, &length);
    QByteArray result;
    if (bytes && length <= static_cast<uint64_t>(INT32_MAX))
        result = QByteArray(bytes, static_cast<int>(length));
    std::free(bytes);
    return result;
}

quint64 plistUid(plist_t dict, const char *key)
{
    plist_t node = plistEntry(dict, key);
    if (!hasType(node, kUid))
        return 0;
    uint64_t value = 0;
    plist_get_uid_val(node, &value);
    return value;
}

void forEachDictItem(plist_t dict, DictItemFn fn, void *userData)
{
    if (!hasType(dict, kDict))
        return;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (!iter)
        return;
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!key)
            break;
        // The key string is a temporary that ends with this call, so fn must copy it to keep it;
        // value stays owned by dict.
        fn(QString::fromUtf8(key), value, userData);
        std::free(key);
    }
    std::free(iter);
}

void setPlistData(plist_t dict, const char *key, const QByteArray &bytes)
{
    if (!hasType(dict, kDict))
        return;
    // The dictionary takes over the new node, which holds its own copy of bytes, and an earlier
    // value under key is freed, so nodes borrowed from it become invalid.
    plist_dict_set_item(dict, key,
                        plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
}
