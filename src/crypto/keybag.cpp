// SPDX-License-Identifier: Apache-2.0
// Reading of the key bag blob (tag, 32-bit big-endian length, value) into the key bag's fields
// and its class-key entries, and the lifetime of the class keys.
#include "keybag.h"

#include "aes.h"

#include "secure.h"

namespace {

quint32 bigEndian32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// Integer tags count only with a 4-byte value; any other length reads as 0.
int integerValue(const QByteArray &value)
{
    return value.size() == 4 ? static_cast<int>(bigEndian32(value.constData())) : 0;
}

bool isClassKeyTag(const QByteArray &tag)
{
    return tag == "CLAS" || tag == "WRAP" || tag == "WPKY" || tag == "KTYP" || tag == "PBKY";
}

} // namespace

ClassKey::ClassKey() = default;

ClassKey::~ClassKey()
{
    wipeKey(key);
    // A key stored without wrapping shares its bytes with wrappedKey.
    wipeKey(wrappedKey);
}

Keybag::~Keybag()
{
    clearClassKeys();
    wipeKey(deviceKey);
    wipeKey(passcodeKey);
}

void Keybag::clearClassKeys()
{
    qDeleteAll(classKeys);
    classKeys.clear();
}

bool Keybag::parse(const QByteArray &blob, const QByteArray &newDeviceKey)
{
    clearClassKeys();
    QByteArray identity;
    QByteArray ownWrap;
    ClassKey *current = nullptr;
    auto store = [this](ClassKey *entry) {
        auto it = classKeys.find(entry->protectionClass);
        if (it != classKeys.end()) {
            delete it.value();
            it.value() = entry;
        } else {
            classKeys.insert(entry->protectionClass, entry);
        }
    };

    const qint64 size = blob.size();
    qint64 pos = 0;
    // Lengths are compared against what is left, so a huge length can neither wrap nor rewind.
    while (size - pos >= 8) {
        const QByteArray tag = blob.mid(static_cast<int>(pos), 4);
        const quint32 length = bigEndian32(blob.constData() + pos + 4);
        if (qint64(length) > size - pos - 8)
            break;
        const QByteArray value = blob.mid(static_cast<int>(pos + 8), static_cast<int>(length));
        pos += 8 + qint64(length);
        const int number = integerValue(value);

        if (tag == "TYPE") {
            type = number & 0x3FFFFFFF;
        } else if (tag == "UUID" && identity.isEmpty()) {
            identity = value;
        } else if (tag == "WRAP" && ownWrap.isEmpty()) {
            ownWrap = value;
            wrap = number;
        } else if (tag == "UUID") {
            if (current)
                store(current);
            current = new ClassKey;
            current->uuid = value;
        } else if (isClassKeyTag(tag)) {
            if (!current)
                continue;
            if (tag == "CLAS")
                current->protectionClass = number & 0xF;
            else if (tag == "WRAP")
                current->wrap = number;
            else if (tag == "WPKY")
                current->wrappedKey = value;
            else if (tag == "KTYP")
                current->keyType = number;
            else
                current->publicKey = value;
        } else if (tag == "VERS") {
            version = number;
        } else if (tag == "ITER") {
            iterations = number;
        } else if (tag == "DPWT") {
            dpwt = number;
        } else if (tag == "DPIC") {
            dpIterations = number;
        } else if (tag == "HMCK") {
            hmck = value;
        } else if (tag == "SALT") {
            salt = value;
        } else if (tag == "DPSL") {
            dpSalt = value;
        }
    }
    if (current)
        store(current);
    uuid = identity;

    const QByteArray given = newDeviceKey;
    wipeKey(deviceKey);
    deviceKey = given;
    return !classKeys.isEmpty();
}
