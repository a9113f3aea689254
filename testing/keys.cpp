// SPDX-License-Identifier: Apache-2.0
// Test key material made with OpenSSL directly (PBKDF2, RFC 3394 wrap, X25519, AES-CBC), so that
// fixtures check the library instead of mirroring it.
#include "keys.h"

#include "backupwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>

#include <openssl/evp.h>

namespace vtest {

namespace {

// Builds key bags, wrapped file keys and encrypted contents for fixtures on top of OpenSSL's EVP
// calls. buildKeybag comes first: it derives the passcode key from the password and wraps the
// class keys under it. wrapFileKey then wraps a file key for one of those classes, and fileKeyBlob
// puts the class number in front. The legacy functions need no key bag: they put one backup key
// under the password and each file key under the backup key. Failed checks go through require to
// fail, which prints the step and aborts, so callers get no error value to test.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "test keys: %s failed\n", what);
    std::abort();
}

void require(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char *u8(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}
unsigned char *u8(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

const EVP_CIPHER *cbcFor(int keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: fail("AES key length");
    }
}

QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations, int length,
                  const EVP_MD *md)
{
    QByteArray out(length, '\0');
    require(PKCS5_PBKDF2_HMAC(password.constData(), password.size(), u8(salt), salt.size(),
                              iterations, md, length, u8(out))
                == 1,
            "PBKDF2");
    return out;
}

QByteArray digest(const QByteArray &data, const EVP_MD *md)
{
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    require(EVP_Digest(data.constData(), static_cast<size_t>(data.size()), u8(out), &length, md,
                       nullptr)
                == 1,
            "digest");
    out.truncate(static_cast<int>(length));
    return out;
}

CipherCtx cbcEncryptor(const QByteArray &key, const QByteArray &iv, bool pad)
{
    // An empty iv stands for 16 zero bytes; any length other than 16 aborts, since OpenSSL would
    // read 16 bytes from the pointer whatever the array holds.
    const QByteArray chain = iv.isEmpty() ? QByteArray(16, '\0') : iv;
    require(chain.size() == 16, "IV length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    require(ctx && EVP_EncryptInit_ex(ctx.get(), cbcFor(key.size()), nullptr, u8(key), u8(chain)) == 1
                && EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) == 1,
            "AES-CBC setup");
    return ctx;
}

// Encrypts everything from source's position to its end and appends it to target.
void encryptStream(QFile &source, QFile &target, const QByteArray &key, const QByteArray &iv)
{
    CipherCtx ctx = cbcEncryptor(key, iv, true);
    constexpr int chunk = 1 << 16;
    QByteArray in(chunk, '\0');
    // EVP_EncryptUpdate can also give out bytes held back from an earlier call, so the output
    // buffer has one AES block more than the input chunk.
    QByteArray out(chunk + 16, '\0');
    for (;;) {
        const qint64 n = source.read(in.data(), chunk);
        require(n >= 0, "reading the plain file");
        if (n == 0)
            break;
        int written = 0;
        require(EVP_EncryptUpdate(ctx.get(), u8(out), &written, u8(in), static_cast<int>(n)) == 1,
                "AES-CBC");
        require(target.write(out.constData(), written) == written, "writing the encrypted file");
    }
    // Padding adds at least one byte, so the final call writes a last block of 16 bytes; an empty
    // source still becomes 16 encrypted bytes.
    int written = 0;
    require(EVP_EncryptFinal_ex(ctx.get(), u8(out), &written) == 1, "AES-CBC final");
    require(target.write(out.constData(), written) == written, "writing the encrypted file");
}

// The source is opened first, so a missing source aborts before an existing target is truncated.
void openPair(QFile &source, QFile &target)
{
    QDir().mkpath(QFileInfo(target.fileName()).absolutePath());
    require(source.open(QIODevice::ReadOnly), "opening the plain file");
    require(target.open(QIODevice::WriteOnly | QIODevice::Truncate), "opening the encrypted file");
}

// Gives 68 bytes: 4 of marker, 16 of IV and 48 of encrypted key block. The file key and its 16
// random filler bytes are whole AES blocks, so they are encrypted without padding and the header
// length stays fixed.
QByteArray legacyHeader(const QByteArray &backupKey, const QByteArray &fileKey, const QByteArray &iv)
{
    require(fileKey.size() == 32 && iv.size() == 16, "legacy key or IV length");
    const QByteArray keyBlock = fileKey + randomBytes(16);
    return QByteArray::fromHex("00420100") + iv + aesCbcEncrypt(keyBlock, backupKey, iv, false);
}

} // namespace

QByteArray pbkdf2Sha1(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    return pbkdf2(password, salt, iterations, length, EVP_sha1());
}

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    return pbkdf2(password, salt, iterations, length, EVP_sha256());
}

QByteArray sha1(const QByteArray &data)
{
    return digest(data, EVP_sha1());
}

QByteArray sha256(const QByteArray &data)
{
    return digest(data, EVP_sha256());
}

QByteArray aesWrap(const QByteArray &key, const QByteArray &kek)
{
    const EVP_CIPHER *cipher = kek.size() == 16 ? EVP_aes_128_wrap()
        : kek.size() == 24                      ? EVP_aes_192_wrap()
        : kek.size() == 32                      ? EVP_aes_256_wrap()
                                                : nullptr;
    require(cipher != nullptr, "key wrap KEK length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    require(ctx != nullptr, "key wrap context");
    // OpenSSL refuses the wrap ciphers unless this flag is set on the context, so it has to come
    // before the init call.
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // RFC 3394 adds 8 bytes, so a 32-byte key comes out as 40; the buffer has slack and is
    // truncated to the real length below.
    QByteArray out(key.size() + 16, '\0');
    int length = 0;
    int finalLength = 0;
    require(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, u8(kek), nullptr) == 1
                && EVP_EncryptUpdate(ctx.get(), u8(out), &length, u8(key), key.size()) == 1
                && EVP_EncryptFinal_ex(ctx.get(), u8(out) + length, &finalLength) == 1,
            "key wrap");
    out.truncate(length + finalLength);
    return out;
}

QByteArray x25519PublicKey(const QByteArray &privateKey)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, u8(privateKey), static_cast<size_t>(privateKey.size())));
    QByteArray out(32, '\0');
    size_t length = 32;
    require(key && EVP_PKEY_get_raw_public_key(key.get(), u8(out), &length) == 1 && length == 32,
            "X25519 public key");
    return out;
}

// The same secret comes out when the roles are swapped, one side's private key with the other's
// public key, which is how a reader holding the class private key can undo wrapFileKeyCurve25519.
QByteArray x25519Shared(const QByteArray &privateKey, const QByteArray &peerPublicKey)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, u8(privateKey), static_cast<size_t>(privateKey.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, u8(peerPublicKey), static_cast<size_t>(peerPublicKey.size())));
    require(key && peer, "X25519 keys");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    QByteArray out(32, '\0');
    size_t length = 32;
    require(ctx && EVP_PKEY_derive_init(ctx.get()) == 1
                && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1
                && EVP_PKEY_derive(ctx.get(), u8(out), &length) == 1 && length == 32,
            "X25519");
    return out;
}

// Reads four bytes from tag, so it must not be shorter. Each char() cast keeps the low byte of the
// shifted length, which counts the value alone: 40 bytes give 00 00 00 28.
QByteArray tagEntry(const char *tag, const QByteArray &value)
{
    QByteArray entry(tag, 4);
    const quint32 n = static_cast<quint32>(value.size());
    entry.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return entry + value;
}

QByteArray tagInt(const char *tag, quint32 value)
{
    QByteArray bytes;
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
    return tagEntry(tag, bytes);
}

// Returns the first match when a class occurs twice. The reference points into classKeys, so it
// holds only while this BuiltKeybag lives and its vector is unchanged.
const ClassKeySpec &BuiltKeybag::classKey(quint32 protectionClass) const
{
    for (const ClassKeySpec &entry : classKeys) {
        if (entry.protectionClass == protectionClass)
            return entry;
    }
    fail("looking up a class key");
}

BuiltKeybag buildKeybag(const KeybagSpec &params)
{
    BuiltKeybag built;
    const QByteArray salt = params.salt.isEmpty() ? randomBytes(20) : params.salt;
    QByteArray blob = tagInt("VERS", params.version) + tagInt("TYPE", params.type)
        + tagEntry("UUID", randomBytes(16)) + tagEntry("HMCK", randomBytes(40))
        + tagInt("WRAP", params.wrap) + tagEntry("SALT", salt) + tagInt("ITER", params.iterations);
    QByteArray input = params.password.toUtf8();
    // With dpIterations set the password goes through two derivations: PBKDF2-SHA256 over dpSalt
    // first, whose 32 bytes then replace the password as input to the PBKDF2-SHA1 below.
    if (params.dpIterations != 0) {
        const QByteArray dpSalt = params.dpSalt.isEmpty() ? randomBytes(20) : params.dpSalt;
        blob += tagInt("DPWT", 1) + tagInt("DPIC", params.dpIterations) + tagEntry("DPSL", dpSalt);
        input = pbkdf2Sha256(input, dpSalt, static_cast<int>(params.dpIterations));
    }
    built.passcodeKey = pbkdf2Sha1(input, salt, static_cast<int>(params.iterations));

    built.classKeys = params.classKeys;
    // Fills the blanks in place, in order of dependence: the key first, because the public key and
    // the wrapped key are computed from it. Values the caller set are kept as they are, even when
    // they do not match each other.
    for (ClassKeySpec &entry : built.classKeys) {
        if (entry.key.isEmpty())
            entry.key = randomBytes(32);
        if (entry.keyType == 1 && entry.publicKey.isEmpty())
            entry.publicKey = x25519PublicKey(entry.key);
        if (entry.uuid.isEmpty())
            entry.uuid = randomBytes(16);
        // Tests one bit of wrap: 2 or 3 wraps under the passcode key, 0 or 1 stores the key as it
        // is.
        if (entry.wrappedKey.isEmpty())
            entry.wrappedKey = (entry.wrap & 2) ? aesWrap(entry.key, built.passcodeKey) : entry.key;
    }
    // A copy is sorted, so built.classKeys keeps the caller's order; the stable sort does the same
    // for entries of equal class.
    QVector<ClassKeySpec> order = built.classKeys;
    std::stable_sort(order.begin(), order.end(), [&params](const ClassKeySpec &a, const ClassKeySpec &b) {
        return params.descending ? a.protectionClass > b.protectionClass : a.protectionClass < b.protectionClass;
    });
    for (const ClassKeySpec &entry : order) {
        blob += tagEntry("UUID", entry.uuid) + tagInt("CLAS", entry.protectionClass)
            + tagInt("WRAP", entry.wrap) + tagEntry("WPKY", entry.wrappedKey)
            + tagInt("KTYP", entry.keyType);
        if (!entry.publicKey.isEmpty())
            blob += tagEntry("PBKY", entry.publicKey);
    }
    built.blob = blob;
    return built;
}

QByteArray wrapFileKey(const QByteArray &fileKey, const ClassKeySpec &classKey)
{
    if (classKey.keyType == 1)
        return wrapFileKeyCurve25519(fileKey, classKey.publicKey);
    return aesWrap(fileKey, classKey.key);
}

// The ephemeral key pair is made for this one file key unless the caller supplies it. Its public
// half leads the result, as the unwrapping side needs it for both the shared secret and the hash:
// 32 bytes plus 40 of wrapped key make 72 for a 32-byte file key.
QByteArray wrapFileKeyCurve25519(const QByteArray &fileKey, const QByteArray &classPublicKey,
                                 const QByteArray &ephemeralPrivateKey)
{
    const QByteArray ephemeral = ephemeralPrivateKey.isEmpty() ? randomBytes(32) : ephemeralPrivateKey;
    const QByteArray ephemeralPublic = x25519PublicKey(ephemeral);
    const QByteArray shared = x25519Shared(ephemeral, classPublicKey);
    const QByteArray kek = sha256(QByteArray::fromHex("00000001") + shared + ephemeralPublic + classPublicKey);
    return ephemeralPublic + aesWrap(fileKey, kek);
}

// Little-endian, unlike the tagged entries of the key bag: class 4 becomes 04 00 00 00.
QByteArray fileKeyBlob(quint32 protectionClass, const QByteArray &wrappedKey)
{
    QByteArray blob;
    blob.append(char(protectionClass)).append(char(protectionClass >> 8));
    blob.append(char(protectionClass >> 16)).append(char(protectionClass >> 24));
    return blob + wrappedKey;
}

QByteArray aesCbcEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv, bool pad)
{
    CipherCtx ctx = cbcEncryptor(key, iv, pad);
    QByteArray out(plain.size() + 16, '\0');
    int length = 0;
    int finalLength = 0;
    require(EVP_EncryptUpdate(ctx.get(), u8(out), &length, u8(plain), plain.size()) == 1
                && EVP_EncryptFinal_ex(ctx.get(), u8(out) + length, &finalLength) == 1,
            "AES-CBC (without padding the input must be whole blocks)");
    out.truncate(length + finalLength);
    return out;
}

void encryptFile(const QString &source, const QString &target, const QByteArray &key)
{
    QFile in(source);
    QFile out(target);
    openPair(in, out);
    encryptStream(in, out, key, QByteArray());
    // Closing in the destructor would drop a late write error, so buffered data is pushed out and
    // checked here.
    require(out.flush(), "writing the encrypted file");
}

QByteArray legacyAuthData(const QString &password, const QByteArray &backupKey, const QByteArray &salt,
                          const QByteArray &iv)
{
    require(backupKey.size() == 32, "backup key length");
    const QByteArray s = salt.isEmpty() ? randomBytes(8) : salt;
    const QByteArray v = iv.isEmpty() ? randomBytes(16) : iv;
    require(s.size() == 8 && v.size() == 16, "AuthData salt or IV length");
    const QByteArray key = pbkdf2Sha1(password.toUtf8(), s, 2000);
    // 32 + 20 + 12 bytes make 64, four whole AES blocks, so no padding is needed. The SHA-1 lets a
    // reader tell a right password from a wrong one after decryption.
    const QByteArray plain = backupKey + sha1(backupKey) + randomBytes(12);
    return s + v + aesCbcEncrypt(plain, key, v, false);
}

QByteArray legacyEncrypt(const QByteArray &plain, const QByteArray &backupKey, const QByteArray &fileKey,
                         const QByteArray &iv)
{
    // Settled once here because the header stores the IV and the content has to be encrypted from
    // that same value.
    const QByteArray v = iv.isEmpty() ? randomBytes(16) : iv;
    return legacyHeader(backupKey, fileKey, v) + aesCbcEncrypt(plain, fileKey, v, true);
}

void legacyEncryptFile(const QString &source, const QString &target, const QByteArray &backupKey,
                       const QByteArray &fileKey, const QByteArray &iv)
{
    const QByteArray v = iv.isEmpty() ? randomBytes(16) : iv;
    QFile in(source);
    QFile out(target);
    openPair(in, out);
    // The header must be written before the stream, which goes on from target's current position.
    // The content is read in chunks, so unlike in legacyEncrypt it is not held in memory as a
    // whole.
    const QByteArray header = legacyHeader(backupKey, fileKey, v);
    require(out.write(header) == header.size(), "writing the encrypted file");
    encryptStream(in, out, fileKey, v);
    require(out.flush(), "writing the encrypted file");
}

} // namespace vtest
