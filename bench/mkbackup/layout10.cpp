// SPDX-License-Identifier: Apache-2.0
// The oldest layout: a ".mdinfo" with encrypted metadata and a ".mddata" with the 68-byte header
// and the streamed content per file, and the "Data" list of "Manifest.plist" with "AuthData".
// Folders and links have no pair of files in this layout, so every planned record is a file.
#include "content.h"
#include "layouts.h"

#include "backupwriter.h"
#include "keys.h"
#include "legacywriter.h"

namespace mkbackup {

void writeLayout10(const Target &target, const QVector<PlannedRecord> &plan)
{
    vtest::BackupWriter writer(target.folder);
    const QByteArray backupKey = vtest::randomBytes(32);
    vtest::Plist files = vtest::Plist::dict();
    quint64 index = 0;
    for (const PlannedRecord &planned : plan) {
        ++index;
        const QString stem = vtest::legacyStem(planned.domain, planned.path);
        vtest::Plist meta = vtest::Plist::dict();
        meta.set("Domain", planned.domain)
            .set("Path", planned.path)
            .setBool("Greylist", false)
            .set("Version", "4.0");
        vtest::Plist mdinfo = vtest::Plist::dict();
        mdinfo.setData("Metadata", vtest::legacyEncrypt(meta.toBinary(), backupKey, vtest::randomBytes(32)))
            .set("StorageVersion", "1.0")
            .set("Version", "3.0")
            .set("AuthVersion", "1.0")
            .setBool("IsEncrypted", true);
        writer.writeFile(stem + QStringLiteral(".mdinfo"), mdinfo.toBinary());

        const QByteArray fileKey = vtest::randomBytes(32);
        const QByteArray iv = vtest::randomBytes(16);
        // The header alone: what the writer puts in front of any content under this IV.
        const QByteArray header = vtest::legacyEncrypt(QByteArray(), backupKey, fileKey, iv).left(68);
        const QByteArray hash = writeEncryptedContent(writer.path(stem + QStringLiteral(".mddata")), header,
                                                      planned.size, target.seed + index, fileKey, iv);
        // Both files of the pair are stored files that a decryption reads and writes.
        listStored(target, stem + QStringLiteral(".mdinfo"));
        listStored(target, stem + QStringLiteral(".mddata"));
        vtest::Plist entry = vtest::Plist::dict();
        entry.setData("DataHash", hash)
            .set("Domain", planned.domain)
            .setUInt("FileLength", static_cast<quint64>(planned.size))
            .setUInt("Group ID", 501)
            .setUInt("Mode", 0100644)
            .setDate("ModificationTime", 284000000 + static_cast<qint32>(index % 100000))
            .setUInt("User ID", 501);
        files.set(stem.toUtf8().constData(), std::move(entry));
    }

    vtest::Plist data = vtest::Plist::dict();
    data.set("DeviceId", "0123456789abcdef0123456789abcdef01234567")
        .set("Files", std::move(files))
        .set("Version", "6.2");
    const QByteArray dataBytes = data.toBinary();
    vtest::Plist manifest = vtest::Plist::dict();
    manifest.set("AuthVersion", "2.0")
        .setData("AuthSignature", vtest::sha1(dataBytes))
        .setBool("IsEncrypted", true)
        .setData("Data", dataBytes)
        .setData("AuthData", vtest::legacyAuthData(target.password, backupKey));
    writer.writeManifest(manifest, false);
    writer.writeStatus(QString());
    writer.writeInfo(vtest::DeviceInfo());
}

} // namespace mkbackup
