// SPDX-License-Identifier: Apache-2.0
// "Manifest.db" rows read on worker threads give a host what one thread gives it: the same
// records with the same fields in the database's order, the same log lines in the same order and
// the same failures, at load (plain database) and at unlock (encrypted database, archives
// encrypted with the password), with damaged archives among the rows and the record bound kept.
#include "hostileplist.h"
#include "manifestdbwriter.h"
#include "progressrecorder.h"

#include "manifestdb/mbfile30.h"
#include "manifestdb/sqlitedb.h"

#include "veldrane.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

enum class Mode { Plain, EncryptedDatabase, EncryptedArchives };

const char *modeName(Mode mode)
{
    switch (mode) {
    case Mode::Plain: return "PlainDatabase";
    case Mode::EncryptedDatabase: return "EncryptedDatabase";
    case Mode::EncryptedArchives: return "ArchivesEncryptedWithThePassword";
    }
    return "?";
}

const QByteArray kSalt = QByteArray("rows-test-salt-20byt");

// An NSKeyedArchiver-like dictionary with the given top and objects; either may be left out.
QByteArray archiveWith(bool withTop, quint64 rootUid)
{
    vtest::Plist root = vtest::Plist::dict();
    root.set("$archiver", "NSKeyedArchiver");
    root.setUInt("$version", 100000);
    if (withTop)
        root.set("$top", std::move(vtest::Plist::dict().setUid("root", rootUid)));
    root.set("$objects", std::move(vtest::Plist::array().append(vtest::Plist::string(QStringLiteral("$null")))));
    return root.toBinary();
}

QByteArray otherArchiver()
{
    vtest::Plist root = vtest::Plist::dict();
    root.set("$archiver", "SomeOtherArchiver");
    root.setUInt("$version", 5);
    return root.toBinary();
}

// About 1,500 file rows (several batches) with damaged archives of every kind spread among them,
// rows with unsafe fileIDs, archives as Base64 text and as XML, and a few hundred folders and
// links, one of them with a damaged archive. Returns the password.
QString writeRows(Mode mode, const QString &folder)
{
    vtest::Backup30Spec params;
    params.encrypted = mode != Mode::Plain;
    params.encryptDatabase = mode == Mode::EncryptedDatabase;
    params.encryptMeta = mode == Mode::EncryptedArchives;
    params.metaSalt = kSalt;
    params.keybagIterations = 1;
    const int count = 1500;
    for (int i = 0; i < count; ++i) {
        vtest::BackupFile file;
        file.domain = i % 3 == 0 ? QStringLiteral("CameraRollDomain") : QStringLiteral("AppDomain-com.example.notes");
        file.relativePath = QStringLiteral("Media/DCIM/100APPLE/IMG_%1 caf\u00e9 \u2019.jpeg").arg(i);
        file.writeStored = false;
        file.size = qint64(i) * 37 + (i % 5 == 0 ? 0 : 1);
        file.protectionClass = 1 + quint32(i % 4);
        file.xmlArchive = i % 23 == 5;
        const auto damaged = [&](const QByteArray &bytes) {
            file.useRawMeta = true;
            // In the iOS 10.0 form a damaged archive is damaged under its encryption.
            file.rawMeta = mode == Mode::EncryptedArchives ? vtest::encryptFileMeta(bytes, params.password, kSalt)
                                                           : bytes;
        };
        if (i % 97 == 13) {
            file.useRawMeta = true;
            file.rawMeta = QByteArray("not an archive at all, row ") + QByteArray::number(i);
        } else if (i % 131 == 7) {
            damaged(otherArchiver());
        } else if (i % 173 == 11) {
            damaged(vtest::nestedArraysPlist(2000));
        } else if (i % 211 == 17) {
            damaged(archiveWith(true, 99));
        } else if (i % 227 == 19) {
            damaged(archiveWith(false, 1));
        } else if (i % 59 == 3 && mode != Mode::EncryptedArchives) {
            vtest::FileArchive meta;
            meta.relativePath = file.relativePath;
            meta.size = quint64(file.size);
            file.useRawMeta = true;
            file.rawMeta = vtest::fileArchiveBinary(meta).toBase64();
        }
        if (i % 301 == 150)
            file.fileID = QStringLiteral("../../escape-%1").arg(i);
        params.files.append(file);
    }
    for (int i = 0; i < 400; ++i) {
        vtest::DbRow row;
        row.flags = i % 4 == 0 ? vtest::kDbLink : vtest::kDbFolder;
        row.domain = QStringLiteral("HomeDomain");
        row.relativePath = QStringLiteral("Library/Folder %1").arg(i);
        row.fileID = vtest::storedFileID(row.domain, row.relativePath);
        vtest::FileArchive meta;
        meta.relativePath = row.relativePath;
        meta.mode = row.flags == vtest::kDbLink ? 0120755 : 040755;
        if (row.flags == vtest::kDbLink)
            meta.target = QStringLiteral("/var/mobile/target-%1").arg(i);
        row.file = vtest::fileArchiveBinary(meta);
        if (params.encryptMeta)
            row.file = vtest::encryptFileMeta(row.file, params.password, kSalt);
        if (i == 77)
            row.file = otherArchiver();
        if (i == 78)
            row.fileID = QStringLiteral("not a safe id");
        params.extraRows.append(row);
    }
    vtest::writeBackup30(folder, params);
    return params.password;
}

// Everything a host can observe of a load and an unlock, and the records' own fields.
struct Observed {
    bool loaded = false;
    bool unlocked = false;
    QStringList log;
    QStringList records;

    bool operator==(const Observed &o) const
    {
        return loaded == o.loaded && unlocked == o.unlocked && log == o.log && records == o.records;
    }
};

void PrintTo(const Observed &o, std::ostream *os)
{
    *os << "loaded " << o.loaded << " unlocked " << o.unlocked << ", " << o.records.size() << " records\nlog:\n  "
        << o.log.join(QStringLiteral("\n  ")).toStdString();
}

QString entryLine(const MBFile &e)
{
    return QStringLiteral("%1|%2|%3|%4|%5 %6 %7|%8|%9|%10")
        .arg(e.fileID, e.domain, e.relativePath, e.target)
        .arg(e.birth)
        .arg(e.lastModified)
        .arg(e.lastStatusChange)
        .arg(e.mode)
        .arg(e.size)
        .arg(int(e.protectionClass));
}

QStringList records(const MobileBackup &backup)
{
    QStringList lines;
    for (int i = 0; i < backup.fileCount(); ++i) {
        const auto *record = static_cast<const MBFile30 *>(backup.fileAt(i));
        lines.append(entryLine(*record) + QStringLiteral("|%1|%2|%3")
                                              .arg(QString::fromLatin1(record->encryptionKey.toHex()))
                                              .arg(QString::fromLatin1(
                                                  QCryptographicHash::hash(record->metadata, QCryptographicHash::Sha1)
                                                      .toHex()))
                                              .arg(record->metadataEncrypted));
    }
    for (int i = backup.fileCount(); i < backup.entryCount(); ++i)
        lines.append(QStringLiteral("entry ") + entryLine(*backup.entryAt(i)));
    lines.append(QStringLiteral("complete %1").arg(backup.isFileListComplete()));
    return lines;
}

// Loads folder with loadThreads, sets unlockThreads (0: leaves the count of the load) and
// unlocks with password (empty: no unlock).
Observed run(const QString &folder, const QString &password, int loadThreads, int unlockThreads = 0)
{
    Observed observed;
    std::unique_ptr<Logger, void (*)(Logger *)> logger(Veldrane::createLogger(&collectLogLine, &observed.log),
                                                       &Veldrane::releaseLogger);
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(folder, logger.get(), loadThreads));
    observed.loaded = backup != nullptr;
    if (!backup)
        return observed;
    EXPECT_EQ(backup->threads(), loadThreads);
    if (unlockThreads > 0)
        backup->setThreads(unlockThreads);
    if (!password.isEmpty())
        observed.unlocked = backup->unlock(password);
    observed.records = records(*backup);
    return observed;
}

class RowIdentity : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        folder = temp.path() + QStringLiteral("/backup");
        password = writeRows(GetParam(), folder);
        if (GetParam() == Mode::Plain)
            password.clear();
    }
    QTemporaryDir temp;
    QString folder;
    QString password;
};

TEST_P(RowIdentity, LoadAndUnlockGiveTheSameRecordsAndLinesOnEveryThreadCount)
{
    // Large enough to be read and decrypted in pieces on the workers when it is encrypted.
    EXPECT_GT(QFileInfo(folder + QStringLiteral("/Manifest.db")).size(), 1 << 20);
    const Observed one = run(folder, password, 1);
    ASSERT_TRUE(one.loaded);
    EXPECT_EQ(one.unlocked, !password.isEmpty());
    // The damaged rows did fail or wait, and the others became records and items.
    ASSERT_GT(one.records.size(), 1400);
    const QString log = one.log.join(QLatin1Char('\n'));
    for (const char *line : {"Meta format invalid: SomeOtherArchiver 5", "invalid root obj: 99", "no top obj",
                             "Fail to parse file meta: "})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.toStdString();
    // In an encrypted database the rows that are not property lists wait for a salt that it
    // does not have.
    EXPECT_EQ(log.contains(QStringLiteral("meta encrypted, but no salt data")), GetParam() == Mode::EncryptedDatabase);
    EXPECT_TRUE(log.contains(QStringLiteral("invalid fileID ../../escape-150"))) << log.toStdString();
    for (int threads : {2, 3, 8}) {
        const Observed many = run(folder, password, threads);
        EXPECT_EQ(many, one) << threads << " threads";
    }
    if (!password.isEmpty()) {
        // The rows read at unlock follow the count set after the load, either way.
        EXPECT_EQ(run(folder, password, 1, 5), one);
        EXPECT_EQ(run(folder, password, 6, 1), one);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, RowIdentity,
                         ::testing::Values(Mode::Plain, Mode::EncryptedDatabase, Mode::EncryptedArchives),
                         [](const ::testing::TestParamInfo<Mode> &info) { return modeName(info.param); });

// Runs sql on the database at path, read-write; fails the test on an error.
void change(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST(RowBounds, LoadsThatFailOnTheBoundsFailAlikeOnEveryThreadCount)
{
    struct Case {
        const char *name;
        QByteArray sql;
        QString message;
    };
    // After the damaged rows, so that their batches are in flight when the bound is met.
    const QByteArray bigRow = "pragma journal_mode = delete; insert into Files values ('" + QByteArray(40, 'e') +
        "', 'HomeDomain', 'big', 1, zeroblob(" + QByteArray::number(kMaxSqliteValueBytes + 1) + "));";
    // Into a copy of the table without its indexes, which would take most of the time.
    const QByteArray manyRows = "pragma journal_mode = delete; create table Bare as select * from Files; drop table "
        "Files; alter table Bare rename to Files; with recursive c(x) as (select 1 union all select "
        "x + 1 from c where x < " + QByteArray::number(MobileBackup::maxRecords + 1) +
        ") insert into Files select null, null, null, 1, null from c;";
    const Case cases[] = {
        {"a row above the length bound", bigRow,
         QStringLiteral("Manifest.db row larger than %1 bytes").arg(kMaxSqliteValueBytes)},
        {"more rows than the file-list bound", manyRows,
         QStringLiteral("file list longer than %1 records").arg(MobileBackup::maxRecords)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        const QString folder = temp.path() + QStringLiteral("/backup");
        writeRows(Mode::Plain, folder);
        change(folder + QStringLiteral("/Manifest.db"), c.sql);
        const Observed one = run(folder, QString(), 1);
        EXPECT_FALSE(one.loaded);
        EXPECT_EQ(one.log.count(c.message), 1) << one.log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(run(folder, QString(), 8), one);
    }
}

TEST(RowBounds, DamagedEncryptedDatabasesFailAlikeOnEveryThreadCount)
{
    // The database is decrypted in pieces on the workers: damage anywhere in it, at a piece's
    // edge or not, reads as it does in one pass.
    struct Case {
        const char *name;
        qint64 at; // the byte flipped; negative: counted from the end
        int cut;   // bytes cut off the end
        QByteArray appended;
    };
    const Case cases[] = {
        {"a byte of the last block (its pad)", -1, 0, QByteArray()},
        {"a byte in the middle", 1 << 19, 0, QByteArray()},
        {"a byte at the start of a piece", 256 * 1024, 0, QByteArray()},
        {"a cut inside the last block", 0, 7, QByteArray()},
        {"a whole block cut off", 0, 16, QByteArray()},
        {"a block appended", 0, 0, QByteArray(16, 'x')},
    };
    QTemporaryDir temp;
    const QString folder = temp.path() + QStringLiteral("/backup");
    const QString password = writeRows(Mode::EncryptedDatabase, folder);
    QFile db(folder + QStringLiteral("/Manifest.db"));
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    const QByteArray original = db.readAll();
    db.close();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = original;
        if (c.at != 0) {
            const qint64 at = c.at < 0 ? damaged.size() + c.at : c.at;
            damaged[int(at)] = char(damaged.at(int(at)) ^ 0x5a);
        }
        damaged.chop(c.cut);
        damaged.append(c.appended);
        vtest::writeBytes(db.fileName(), damaged);
        const Observed one = run(folder, password, 1);
        ASSERT_TRUE(one.loaded);
        for (int threads : {3, 8})
            EXPECT_EQ(run(folder, password, threads), one) << threads << " threads";
    }
}

int taskCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

struct TaskProbe {
    int most = 0;
};

// Called on the caller's thread while the rows are read: the threads of the process then.
void probeTasks(const char *, void *userData)
{
    auto *probe = static_cast<TaskProbe *>(userData);
    probe->most = qMax(probe->most, taskCount());
}

TEST(RowThreads, OneThreadStartsNoWorkerAndMoreStartWorkersThatEndWithTheCall)
{
    if (!QDir(QStringLiteral("/proc/self/task")).exists())
        GTEST_SKIP() << "needs /proc/self/task";
    QTemporaryDir temp;
    const QString folder = temp.path() + QStringLiteral("/backup");
    writeRows(Mode::Plain, folder);
    const int before = taskCount();
    for (int threads : {1, 4}) {
        TaskProbe probe;
        std::unique_ptr<Logger, void (*)(Logger *)> logger(Veldrane::createLogger(&probeTasks, &probe),
                                                           &Veldrane::releaseLogger);
        std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(folder, logger.get(), threads));
        ASSERT_NE(backup, nullptr);
        // The damaged rows' lines are logged while the rows are read.
        if (threads == 1)
            EXPECT_EQ(probe.most, before);
        else
            EXPECT_GT(probe.most, before);
        EXPECT_EQ(taskCount(), before) << threads << " threads";
    }
}

} // namespace
