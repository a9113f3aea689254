// SPDX-License-Identifier: Apache-2.0
// The decryption step of a copy: each piece goes through one AES-CBC chain on its way to the
// output, and the pad is judged and trimmed at the end (on the last piece, or when the copy ends).
#ifndef VELDRANE_CBCFILTER_H
#define VELDRANE_CBCFILTER_H

#include "backup/fileutil.h"
#include "crypto/aes.h"

#include <openssl/crypto.h>

// Decrypts the pieces in place as one chain with decryptor (set up by its owner) and remembers
// what the pad test needs.
class CbcDecryptFilter : public CopyFilter {
public:
    explicit CbcDecryptFilter(AesCbcDecryptor &cipher) : decryptor(cipher) {}
    qint64 filter(char *bytes, qint64 n, bool lastPiece) override
    {
        if (!decryptor.update(reinterpret_cast<unsigned char *>(bytes), n)) {
            failed = true;
            return -1;
        }
        total += n;
        last = static_cast<signed char>(bytes[n - 1]);
        // The pad of a last piece is never written, which spares cutting it off afterwards.
        if (lastPiece && padValid()) {
            trimmed = true;
            return n - pad();
        }
        return n;
    }
    qint64 finished(char *buffer, qint64 size, qint64 written) override
    {
        OPENSSL_cleanse(buffer, static_cast<size_t>(size));
        return padValid() && !trimmed ? written - pad() : written;
    }
    int pad() const { return last; }
    // The rule of the in-place decryption: whole blocks and a last byte of 0 to 16, or nothing.
    bool padValid() const { return total == 0 || (total % 16 == 0 && last >= 0 && last <= 16); }

    AesCbcDecryptor &decryptor;
    qint64 total = 0;
    signed char last = 0;
    bool failed = false;
    bool trimmed = false;
};

#endif
