// SPDX-License-Identifier: Apache-2.0
// The encrypted content format of the per-file metadata layout (".mddata" files and encrypted
// "Metadata"): 00 42 01 00, IV, the file key under the backup key, then the content under it.
#ifndef VELDRANE_LEGACYCONTENT_H
#define VELDRANE_LEGACYCONTENT_H

#include "backup/fileutil.h"
#include "crypto/aes.h"
#include "crypto/cbcfilter.h"

#include <QByteArray>

class QIODevice;

// Size of the header in front of the ciphertext: magic, IV and the encrypted file key block.
constexpr int kLegacyHeaderSize = 68;

// device is open read-write and positioned at the header. Decrypts the file key with backupKey,
// then the content in place, so that the plain bytes start at offset 0; the caller then sets the
// size to the old size minus kLegacyHeaderSize minus padOut. False on a short or wrong header, a
// backup key that is not 32 bytes long, or a failed pad check. Logs nothing.
bool decryptLegacyContent(QIODevice *device, const QByteArray &backupKey, int &padOut);

// The same decryption of an item held whole in data, with cipher (reused from item to item): on
// success data holds the plain content alone; false, with data wiped and emptied, where
// decryptLegacyContent fails.
bool decryptLegacyInMemory(QByteArray &data, AesCbcDecryptor &cipher, const QByteArray &backupKey);

// The same decryption on the way of a copy (copyFile): the header is read first and opens the
// file key, the content's pieces go through the chain, and the pad of the last piece is never
// written; a copy through it ends with the bytes decryptLegacyContent and the cut would leave.
class LegacyContentFilter : public CbcDecryptFilter {
public:
    // cipher is reused from file to file; backupKey must outlive the filter.
    LegacyContentFilter(AesCbcDecryptor &cipher, const QByteArray &backupKey);
    qint64 headerSize() const override { return kLegacyHeaderSize; }
    bool header(const char *bytes, qint64 n) override;
    // False when the header, the key or the pad refused the content (a decryption failure,
    // not a failure of the copy).
    bool decrypted() const { return !failed && padValid(); }
    bool refused() const { return failed; }

private:
    const QByteArray &backupKey;
};

#endif
