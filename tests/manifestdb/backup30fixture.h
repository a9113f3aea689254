// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the Manifest.db backup tests: a progress recorder, sample files, a private
// folder per test and a reader of database rows for comparing outputs.
#ifndef VELDRANE_TESTS_BACKUP30FIXTURE_H
#define VELDRANE_TESTS_BACKUP30FIXTURE_H

#include "foldersnapshot.h"
#include "logcapture.h"
#include "manifestdbwriter.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <gtest/gtest.h>

#include <memory>
#include <sqlite3.h>

struct ProgressLog : DecryptProgress {
    QVector<qint64> totals;
    QVector<qint64> advances;
    int stopAfter = -1; // advance returns false from this call on (1-based); -1 never

    void setTotal(qint64 total) override { totals.append(total); }
    bool advance(qint64 bytes) override
    {
        advances.append(bytes);
        return stopAfter < 0 || advances.size() < stopAfter;
    }
};

// Contents that cross the decryptor's chunk and pad boundaries, one per protection class.
inline QVector<vtest::BackupFile> sampleFiles()
{
    QVector<vtest::BackupFile> files;
    const struct {
        const char *domain;
        const char *path;
        int size;
        quint32 protectionClass;
    } specs[] = {
        {"HomeDomain", "Library/SMS/sms.db", 8191, 3},
        {"HomeDomain", "Library/Preferences/com.apple.x.plist", 16, 1},
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", 20000, 2},
        {"AppDomain-com.example.notes", "Documents/Caf\u00e9 notes.txt", 1, 4},
    };
    for (const auto &params : specs) {
        vtest::BackupFile file;
        file.domain = QString::fromUtf8(params.domain);
        file.relativePath = QString::fromUtf8(params.path);
        file.content = vtest::randomBytes(params.size);
        file.protectionClass = params.protectionClass;
        files.append(file);
    }
    return files;
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Every Files row of the database at path as "fileID|domain|relativePath|flags|hex(file)", sorted;
// empty when the database cannot be read. Opened immutable so the file is left as it is.
inline QStringList databaseRows(const QString &path)
{
    QStringList rows;
    sqlite3 *db = nullptr;
    const QByteArray uri = "file:" + QFile::encodeName(path) + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "select fileID, domain, relativePath, flags, hex(file) from Files", -1,
                           &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList fields;
            for (int i = 0; i < 5; ++i)
                fields << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
            rows << fields.join(QLatin1Char('|'));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    rows.sort();
    return rows;
}

// Points QDir::tempPath() at a folder of the test for its lifetime.
class TempPathScope {
public:
    explicit TempPathScope(const QString &folder)
        : old(qgetenv("TMPDIR")), hadOld(qEnvironmentVariableIsSet("TMPDIR"))
    {
        QDir().mkpath(folder);
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TempPathScope()
    {
        if (hadOld)
            qputenv("TMPDIR", old);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray old;
    bool hadOld;
};

inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class Backup30Test : public ::testing::Test {
protected:
    QTemporaryDir root;
    LogCapture capture;
    Veldrane facade;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        facade.setLogCallback(&LogCapture::callback, &capture);
    }
    QString backupFolder() const { return root.filePath(QStringLiteral("backup")); }
    // The captured lines without the layout detection's own.
    QStringList messages() const
    {
        QStringList lines;
        for (const QString &line : capture.lines)
            if (!line.startsWith(QLatin1String("db file: ")) &&
                !line.startsWith(QLatin1String("recognized as: ")))
                lines << line;
        return lines;
    }
    QString outFolder() const { return root.filePath(QStringLiteral("out")); }
    vtest::Backup30 write(const vtest::Backup30Spec &params)
    {
        return vtest::writeBackup30(backupFolder(), params);
    }

    // Loads a backup with its own logger, to look at its records.
    struct LoggerFree {
        void operator()(Logger *logger) const { Veldrane::releaseLogger(logger); }
    };
    struct BackupFree {
        void operator()(MobileBackup *backup) const { delete backup; }
    };
    std::unique_ptr<Logger, LoggerFree> logger{capture.makeLogger()};
    std::unique_ptr<MobileBackup, BackupFree> load()
    {
        return std::unique_ptr<MobileBackup, BackupFree>(
            MobileBackup::loadFromPath(backupFolder(), logger.get()));
    }
};

#endif
