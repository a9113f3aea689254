// SPDX-License-Identifier: Apache-2.0
// Layout detection: the "Status.plist" version, the manifest-file fallback, and the log lines.
#include "backup/detect.h"
#include "backupwriter.h"
#include "legacy/mobilebackup10.h"
#include "logcapture.h"
#include "manifestdb/mobilebackup30.h"
#include "mbdb/mobilebackup24.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

namespace {

using vtest::Plist;

// Builds folders with a chosen Status.plist and manifest files, then checks what version is read,
// which backup class is created and what is logged. The version is handled as a whole number, ten
// times the written one, with special results for a file that cannot be used and for numbers out
// of range. The manifest files hold only filler, so detection has to decide by their presence and
// not by their content.
void writeStatusValue(const QString &folder, Plist version)
{
    Plist status = Plist::dict();
    status.setBool("Backup Success", true);
    // An empty Plist means that the key is left out, which gives a readable file without a
    // version.
    if (version.get())
        status.set("Version", std::move(version));
    vtest::writeBytes(QDir(folder).absoluteFilePath("Status.plist"), status.toBinary());
}

TEST(Detect, StatusVersionReadsTimesTen)
{
    // The number is multiplied by ten and its fraction cut off: "2.45" becomes 24.5 and then 24,
    // "0.05" becomes 0.5 and then 0. Text that is no number gives 0, while infinite, undefined or
    // huge values give kVersionOutOfRange, since they have no usable int.
    const struct {
        const char *version;
        int expected;
    } cases[] = {{"2.4", 24}, {"3.0", 30}, {"3", 30}, {"2.45", 24}, {"2.2", 22},
                 {"0.05", 0}, {"3.3", 33}, {"abc", 0}, {"", 0},
                 {"1e10", kVersionOutOfRange}, {"-1e10", kVersionOutOfRange},
                 {"inf", kVersionOutOfRange}, {"nan", kVersionOutOfRange}};
    for (const auto &c : cases) {
        QTemporaryDir tmp;
        writeStatusValue(tmp.path(), Plist::string(QString::fromUtf8(c.version)));
        EXPECT_EQ(readStatusVersion(tmp.path()), c.expected) << c.version;
    }
}

TEST(Detect, StatusWithoutUsableVersion)
{
    QTemporaryDir tmp;
    // -1 means that no property list could be read, because the file is missing or broken. 0 means
    // that it was read but held no usable version. detectLayout treats the two differently, so
    // they must stay apart.
    EXPECT_EQ(readStatusVersion(tmp.path()), -1);
    vtest::writeBytes(QDir(tmp.path()).absoluteFilePath("Status.plist"), "garbage");
    EXPECT_EQ(readStatusVersion(tmp.path()), -1);
    writeStatusValue(tmp.path(), Plist());
    EXPECT_EQ(readStatusVersion(tmp.path()), 0);
    // A version stored as a real number is not converted: it gives 0, not 24, as only a string
    // counts.
    writeStatusValue(tmp.path(), Plist::real(2.4));
    EXPECT_EQ(readStatusVersion(tmp.path()), 0);
}

enum class Layout { None, V10, V24, V30 };

// Tells the layouts apart by the class of the object, which stays owned by the caller. A class not
// listed here comes out as None, so a new layout needs its own branch.
Layout layoutOf(MobileBackup *backup)
{
    if (!backup)
        return Layout::None;
    if (dynamic_cast<MobileBackup10 *>(backup))
        return Layout::V10;
    if (dynamic_cast<MobileBackup24 *>(backup))
        return Layout::V24;
    if (dynamic_cast<MobileBackup30 *>(backup))
        return Layout::V30;
    return Layout::None;
}

TEST(Detect, VersionDecidesBeforeFiles)
{
    // "2.4" gives V24 even with only a Manifest.db beside it. "2.2" does not decide alone: it
    // needs the Manifest.mbdb and gives None without one. With both files present, no Status.plist
    // leads to V24 but "3.2" leads to V30, so the version also sets which file is preferred.
    const struct {
        const char *status; // nullptr: no Status.plist; "-": Status.plist without Version
        bool mbdb;
        bool db;
        Layout expected;
    } cases[] = {
        {"3.0", true, true, Layout::V30},   {nullptr, true, true, Layout::V24},
        {nullptr, false, true, Layout::V30}, {"-", true, true, Layout::V10},
        {"2.2", true, false, Layout::V24},  {"2.2", false, false, Layout::None},
        {"2.4", false, true, Layout::V24},  {"3.3", false, true, Layout::V30},
        {nullptr, false, false, Layout::None},
        // A newer version with an old Manifest.mbdb left beside its Manifest.db.
        {"3.2", true, true, Layout::V30},   {"3.3", true, true, Layout::V30},
        {"4.0", true, true, Layout::V30},   {"3.2", true, false, Layout::V24},
        // Numbers beyond an int name no layout: the files decide, never the oldest layout.
        {"1e10", false, true, Layout::V30}, {"inf", true, false, Layout::V24},
        {"nan", false, true, Layout::V30},  {"-1e10", false, false, Layout::None},
        // Missing or not a number: the oldest layout, as iOS 3's Status.plist has no Version.
        {"abc", false, true, Layout::V10},
    };
    for (const auto &c : cases) {
        QTemporaryDir tmp;
        if (c.status) {
            // Compared as a QByteArray, so by content; comparing the pointers would not work.
            const bool withVersion = QByteArray(c.status) != "-";
            writeStatusValue(tmp.path(), withVersion ? Plist::string(QString::fromUtf8(c.status)) : Plist());
        }
        if (c.mbdb)
            vtest::writeBytes(QDir(tmp.path()).absoluteFilePath("Manifest.mbdb"), "mbdb\x05\x00");
        if (c.db)
            vtest::writeBytes(QDir(tmp.path()).absoluteFilePath("Manifest.db"), QByteArray(32, 'x'));
        LogCapture log;
        std::unique_ptr<Logger> logger(log.makeLogger());
        std::unique_ptr<MobileBackup> backup(detectLayout(tmp.path(), logger.get()));
        EXPECT_EQ(layoutOf(backup.get()), c.expected) << (c.status ? c.status : "none") << c.mbdb << c.db;
        // The "2.2" and "-1e10" cases here do have a Status.plist, yet nothing may be logged. The
        // file lines therefore have to wait until a layout is recognized.
        if (c.expected == Layout::None) {
            EXPECT_TRUE(log.lines.isEmpty());
        }
    }
}

TEST(Detect, LogsEachFileWithASuffixInNameOrderThenTheLabel)
{
    QTemporaryDir tmp;
    vtest::BackupWriter writer(tmp.path());
    writer.writeStatus(QStringLiteral("3.0"));
    writer.writeFile("Manifest.db", QByteArray(32, 'x'));
    writer.writeFile("Info.plist", "x");
    writer.writeFile("manifest.plist", "x");
    // Has no suffix, so it must not appear in the log; nor must the file in the sub-folder below.
    writer.writeFile("README", "no suffix");
    writer.writeFile("ab/abcdef", "in a sub-folder");
    LogCapture log;
    std::unique_ptr<Logger> logger(log.makeLogger());
    std::unique_ptr<MobileBackup> backup(detectLayout(tmp.path(), logger.get()));
    ASSERT_TRUE(backup);
    // The order ignores letter case: "manifest.plist" follows "Manifest.db" and precedes
    // "Status.plist". Sorted by character code it would come last.
    const QStringList expected = {"db file: Info.plist", "db file: Manifest.db", "db file: manifest.plist",
                                  "db file: Status.plist", "recognized as: v30"};
    EXPECT_EQ(log.lines, expected);
}

TEST(Detect, WithoutLoggerNothingIsLogged)
{
    QTemporaryDir tmp;
    vtest::BackupWriter writer(tmp.path());
    writer.writeStatus(QStringLiteral("2.4"));
    // No manifest file is written here, so "2.4" alone is enough for V24, and a null logger must
    // be accepted.
    std::unique_ptr<MobileBackup> backup(detectLayout(tmp.path(), nullptr));
    EXPECT_EQ(layoutOf(backup.get()), Layout::V24);
}

} // namespace
