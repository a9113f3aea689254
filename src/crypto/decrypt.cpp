// SPDX-License-Identifier: Apache-2.0
// In-place decryption of stored contents: the ciphertext is read in 8192-byte chunks from the
// device's position, decrypted as one CBC chain and written back from offset 0, then the pad is
// judged by the last plain byte.
#include "decrypt.h"

#include "aes.h"
#include "keybag.h"
#include "secure.h"
#include "veldrane.h"

#include <QFile>
#include <QIODevice>

#include <openssl/crypto.h>

namespace {

qint32 blobClass(const QByteArray &keyBlob)
{
    const auto *b = reinterpret_cast<const unsigned char *>(keyBlob.constData());
    return static_cast<qint32>(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16)
                               | (quint32(b[3]) << 24));
}

} // namespace

bool decryptStream(QIODevice *device, const QByteArray &key, const unsigned char *iv, int &padOut)
{
    if (!device)
        return false;
    AesCbcDecryptor decryptor;
    if (!decryptor.init(key, iv))
        return false;
    unsigned char chunk[kDecryptChunk];
    qint64 readPos = device->pos();
    qint64 writePos = 0;
    qint64 total = 0;
    signed char last = 0;
    bool ok = true;
    for (;;) {
        if (!device->seek(readPos)) {
            ok = false;
            break;
        }
        const qint64 n = device->read(reinterpret_cast<char *>(chunk), kDecryptChunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // Only the stream's last chunk can be shorter, so the chain never skips a partial block.
        if (!decryptor.update(chunk, n) || !device->seek(writePos)
            || device->write(reinterpret_cast<const char *>(chunk), n) != n) {
            ok = false;
            break;
        }
        last = static_cast<signed char>(chunk[n - 1]);
        readPos += n;
        writePos += n;
        total += n;
        if (n != kDecryptChunk)
            break;
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    if (!ok)
        return false;
    if (total == 0)
        return true;
    padOut = last;
    return total % 16 == 0 && padOut >= 0 && padOut <= 16;
}

bool decryptFileInPlace(const QString &path, const Keybag *keybag, const QByteArray &keyBlob,
                        Logger *logger, const QString &shown)
{
    const QByteArray name = (shown.isEmpty() ? path : shown).toUtf8();
    QByteArray fileKey;
    if (keybag && keyBlob.size() >= 4)
        fileKey = keybag->unwrapFileKey(blobClass(keyBlob), keyBlob.mid(4));
    if (fileKey.isEmpty()) {
        if (logger)
            logger->log("file %s has no key", name.constData());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        wipeKey(fileKey);
        if (logger)
            logger->log("file %s open fail", name.constData());
        return false;
    }
    int pad = 0;
    bool ok = decryptStream(&file, fileKey, nullptr, pad);
    wipeKey(fileKey);
    if (ok)
        ok = file.resize(file.size() - pad) && file.flush();
    if (ok) {
        file.close();
        ok = file.error() == QFileDevice::NoError;
    }
    if (!ok) {
        if (logger)
            logger->log("file %s decrypt fail", name.constData());
        return false;
    }
    return true;
}

bool decryptFileForRecord(const QString &path, const MBFile &record, const Keybag *keybag,
                          const QByteArray &keyBlob, Logger *logger, const QString &shown)
{
    // A blob too short to hold a class has no key either; decryptFileInPlace reports that.
    if (keyBlob.size() >= 4) {
        const int recordClass = record.protectionClass;
        const int keyClass = blobClass(keyBlob);
        if (recordClass != keyClass && logger)
            logger->log("protection clz not match %d - %d", recordClass, keyClass);
    }
    return decryptFileInPlace(path, keybag, keyBlob, logger, shown);
}
