// SPDX-License-Identifier: Apache-2.0
// Reading the NSKeyedArchiver form of a file's metadata: the archive's top level names the root
// object in "$objects", whose entries hold the values directly or as UIDs of further objects.
#include "manifestdb/filemeta.h"

#include "backup/plist.h"

#include <cstdint>
#include <cstring>

namespace {

bool isType(plist_t node, plist_type type)
{
    return node && plist_get_node_type(node) == type;
}

// The object that a UID selects; null for UID 0 (no value), an index out of range or a table
// that is not an array. Only the low 32 bits of the UID count.
plist_t archivedObject(plist_t objects, plist_t object, const char *key)
{
    const auto uid = static_cast<quint32>(plistUid(object, key));
    if (uid == 0 || !isType(objects, PLIST_ARRAY) || uid >= plist_array_get_size(objects))
        return nullptr;
    return plist_array_get_item(objects, uid);
}

// Read from libplist's own buffer: plist_get_data_val would copy the bytes into a block of its
// own first.
QByteArray nodeData(plist_t node)
{
    if (!isType(node, PLIST_DATA))
        return QByteArray();
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(node, &length);
    if (length > static_cast<uint64_t>(INT32_MAX) || (!bytes && length != 0))
        return QByteArray();
    // An empty item gives an empty array that is not null, as the copied form did.
    return length == 0 ? QByteArray("", 0) : QByteArray(bytes, static_cast<int>(length));
}

// True when "$archiver" reads as "NSKeyedArchiver". Every archive names it, so the exact bytes
// are tested in libplist's buffer first; anything else takes the conversion that nodeString does.
bool isKeyedArchive(plist_t root)
{
    static const char kArchiver[] = "NSKeyedArchiver";
    plist_t node = plistEntry(root, "$archiver");
    uint64_t length = 0;
    const char *text = isType(node, PLIST_STRING) ? plist_get_string_ptr(node, &length) : nullptr;
    if (text && length == sizeof(kArchiver) - 1 && std::memcmp(text, kArchiver, sizeof(kArchiver) - 1) == 0)
        return true;
    return nodeString(node) == QLatin1String(kArchiver);
}

} // namespace

QString archivedString(plist_t objects, plist_t object, const char *key)
{
    return nodeString(archivedObject(objects, object, key));
}

QByteArray archivedData(plist_t objects, plist_t object, const char *key)
{
    plist_t candidate = archivedObject(objects, object, key);
    // Archives normally hold the key as an NSMutableData object; some writers store the plain
    // data item, which carries the same blob.
    if (isType(candidate, PLIST_DATA))
        return nodeData(candidate);
    return plistData(candidate, "NS.data");
}

bool parseFileMeta(MBFile30 &record, const QByteArray &blob, Logger *logger)
{
    PlistPtr root = parsePlist(blob);
    if (!root) {
        logger->log("Fail to parse file meta: %s", blob.left(16).toHex().constData());
        return false;
    }
    if (!isKeyedArchive(root.get())) {
        const QString archiver = plistString(root.get(), "$archiver");
        const quint64 version = plistUInt(root.get(), "$version");
        logger->log("Meta format invalid: %s %d", archiver.toUtf8().constData(),
                    static_cast<int>(static_cast<quint32>(version)));
        return false;
    }
    plist_t top = plistEntry(root.get(), "$top");
    if (!top) {
        logger->log("no top obj");
        return false;
    }
    plist_t objects = plistEntry(root.get(), "$objects");
    if (!objects) {
        logger->log("no obj table");
        return false;
    }
    const auto uid = static_cast<quint32>(plistUid(top, "root"));
    const quint32 count = isType(objects, PLIST_ARRAY) ? plist_array_get_size(objects) : 0;
    plist_t file = uid < count ? plist_array_get_item(objects, uid) : nullptr;
    if (!isType(file, PLIST_DICT)) {
        logger->log("invalid root obj: %d", static_cast<int>(uid));
        return false;
    }
    record.birth = static_cast<quint32>(plistUInt(file, "Birth"));
    record.lastModified = static_cast<quint32>(plistUInt(file, "LastModified"));
    record.lastStatusChange = static_cast<quint32>(plistUInt(file, "LastStatusChange"));
    record.mode = static_cast<quint16>(plistUInt(file, "Mode"));
    record.protectionClass = static_cast<qint8>(static_cast<quint8>(plistUInt(file, "ProtectionClass")));
    record.size = static_cast<qint64>(plistUInt(file, "Size"));
    record.relativePath = archivedString(objects, file, "RelativePath");
    record.target = archivedString(objects, file, "Target");
    record.encryptionKey = archivedData(objects, file, "EncryptionKey");
    return true;
}
