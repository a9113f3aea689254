// SPDX-License-Identifier: Apache-2.0
// Building an iOS 3 backup folder: per-file ".mdinfo" lists with their metadata (encrypted in the
// legacy content format when asked), the content files, and the manifest that lists them all.
#include "legacywriter.h"

#include <QCryptographicHash>

namespace vtest {

namespace {

// Writes an iOS 3 backup one file at a time and then the manifest over all of them. Each
// LegacyFile becomes a ".mdinfo" and ".mddata" pair, encrypted on demand under file keys that the
// one backup key protects, and can add its entry to filesDict along the way. The manifest has to
// come after the loop, since its "Data" holds the finished "Files" dictionary and its
// "AuthSignature" hashes those bytes. What was written is also collected in LegacyWritten for the
// caller.
QByteArray plainMetadata(const LegacyFile &file)
{
    Plist meta = Plist::dict();
    meta.set("Domain", file.domain).set("Path", file.path).setBool("Greylist", false).set("Version", "4.0");
    return meta.toBinary();
}

} // namespace

// Decomposing first makes composed and decomposed spellings of a path hash alike: é counts as e
// plus a combining accent.
QString legacyStem(const QString &domain, const QString &path)
{
    const QByteArray name =
        (domain + QLatin1Char('-') + path).normalized(QString::NormalizationForm_D).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex());
}

QByteArray legacyEncryptUnpadded(const QByteArray &plainBlocks, const QByteArray &backupKey,
                                 const QByteArray &fileKey, const QByteArray &iv)
{
    // The IV is settled before both calls so that header and content share it. Encrypting empty
    // content gives 84 bytes, the last 16 of them padding; left(68) keeps the 4 + 16 + 48 bytes of
    // the header.
    const QByteArray v = iv.isEmpty() ? randomBytes(16) : iv;
    // The header alone is what legacyEncrypt puts in front of any content under the same IV.
    const QByteArray header = legacyEncrypt(QByteArray(), backupKey, fileKey, v).left(68);
    return header + aesCbcEncrypt(plainBlocks, fileKey, v, false);
}

LegacyWritten writeLegacyBackup(const QString &folder, const LegacyOptions &opts)
{
    BackupWriter writer(folder);
    LegacyWritten written;
    written.backupKey = opts.backupKey.isEmpty() ? randomBytes(32) : opts.backupKey;

    Plist filesDict = Plist::dict();
    for (const LegacyFile &file : opts.files) {
        LegacyWritten::File out;
        out.encrypted = file.encrypted < 0 ? opts.encrypted : file.encrypted == 1;
        QString stem = file.stem.isEmpty() ? legacyStem(file.domain, file.path) : file.stem;
        if (file.upperCaseStem)
            stem = stem.toUpper();
        out.stem = stem;
        // Cut at the first dot and lower-cased, so a stem ABC.1 gives abc while the file names
        // keep the stem as it is.
        out.fileID = stem.section(QLatin1Char('.'), 0, 0).toLower();
        out.plainMetadata = plainMetadata(file);

        const QByteArray metadata = out.encrypted
                                        ? legacyEncrypt(out.plainMetadata, written.backupKey, randomBytes(32))
                                        : out.plainMetadata;
        Plist mdinfo = Plist::dict();
        mdinfo.setData("Metadata", metadata)
            .set("StorageVersion", "1.0")
            .set("Version", "3.0")
            .set("AuthVersion", "1.0")
            .setBool("IsEncrypted", out.encrypted);
        out.mdinfo = file.xmlMdinfo ? mdinfo.toXml() : mdinfo.toBinary();
        out.mddata =
            out.encrypted ? legacyEncrypt(file.content, written.backupKey, randomBytes(32)) : file.content;
        writer.writeFile(stem + QStringLiteral(".mdinfo"), out.mdinfo);
        writer.writeFile(stem + QStringLiteral(".mddata"), out.mddata);

        // Without inFiles the pair is on disk but the manifest does not list it.
        if (file.inFiles) {
            Plist entry = Plist::dict();
            entry.setData("DataHash", QCryptographicHash::hash(file.content, QCryptographicHash::Sha1))
                .set("Domain", file.domain)
                .setUInt("Group ID", 501)
                .setUInt("Mode", file.mode)
                .setDate("ModificationTime", file.modified)
                .setUInt("User ID", 501);
            if (file.withFileLength)
                entry.setUInt("FileLength", static_cast<quint64>(file.content.size()));
            const QString key = file.upperCaseFilesKey ? out.fileID.toUpper() : out.fileID;
            filesDict.set(key.toUtf8().constData(), std::move(entry));
        }
        written.files.append(out);
    }

    Plist data = Plist::dict();
    data.set("DeviceId", opts.deviceId).set("Files", std::move(filesDict)).set("Version", "6.2");
    // Serialized once, so that the signature covers exactly the bytes stored under "Data".
    const QByteArray dataBytes = data.toBinary();

    Plist manifest = Plist::dict();
    manifest.set("AuthVersion", "2.0")
        .setData("AuthSignature", QCryptographicHash::hash(dataBytes, QCryptographicHash::Sha1))
        .setBool("IsEncrypted", opts.encrypted)
        .setData("Data", dataBytes);
    // Follows the backup's flag alone: a file encrypted on its own in a plain backup brings no
    // "AuthData", and a test takes the key from written.backupKey.
    if (opts.encrypted) {
        written.authData = legacyAuthData(opts.password, written.backupKey);
        manifest.setData("AuthData", written.authData);
    }
    writer.writeManifest(manifest, false);
    writer.writeStatus(QString());
    if (opts.writeInfo)
        writer.writeInfo(opts.device);
    return written;
}

} // namespace vtest
