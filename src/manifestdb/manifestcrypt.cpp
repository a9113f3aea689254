// SPDX-License-Identifier: Apache-2.0
// Decryption of an encrypted "Manifest.db" with the key wrapped in "ManifestKey": into memory for
// the records, so that no plain copy ever exists as a file, and into the output for the closing
// copy of decryptTo. The private folder serves only a plain database with a pending log.
#include "manifestdb/mobilebackup30.h"

#include "backup/fileutil.h"
#include "backup/manifestplist.h"
#include "backup/plist.h"
#include "crypto/decryptcopy.h"
#include "crypto/keybag.h"
#include "manifestdb/memorydb.h"

#include <QFile>

QTemporaryDir *MobileBackup30::privateDir()
{
    if (tempDir)
        return tempDir.get();
    std::unique_ptr<QTemporaryDir> dir(new QTemporaryDir);
    if (!dir->isValid())
        return nullptr;
    // mkdtemp already gives owner-only access; it is set again in case the platform differs.
    if (!QFile::setPermissions(dir->path(),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return nullptr;
    tempDir = std::move(dir);
    return tempDir.get();
}

void MobileBackup30::dropPrivateDir()
{
    // QTemporaryDir removes the folder with everything in it, SQLite's side files included.
    tempDir.reset();
}

bool MobileBackup30::readManifestKey(QByteArray &key)
{
    PlistPtr root = readManifestPlist(backupDir, logger);
    if (!root)
        return false;
    key = plistData(root.get(), "ManifestKey");
    return true;
}

bool MobileBackup30::decryptManifestDb()
{
    QByteArray key;
    if (!readManifestKey(key)) {
        logger->log("no key for encrypted Manifest.db");
        return false;
    }
    MemoryDatabase plain;
    const QByteArray path = ownManifestDbPath().toUtf8();
    switch (plain.decrypt(ownManifestDbPath(), keybag.get(), key, threads())) {
    case MemoryDatabase::Result::Done:
        break;
    case MemoryDatabase::Result::ReadFailed:
        logger->log("Manifest.db read fail");
        return false;
    case MemoryDatabase::Result::TooLarge:
        logger->log("Manifest.db larger than %lld bytes", static_cast<long long>(kMaxMemoryDatabaseBytes));
        return false;
    case MemoryDatabase::Result::NoMemory:
        logger->log("out of memory");
        return false;
    case MemoryDatabase::Result::NoKey:
        logger->log("file %s has no key", path.constData());
        logger->log("decrypt Manifest fail");
        return false;
    case MemoryDatabase::Result::DecryptFailed:
        logger->log("file %s decrypt fail", path.constData());
        logger->log("decrypt Manifest fail");
        return false;
    }
    SqliteDb db = plain.open();
    if (!db) {
        logger->log("Manifest.db open fail");
        return false;
    }
    if (!readManifestRows(db.get()))
        return false;
    manifestKey = key;
    return true;
}

void MobileBackup30::writeDecryptedManifestDb(const TargetFile &target)
{
    FileCrypto crypto(keybag.get());
    if (copyAndDecrypt(ownManifestDbPath(), target, crypto, manifestKey, logger, nullptr) != CopyDecrypt::Done) {
        removeTarget(target);
        logger->log("file %s copy fail", "Manifest.db");
    }
}
