// SPDX-License-Identifier: Apache-2.0
// The bounded read of a stored file and its decryption in memory: the size is judged from the
// open file before a byte is read, and a failed decryption leaves no plain bytes in the buffer.
#include "crypto/readdecrypt.h"

#include "backup/fileutil.h"
#include "crypto/aes.h"
#include "crypto/keybag.h"
#include "crypto/secure.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>

namespace {

qint32 blobClass(const QByteArray &keyBlob)
{
    const auto *b = reinterpret_cast<const unsigned char *>(keyBlob.constData());
    return static_cast<qint32>(quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) |
                               (quint32(b[3]) << 24));
}

} // namespace

void wipePlain(QByteArray &data)
{
    if (!data.isEmpty())
        OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size()));
    data.clear();
}

StoredRead readStoredBounded(const SourceFile &source, qint64 maxBytes, QByteArray &out)
{
    out.clear();
    if (!QFileInfo::exists(source.path) && !QFileInfo(source.path).isSymLink())
        return StoredRead::Missing;
    QFile file;
    qint64 size = 0;
    if (!openSourceFile(file, source, &size))
        return StoredRead::ReadFailed;
    const qint64 limit = qMin(maxBytes, kMaxInMemoryRead);
    if (size > limit)
        return StoredRead::TooLarge;
    out.resize(static_cast<int>(size));
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(out.data() + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    // A file that changed its size while it was read is not trusted either way.
    char extra;
    if (done != size || file.read(&extra, 1) != 0) {
        out.clear();
        return StoredRead::ReadFailed;
    }
    return StoredRead::Done;
}

bool decryptInMemory(QByteArray &data, const Keybag *keybag, const QByteArray &keyBlob, bool &noKey)
{
    noKey = false;
    QByteArray fileKey;
    if (keybag && keyBlob.size() >= 4)
        fileKey = keybag->unwrapFileKey(blobClass(keyBlob), keyBlob.mid(4));
    if (fileKey.isEmpty()) {
        noKey = true;
        wipePlain(data);
        return false;
    }
    if (data.isEmpty()) {
        wipeKey(fileKey);
        return true;
    }
    AesCbcDecryptor decryptor;
    bool ok = data.size() % 16 == 0 && decryptor.init(fileKey, nullptr) &&
              decryptor.update(reinterpret_cast<unsigned char *>(data.data()), data.size());
    wipeKey(fileKey);
    const int pad = ok ? static_cast<signed char>(data.at(data.size() - 1)) : -1;
    if (!ok || pad < 0 || pad > 16) {
        wipePlain(data);
        return false;
    }
    OPENSSL_cleanse(data.data() + data.size() - pad, static_cast<size_t>(pad));
    data.resize(data.size() - pad);
    return true;
}
