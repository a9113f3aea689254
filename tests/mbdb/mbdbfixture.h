// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the Manifest.mbdb tests: a backup folder around given "Manifest.mbdb" bytes,
// a loaded backup whose log is captured, and a progress object that records its calls.
#ifndef VELDRANE_TESTS_MBDBFIXTURE_H
#define VELDRANE_TESTS_MBDBFIXTURE_H

#include "logcapture.h"
#include "veldrane.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// Writes a plain backup folder of the Manifest.mbdb layout whose manifest holds mbdb as it is.
void writeMbdbFolder(const QString &folder, const QByteArray &mbdb);

// A backup loaded through the factory with a captured log.
class LoggedLoad {
public:
    LoggedLoad();
    ~LoggedLoad();
    bool load(const QString &folder);
    MobileBackup *backup() const { return loaded.get(); }
    // The log without the layout detection lines.
    QStringList messages() const;

private:
    LogCapture capture;
    Logger *logger;
    std::unique_ptr<MobileBackup> loaded;
};

struct RecordingProgress : DecryptProgress {
    QVector<qint64> totals;
    QVector<qint64> advances;
    int stopAfter = -1; // advance returns false from this call on; -1: never

    void setTotal(qint64 total) override { totals.append(total); }
    bool advance(qint64 bytes) override
    {
        advances.append(bytes);
        return stopAfter < 0 || advances.size() < stopAfter;
    }
};

// The names of the files and folders directly in folder, sorted; empty when it does not exist.
QStringList entryNames(const QString &folder);
QByteArray fileBytes(const QString &path);

#endif
