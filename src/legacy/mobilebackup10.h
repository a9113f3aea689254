// SPDX-License-Identifier: Apache-2.0
// The backup variant of the per-file metadata layout: one ".mdinfo" and ".mddata" pair per file,
// indexed by a folder scan and completed by the "Data" value of "Manifest.plist".
#ifndef VELDRANE_MOBILEBACKUP10_H
#define VELDRANE_MOBILEBACKUP10_H

#include "backup/layoutbackup.h"
#include "legacy/mbfile10.h"

#include <plist/plist.h>

class MobileBackup10 : public LayoutBackup<MBFile10> {
public:
    MobileBackup10() { recordTimes = RecordTimes::PlistDate; }
    ~MobileBackup10() override;

    // Opens "AuthData" with the password; the backup key it yields replaces the stored one, also
    // when it is empty (wrong password).
    bool unlock(const QString &password) override;
    // Every record is handled, also those of size 0; the output folder is made when missing.
    bool decryptTo(const QString &folder, DecryptProgress *progress) override;
    // The stored ".mddata" of the record whose fileID is name, under the stem the scan found it
    // by; name followed by ".mddata" when no record has that fileID.
    QString storedFilePath(const QString &name) const override;
    // The pair's names as stored, content first, of the record whose fileID is name; name with
    // the usual suffixes when no record has that fileID.
    QStringList pairNames(const QString &name) const;
    bool loadFileList() override;
    QString formatName() const override;
    QByteArray derivedKey() const override;
    bool unlockWithKey(const QByteArray &key) override;

    // Fills domain (when empty), relativePath and size (when 0) from a plain metadata property
    // list. False when metaBytes is empty or not a property list.
    bool parseMetadata(MBFile10 &record, const QByteArray &metaBytes);
    // Applies "DeviceId" and the "Files" entries of the "Data" value of "Manifest.plist". False
    // when that value is missing or not a property list.
    bool applyManifestData();
    // Sets domain, lastModified, size and mode of the record whose fileID is entryName (any
    // letter case); an entry without a record is ignored.
    void applyFilesEntry(const QString &entryName, plist_t entry);

protected:
    RecordResult decryptFileTo(MBFile10 &record, const QDir &out, QString &outPath, RecordContext &context) override;
    RecordResult writeContent(MBFile10 &record, const TargetFile &target, RecordContext &context) override;
    RecordContext *makeRecordContext() const override;
    // A record's size may be only its stored file's (encrypted, with header and pad).
    bool recordSizeIsClaimed(const MBFile10 &) const override { return false; }
    bool readStoredData(MBFile10 &record, qint64 maxSize, QByteArray &out) override;

private:
    // Makes the "Metadata" inside mdinfo plain and the whole list binary; completes the record.
    bool decryptMetadata(QByteArray &mdinfo, MBFile10 &record, const QString &mdinfoName, AesCbcDecryptor &cipher);
    QString dataPath(const MBFile10 &record) const;
    // Gives every encrypted record its domain and path from its decrypted metadata.
    void learnNames();

    QString dataSuffix;
    QByteArray backupKey;
    // The PBKDF2 output that opened "AuthData", for derivedKey().
    QByteArray authKey;
};

#endif
