// SPDX-License-Identifier: Apache-2.0
// Wiping of key material held in Qt byte strings.
#ifndef VELDRANE_SECURE_H
#define VELDRANE_SECURE_H

#include <QByteArray>
#include <openssl/crypto.h>

// Overwrites the bytes of key with zeros and leaves it empty. Safe on shared data: a detached
// copy is wiped only when key owns its buffer alone.
inline void wipeKey(QByteArray &key)
{
    if (!key.isEmpty() && !key.isDetached()) {
        key.clear();
        return;
    }
    if (!key.isEmpty())
        OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    key.clear();
}

#endif
