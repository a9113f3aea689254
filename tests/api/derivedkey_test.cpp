// SPDX-License-Identifier: Apache-2.0
// derivedKey and unlockWithKey against the password path, on written backups of each layout:
// the saved key opens the backup as the password does, and nothing else opens it.
#include "legacywriter.h"
#include "manifestdbwriter.h"
#include "mbdbwriter.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace {

// Checks that a key saved after a password unlock can replace the password, for four kinds of
// encrypted backup. Each test writes a one-file backup into a temporary folder, opens it with a
// logger that collects its messages, and compares the decrypted file with the original content.
// Keys that are altered, cut short or taken from a different backup must be refused, with nothing
// logged and the password still working. An unencrypted backup must give no key and accept none.
enum class Kind { Legacy, Mbdb, ManifestDb, ManifestDbMeta };

const QByteArray kContent = "the content of the one file\n";

// Writes a one-file backup of kind with password into folder.
void writeOne(Kind kind, const QString &folder, const QString &password)
{
    switch (kind) {
    case Kind::Legacy: {
        vtest::LegacyOptions params;
        params.password = password;
        vtest::LegacyFile file;
        file.domain = QStringLiteral("HomeDomain");
        file.path = QStringLiteral("Library/a.txt");
        file.content = kContent;
        params.files.append(file);
        vtest::writeLegacyBackup(folder, params);
        break;
    }
    case Kind::Mbdb: {
        vtest::MbdbBackupSpec params;
        params.password = password;
        vtest::MbdbItem item;
        item.record.domain = QStringLiteral("HomeDomain");
        item.record.path = QStringLiteral("Library/a.txt");
        // Set explicitly because a record's default class is 0, for which the written key bag has
        // no key.
        item.record.protectionClass = 3;
        item.content = kContent;
        params.items.append(item);
        vtest::writeMbdbBackup(folder, params);
        break;
    }
    case Kind::ManifestDb:
    case Kind::ManifestDbMeta: {
        vtest::Backup30Spec params;
        params.password = password;
        // Both flags change together: the database itself stays plain and the archive in each row
        // is encrypted with the password instead.
        if (kind == Kind::ManifestDbMeta) {
            params.encryptDatabase = false;
            params.encryptMeta = true;
        }
        vtest::BackupFile file;
        file.domain = QStringLiteral("HomeDomain");
        file.relativePath = QStringLiteral("Library/a.txt");
        file.content = kContent;
        params.files.append(file);
        vtest::writeBackup30(folder, params);
        break;
    }
    }
}

struct Logged {
    QStringList lines;
    static void onLog(const char *message, void *userData)
    {
        // The cast relies on createLogger being given the address of a Logged, as Opened does.
        static_cast<Logged *>(userData)->lines.append(QString::fromUtf8(message));
    }
};

// The member order matters: the log must exist before the logger that points to it, and the logger
// before the backup that is loaded with it. The logger keeps the address of log, so an Opened has
// to stay where it was built.
struct Opened {
    Logged log;
    Logger *logger = Veldrane::createLogger(&Logged::onLog, &log);
    std::unique_ptr<MobileBackup> backup;
    explicit Opened(const QString &folder) : backup(MobileBackup::loadFromPath(folder, logger)) {}
    ~Opened()
    {
        // Members are destroyed only after this body has run, so without the reset the backup
        // would outlive the logger it was loaded with.
        backup.reset();
        Veldrane::releaseLogger(logger);
    }
    // The decrypted content of the one record, or empty.
    QByteArray content(const QString &out) const
    {
        // Each failure here gives an empty array, which can't equal the non-empty kContent, so
        // callers need only one comparison.
        if (backup->fileCount() != 1)
            return QByteArray();
        QString path;
        if (!backup->decryptFile(backup->fileAt(0)->fileID, out, path))
            return QByteArray();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

class DerivedKeyTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir;
};

TEST_P(DerivedKeyTest, TheSavedKeyOpensTheBackupAsThePasswordDoes)
{
    const QString folder = path("backup");
    writeOne(GetParam(), folder, QStringLiteral("first password"));

    QByteArray key;
    {
        // The block closes this backup before the key is tried, so the second opening can't profit
        // from the state left by the password.
        Opened byPassword(folder);
        ASSERT_TRUE(byPassword.backup);
        EXPECT_TRUE(byPassword.backup->derivedKey().isEmpty()) << "no key before an unlock";
        ASSERT_TRUE(byPassword.backup->unlock(QStringLiteral("first password")));
        key = byPassword.backup->derivedKey();
        // Format version, kind, tie, 32-byte key, and the metadata key only for iOS 10.0.
        EXPECT_EQ(key.size(), GetParam() == Kind::ManifestDbMeta ? 4 + 1 + 32 + 32 + 1 + 16 : 4 + 1 + 32 + 32 + 1);
        EXPECT_EQ(byPassword.content(path("by-password")), kContent);
    }
    ASSERT_FALSE(key.isEmpty());

    Opened byKey(folder);
    ASSERT_TRUE(byKey.backup);
    // This tests something only for ManifestDbMeta, whose file list must still be incomplete
    // before the unlock; for the other kinds the condition is false whatever the list says.
    EXPECT_FALSE(byKey.backup->isFileListComplete() && GetParam() == Kind::ManifestDbMeta);
    ASSERT_TRUE(byKey.backup->unlockWithKey(key));
    EXPECT_EQ(byKey.content(path("by-key")), kContent);
    EXPECT_EQ(byKey.backup->derivedKey(), key) << "the same key is saved again";
    // Looks for the whole key within one line, as lower-case hexadecimal or as Base64; a part of
    // the key would not be noticed.
    for (const QString &line : byKey.log.lines) {
        EXPECT_FALSE(line.contains(QString::fromLatin1(key.toHex())));
        EXPECT_FALSE(line.contains(QString::fromLatin1(key.toBase64())));
    }

    // The facade hands the same pair through.
    Veldrane facade;
    ASSERT_TRUE(facade.loadBackup(folder));
    EXPECT_TRUE(facade.derivedKey().isEmpty());
    ASSERT_TRUE(facade.unlockWithKey(key));
    EXPECT_EQ(facade.derivedKey(), key);
}

TEST_P(DerivedKeyTest, OtherKeysAreRefusedWithoutAMessage)
{
    const QString folder = path("backup");
    writeOne(GetParam(), folder, QStringLiteral("first password"));
    // The same device's backup after its password was changed: a new key bag (new salts).
    const QString changed = path("changed");
    writeOne(GetParam(), changed, QStringLiteral("second password"));
    // Same password and same content, but a backup of its own: a saved key must belong to one
    // backup and not to a password.
    const QString same = path("same-password");
    writeOne(GetParam(), same, QStringLiteral("first password"));

    QByteArray key;
    {
        Opened opened(folder);
        ASSERT_TRUE(opened.backup->unlock(QStringLiteral("first password")));
        key = opened.backup->derivedKey();
    }
    QByteArray flipped = key;
    // Both offsets reach byte 68, the last of the 32-byte key: 70 - 2 without a metadata key and
    // 86 - 18 with one. Before it lie 4 version bytes, 1 kind byte and the tie in bytes 5 to 36.
    // If the key format changes, these offsets and the indexes 6 and 3 below must change too.
    const int inKey = flipped.size() - (GetParam() == Kind::ManifestDbMeta ? 18 : 2);
    flipped[inKey] = static_cast<char>(flipped.at(inKey) ^ 0x01);
    QByteArray wrongTie = key;
    wrongTie[6] = static_cast<char>(wrongTie.at(6) ^ 0x01);
    QByteArray wrongVersion = key;
    wrongVersion[3] = 2;
    const struct {
        const char *name;
        QString folder;
        QByteArray key;
    } cases[] = {
        {"the password was changed", changed, key},
        {"another backup with the same password", same, key},
        {"a changed key byte", folder, flipped},
        {"a changed tie byte", folder, wrongTie},
        {"another format version", folder, wrongVersion},
        {"cut short", folder, key.left(key.size() - 1)},
        {"empty", folder, QByteArray()},
        {"not a key", folder, QByteArray(70, 'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh opening for each case, so that one refusal can't influence the next.
        Opened opened(c.folder);
        ASSERT_TRUE(opened.backup);
        // Counted after loading, so messages logged while the backup was opened don't matter.
        const int before = opened.log.lines.size();
        EXPECT_FALSE(opened.backup->unlockWithKey(c.key));
        EXPECT_EQ(opened.log.lines.size(), before) << opened.log.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(opened.backup->derivedKey().isEmpty());
        // The password still opens it afterwards.
        EXPECT_TRUE(opened.backup->unlock(c.folder == changed ? QStringLiteral("second password")
                                                              : QStringLiteral("first password")));
    }
}

TEST(DerivedKey, AnUnencryptedBackupHasNone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vtest::Backup30Spec params;
    params.encrypted = false;
    vtest::BackupFile file;
    file.relativePath = QStringLiteral("a.txt");
    file.content = kContent;
    params.files.append(file);
    vtest::writeBackup30(dir.path(), params);
    Opened opened(dir.path());
    ASSERT_TRUE(opened.backup);
    EXPECT_TRUE(opened.backup->derivedKey().isEmpty());
    // 70 bytes is the length of a key without a metadata part, so a wrong length alone can't
    // explain the refusal.
    EXPECT_FALSE(opened.backup->unlockWithKey(QByteArray(70, '\0')));
}

// Runs both parameterised tests once for each kind, eight runs in all. A new Kind needs an entry
// here as well as a case in writeOne.
INSTANTIATE_TEST_SUITE_P(Layouts, DerivedKeyTest,
                         ::testing::Values(Kind::Legacy, Kind::Mbdb, Kind::ManifestDb, Kind::ManifestDbMeta));

} // namespace
