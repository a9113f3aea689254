// SPDX-License-Identifier: Apache-2.0
// isFileListComplete on written backups of each layout: what is known of the records before and
// after the unlock.
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

// Writes a plain and an encrypted backup of three layouts, plus a Manifest.db backup with only its
// metadata encrypted, which makes seven cases. A second loop loads each one and checks the
// completeness flag and the password rounds. Encrypted backups then get a wrong password followed
// by the right one, and the flag is checked again. The folders share one temporary directory,
// which has to outlive both loops.
TEST(FileListComplete, BeforeAndAfterTheUnlockOfEachLayout)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *name;
        QString folder;
        QString password;
        // Expected right after loading, and again after a failed unlock. A plain backup is never
        // unlocked here, so both of its flags describe the same state and must be equal.
        bool before;
        bool after;
    };
    QVector<Case> cases;
    for (const bool encrypted : {false, true}) {
        const QString suffix = encrypted ? QStringLiteral("-encrypted") : QStringLiteral("-plain");
        {
            vtest::LegacyOptions params;
            params.encrypted = encrypted;
            vtest::LegacyFile file;
            file.domain = QStringLiteral("HomeDomain");
            file.path = QStringLiteral("Library/a.txt");
            file.content = "a";
            params.files.append(file);
            const QString folder = dir.filePath(QStringLiteral("legacy") + suffix);
            vtest::writeLegacyBackup(folder, params);
            // The oldest layout's paths lie in encrypted metadata, which the unlock decrypts.
            cases.append({"oldest layout", folder, params.password, !encrypted, true});
        }
        {
            vtest::MbdbBackupSpec params;
            params.encrypted = encrypted;
            vtest::MbdbItem item;
            item.record.domain = QStringLiteral("HomeDomain");
            item.record.path = QStringLiteral("Library/a.txt");
            item.record.protectionClass = 3;
            item.content = "a";
            params.items.append(item);
            const QString folder = dir.filePath(QStringLiteral("mbdb") + suffix);
            vtest::writeMbdbBackup(folder, params);
            // True before the unlock even when encrypted: this layout's records can be listed
            // without the password, and only later steps need it.
            cases.append({"Manifest.mbdb", folder, params.password, true, true});
        }
        {
            vtest::Backup30Spec params;
            params.encrypted = encrypted;
            vtest::BackupFile file;
            file.domain = QStringLiteral("HomeDomain");
            file.relativePath = QStringLiteral("Library/a.txt");
            file.content = "a";
            params.files.append(file);
            const QString folder = dir.filePath(QStringLiteral("db") + suffix);
            vtest::writeBackup30(folder, params);
            // With encryption on, the database itself is encrypted, so its records are unknown
            // until the unlock.
            cases.append({"Manifest.db", folder, params.password, !encrypted, true});
            if (encrypted) {
                // iOS 10.0: a plain database whose archives are encrypted with the password.
                params.encryptDatabase = false;
                // The options of the case above are reused with two switches changed. They go to a
                // folder of their own, so the backup already written stays as it was.
                params.encryptMeta = true;
                const QString metaFolder = dir.filePath(QStringLiteral("db-meta"));
                vtest::writeBackup30(metaFolder, params);
                // Not complete before the unlock although the database can be read, because the
                // metadata of its records is still encrypted.
                cases.append({"Manifest.db, encrypted metadata", metaFolder, params.password, false, true});
            }
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(c.folder, nullptr));
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->isFileListComplete(), c.before) << c.name;
        // The rounds an unlock derives with, read before any unlock.
        qint64 rounds = -1; // any positive count
        // A plain backup must report 0 rounds, the oldest layout 2000 and Manifest.mbdb 20. Both
        // encrypted Manifest.db cases match no branch and keep -1. The names are compared as text,
        // since comparing the char pointers would compare addresses; renaming a case in the table
        // means renaming it here too.
        if (!backup->backupInfo().isEncrypted)
            rounds = 0;
        else if (QString::fromLatin1(c.name) == QLatin1String("oldest layout"))
            rounds = 2000;
        else if (QString::fromLatin1(c.name) == QLatin1String("Manifest.mbdb"))
            rounds = 10 + 10; // the writer's ITER and DPIC
        // -1 stands for "no exact number known", and then the count only has to be above zero.
        if (rounds >= 0) {
            EXPECT_EQ(backup->passwordRounds(), rounds) << c.name;
        } else {
            EXPECT_GT(backup->passwordRounds(), 0) << c.name;
        }
        if (backup->backupInfo().isEncrypted) {
            // A wrong password must fail without changing what is known of the records, and the
            // same object must still accept the right password afterwards.
            EXPECT_FALSE(backup->unlock(QStringLiteral("not the password")));
            EXPECT_EQ(backup->isFileListComplete(), c.before) << c.name;
            ASSERT_TRUE(backup->unlock(c.password));
        }
        // Plain backups come here straight from the first check, encrypted ones after the
        // successful unlock.
        EXPECT_EQ(backup->isFileListComplete(), c.after) << c.name;
    }
}

} // namespace
