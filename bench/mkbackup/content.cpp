// SPDX-License-Identifier: Apache-2.0
// The streamed encryption of generated contents, through OpenSSL's EVP interface.
#include "content.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace mkbackup {

namespace {

// Upper limit for the plain bytes handled at once, which bounds both buffers whatever the file
// size. It is a multiple of 8, so fill() cuts a generator value short only at the end of the
// content.
constexpr qint64 kPiece = 1 << 20;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// xorshift64*: plain bytes that do not compress, cheap enough not to hide the cipher's cost.
void fill(unsigned char *out, qint64 length, quint64 &state)
{
    for (qint64 i = 0; i < length; i += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const quint64 v = state * 0x2545F4914F6CDD1DULL;
        std::memcpy(out + i, &v, static_cast<size_t>(qMin<qint64>(8, length - i)));
    }
}

} // namespace

void die(const char *what)
{
    // std::exit() does not unwind the stack, so locals of the callers are not destroyed and a
    // partly written file stays on disk.
    std::fprintf(stderr, "veldrane-mkbackup: %s\n", what);
    std::exit(1);
}

QByteArray writeEncryptedContent(const QString &path, const QByteArray &header, qint64 size, quint64 seed,
                                 const QByteArray &key, const QByteArray &iv)
{
    // OpenSSL takes bare pointers and reads 32 key bytes and 16 IV bytes without knowing the array
    // sizes, so the lengths are checked first.
    if (key.size() != 32 || (!iv.isEmpty() && iv.size() != 16))
        die("content key or IV of the wrong length");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        die("cannot create a stored file");
    // The header goes out unencrypted and is not part of the returned hash.
    if (!header.isEmpty() && out.write(header) != header.size())
        die("cannot write a stored file");
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    static const unsigned char zeros[16] = {};
    const auto *ivBytes = iv.isEmpty() ? zeros : reinterpret_cast<const unsigned char *>(iv.constData());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char *>(key.constData()), ivBytes) != 1)
        die("cipher set-up failed");
    // Sized for the file: most are a few KiB, and a zero-filled piece of 1 MiB each would cost
    // more than writing them.
    const qint64 pieceSize = qMin(kPiece, (size + 15) / 16 * 16 + 16);
    // For 5000 bytes the piece is 5024: rounded up to 5008, plus 16. The cipher buffer is larger
    // still, as an update can also release bytes held back from the previous call.
    std::vector<unsigned char> plain(static_cast<size_t>(pieceSize));
    std::vector<unsigned char> cipher(static_cast<size_t>(pieceSize + 32));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Adding 1 makes seed 0 start from 1; xorshift can never leave a state of 0.
    quint64 state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (qint64 done = 0; done < size;) {
        const qint64 n = qMin(pieceSize, size - done);
        fill(plain.data(), n, state);
        // Wraps the buffer without copying; the hash consumes it before the next fill() overwrites
        // it.
        hash.addData(QByteArray::fromRawData(reinterpret_cast<const char *>(plain.data()), static_cast<int>(n)));
        int produced = 0;
        if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &produced, plain.data(), static_cast<int>(n)) != 1)
            die("encryption failed");
        if (out.write(reinterpret_cast<const char *>(cipher.data()), produced) != produced)
            die("cannot write a stored file");
        done += n;
    }
    int produced = 0;
    // Writes the padding block, which is there even for full blocks: 5000 bytes become 5008, 4096
    // become 4112 and 0 become 16.
    if (EVP_EncryptFinal_ex(ctx.get(), cipher.data(), &produced) != 1)
        die("encryption failed");
    if (out.write(reinterpret_cast<const char *>(cipher.data()), produced) != produced || !out.flush())
        die("cannot write a stored file");
    out.close();
    // Checked after close(), as closing can itself report a write error.
    if (out.error() != QFileDevice::NoError)
        die("cannot write a stored file");
    return hash.result();
}

} // namespace mkbackup
