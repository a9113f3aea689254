// SPDX-License-Identifier: Apache-2.0
// Encoding and decoding of saved keys; every copy of key bytes made here is wiped.
#include "crypto/savedkey.h"

#include "crypto/secure.h"

namespace {

// Packs the keys of a SavedKey into one flat byte string and reads them back, with the same checks
// on kind and lengths in both directions. Decoding touches its target only after the last check
// has passed, so refused bytes leave the caller's keys as they were.
constexpr int kTieSize = 32;
constexpr int kKeySize = 32;
constexpr int kMetaKeySize = 16;
constexpr int kHeaderSize = 5;
const char kMagic[] = {'V', 'D', 'K', 1};

} // namespace

SavedKey::~SavedKey()
{
    wipeKey(key);
    wipeKey(metaKey);
}

QByteArray encodeSavedKey(const SavedKey &saved)
{
    if (saved.tie.size() != kTieSize || saved.key.size() != kKeySize ||
        (!saved.metaKey.isEmpty() && saved.metaKey.size() != kMetaKeySize) ||
        (saved.kind != SavedKey::KeybagKey && saved.kind != SavedKey::AuthDataKey))
        return QByteArray();
    QByteArray bytes;
    // Room for the longest form, 86 bytes, is taken at once: an append that had to reallocate
    // would leave key bytes behind in freed memory.
    bytes.reserve(kHeaderSize + kTieSize + kKeySize + 1 + kMetaKeySize);
    bytes.append(kMagic, sizeof kMagic);
    bytes.append(static_cast<char>(saved.kind));
    bytes.append(saved.tie);
    bytes.append(saved.key);
    bytes.append(static_cast<char>(saved.metaKey.size()));
    bytes.append(saved.metaKey);
    return bytes;
}

bool decodeSavedKey(const QByteArray &bytes, SavedKey &saved)
{
    const int fixed = kHeaderSize + kTieSize + kKeySize + 1;
    if (bytes.size() < fixed || !bytes.startsWith(QByteArray(kMagic, sizeof kMagic)))
        return false;
    const quint8 kind = static_cast<quint8>(bytes.at(4));
    if (kind != SavedKey::KeybagKey && kind != SavedKey::AuthDataKey)
        return false;
    // The length byte ends the 70 fixed bytes (5 + 32 + 32 + 1), at offset 69. The total must then
    // be exactly 70 or 86, so trailing bytes are refused.
    const int metaSize = static_cast<quint8>(bytes.at(fixed - 1));
    if ((metaSize != 0 && metaSize != kMetaKeySize) || bytes.size() != fixed + metaSize)
        return false;
    saved.kind = kind;
    saved.tie = bytes.mid(kHeaderSize, kTieSize);
    // The old key is wiped first, since plain assignment would release its bytes without zeroing
    // them.
    wipeKey(saved.key);
    saved.key = QByteArray(bytes.constData() + kHeaderSize + kTieSize, kKeySize);
    wipeKey(saved.metaKey);
    if (metaSize)
        saved.metaKey = QByteArray(bytes.constData() + fixed, metaSize);
    return true;
}
