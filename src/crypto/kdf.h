// SPDX-License-Identifier: Apache-2.0
// PBKDF2-HMAC (RFC 8018) through Nettle, as the key bag unlock and the legacy password check use
// it: the one function behind which the key derivation sits.
#ifndef VELDRANE_KDF_H
#define VELDRANE_KDF_H

#include <QByteArray>

// out = PBKDF2-HMAC-SHA1 / -SHA256 of input with salt, length bytes long. A count of 0 or below
// derives as with 1 (one HMAC per output block). False, with out empty, for a length of 0 or
// below. The derived bytes are the caller's to wipe; an earlier content of out is wiped first.
bool pbkdf2Sha1(const QByteArray &input, const QByteArray &salt, int iterations, int length, QByteArray &out);
bool pbkdf2Sha256(const QByteArray &input, const QByteArray &salt, int iterations, int length, QByteArray &out);

#endif
