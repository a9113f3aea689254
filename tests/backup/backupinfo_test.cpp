// SPDX-License-Identifier: Apache-2.0
// The device description: "Info.plist" first, "Manifest.plist" and its "Lockdown" for the gaps,
// and the messages of missing or broken files.
#include "backupwriter.h"
#include "logcapture.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

namespace {

using vtest::Plist;

// Checks which property list each field of the backup's description comes from, by writing small
// backups and loading them through MobileBackup::loadFromPath. The set-up writes what every test
// shares, the status and a manifest without records. Each test then adds its own Manifest.plist,
// with or without an Info.plist, before it calls load(). The log is shared by all loads of one
// test, so a test that counts lines over several loads has to clear it in between.
class BackupInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        writer.reset(new vtest::BackupWriter(tmp.path()));
        writer->writeStatus(QStringLiteral("2.4"));
        writer->writeFile(QStringLiteral("Manifest.mbdb"), QByteArray("mbdb\x05\x00", 6));
    }
    std::unique_ptr<MobileBackup> load()
    {
        // Replaces the logger of an earlier load, so a backup from that load must not be used any
        // more. The loops keep to this by holding each backup in a variable that ends with its
        // round.
        logger.reset(log.makeLogger());
        return std::unique_ptr<MobileBackup>(MobileBackup::loadFromPath(tmp.path(), logger.get()));
    }
    QString infoPath() const { return QDir(tmp.path()).absoluteFilePath(QStringLiteral("Info.plist")); }

    // Members are destroyed in reverse order: the logger goes before the log it writes to, and the
    // folder goes last.
    QTemporaryDir tmp;
    std::unique_ptr<vtest::BackupWriter> writer;
    LogCapture log;
    std::unique_ptr<Logger> logger;
    vtest::DeviceInfo device;
};

TEST_F(BackupInfo, InfoPlistWinsAndManifestFillsTheGaps)
{
    Plist info = Plist::dict();
    // Present but empty, which must count as missing: the device name is then taken from "Device
    // Name", not left blank and not filled from the manifest.
    info.set("Display Name", "");
    info.set("Device Name", "Second Name");
    info.set("Serial Number", "INFOSERIAL");
    // Written in capitals to show that the identifier is turned into lower case.
    info.set("Unique Identifier", "ABCDEF0123");
    writer->writeFile(QStringLiteral("Info.plist"), info.toXml());
    Plist manifest = vtest::BackupWriter::manifest(device, false);
    writer->writeManifest(manifest);
    auto backup = load();
    ASSERT_TRUE(backup);
    const MBInfo &got = backup->backupInfo();
    EXPECT_EQ(got.deviceName, QStringLiteral("Second Name"));
    EXPECT_EQ(got.serialNumber, QStringLiteral("INFOSERIAL"));
    EXPECT_EQ(got.uniqueIdentifier, QStringLiteral("abcdef0123"));
    EXPECT_EQ(got.productVersion, device.productVersion);
    EXPECT_EQ(got.productType, device.productType);
    // The manifest offers nothing for this field, so it stays empty when Info.plist lacks it.
    EXPECT_TRUE(got.iTunesVersion.isEmpty());
    // No "Last Backup Date" in Info.plist: the manifest's "Date".
    EXPECT_EQ(got.lastBackupDate, device.lastBackupDate);
    EXPECT_FALSE(got.isEncrypted);
    EXPECT_TRUE(got.wasPasscodeSet);
}

TEST_F(BackupInfo, MissingInfoPlistIsLoggedAndLockdownIsUsed)
{
    Plist manifest = vtest::BackupWriter::manifest(device, false);
    writer->writeManifest(manifest);
    auto backup = load();
    ASSERT_TRUE(backup);
    // The load succeeds all the same: a missing Info.plist costs one log line with its full path
    // and no more.
    EXPECT_EQ(log.count(QStringLiteral("Fail to read Info.plist for: %1").arg(infoPath())), 1);
    const MBInfo &got = backup->backupInfo();
    EXPECT_EQ(got.deviceName, device.deviceName);
    EXPECT_EQ(got.serialNumber, device.serialNumber);
    // The lower case rule also holds for an identifier that comes from the manifest.
    EXPECT_EQ(got.uniqueIdentifier, device.uniqueIdentifier.toLower());
    EXPECT_TRUE(got.iTunesVersion.isEmpty());
}

TEST_F(BackupInfo, BrokenInfoPlistIsLoggedAndIgnored)
{
    writer->writeFile(QStringLiteral("Info.plist"), "<?xml not really");
    writer->writeManifest(vtest::BackupWriter::manifest(device, false));
    // The backup is dropped at once. Its log lines stay in the fixture and are counted next.
    ASSERT_TRUE(load());
    EXPECT_EQ(log.count(QStringLiteral("Fail to parse Info.plist for: %1").arg(infoPath())), 1);
}

TEST_F(BackupInfo, ManifestFlagsAndBytes)
{
    writer->writeInfo(device);
    // A number counts as set when it is not 0, and a boolean by its value. The string "true" does
    // not count, as text is not converted.
    const struct {
        Plist value;
        bool expected;
    } flags[] = {{Plist::uinteger(1), true}, {Plist::string(QStringLiteral("true")), false},
                 {Plist::boolean(true), true}, {Plist::uinteger(0), false}};
    for (const auto &flag : flags) {
        Plist manifest = vtest::BackupWriter::manifest(device, false);
        // The dictionary takes ownership of the node it is given, so a copy goes in and flag.value
        // keeps its own.
        plist_dict_set_item(manifest.get(), "IsEncrypted", plist_copy(flag.value.get()));
        manifest.setData("BackupKeyBag", "bag").setData("AuthData", "auth").setData("Data", "data");
        writer->writeManifest(manifest);
        auto backup = load();
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->backupInfo().isEncrypted, flag.expected);
        // The byte fields must arrive unchanged whatever the flag says, also in the rounds where
        // the backup counts as unencrypted.
        EXPECT_EQ(backup->backupInfo().backupKeyBag, QByteArray("bag"));
        EXPECT_EQ(backup->backupInfo().authData, QByteArray("auth"));
        EXPECT_EQ(backup->backupInfo().data, QByteArray("data"));
        EXPECT_EQ(backup->backupInfo().deviceName, device.deviceName);
    }
}

TEST_F(BackupInfo, UnreadableManifestFailsTheLoad)
{
    writer->writeInfo(device);
    // Unlike Info.plist, this file is required: without it, or with one that cannot be parsed, no
    // backup is returned. An empty file gives the read message, not the parse message.
    const struct {
        const char *content; // nullptr: no file
        const char *message;
    } cases[] = {{nullptr, "Manifest.plist not exists"},
                 {"", "Manifest.plist read fail"},
                 {"garbage that is no plist", "Manifest.plist parse fail"}};
    for (const auto &c : cases) {
        // Removes the file of the round before, without which the nullptr case would still find
        // one.
        QFile::remove(QDir(tmp.path()).absoluteFilePath(QStringLiteral("Manifest.plist")));
        if (c.content)
            writer->writeFile(QStringLiteral("Manifest.plist"), QByteArray(c.content));
        // Each round expects its message exactly once, so lines from earlier loads must go.
        log.lines.clear();
        EXPECT_FALSE(load()) << c.message;
        EXPECT_EQ(log.count(QString::fromLatin1(c.message)), 1) << log.joined().toStdString();
    }
}

TEST_F(BackupInfo, BackupLoadedWithoutLoggerIsSilentAndKeepsItsPath)
{
    writer->writeManifest(vtest::BackupWriter::manifest(device, false));
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(tmp.path(), nullptr));
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->backupPath(), tmp.path());
    // The manifest has no records, so the stored name has to come from domain and path alone. The
    // same pair must give this same name every time; only the end is compared, which leaves the
    // folder part open.
    const QString stored = backup->filePath(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"));
    EXPECT_TRUE(stored.endsWith(QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28")));
}

} // namespace
