// SPDX-License-Identifier: Apache-2.0
// Folder writing, loading with a captured log and listings for the Manifest.mbdb tests.
#include "mbdbfixture.h"

#include "backupwriter.h"

#include <QDir>
#include <QFile>

// Writes, loads and lists backup folders for the tests. A folder states version 2.4, which selects
// the Manifest.mbdb layout, and a manifest without encryption, so no unlock is needed; load() then
// keeps the backup while messages() filters what was logged.
void writeMbdbFolder(const QString &folder, const QByteArray &mbdb)
{
    vtest::BackupWriter writer(folder);
    const vtest::DeviceInfo device;
    writer.writeStatus(QStringLiteral("2.4"));
    writer.writeInfo(device);
    writer.writeManifest(vtest::BackupWriter::manifest(device, false));
    writer.writeFile(QStringLiteral("Manifest.mbdb"), mbdb);
}

LoggedLoad::LoggedLoad() : logger(capture.makeLogger()) {}

LoggedLoad::~LoggedLoad()
{
    // The backup logs through the logger, so it goes first.
    loaded.reset();
    Veldrane::releaseLogger(logger);
}

bool LoggedLoad::load(const QString &folder)
{
    // A second load replaces the backup, but capture.lines is not cleared here.
    loaded.reset(MobileBackup::loadFromPath(folder, logger));
    return loaded != nullptr;
}

QStringList LoggedLoad::messages() const
{
    QStringList kept;
    for (const QString &line : capture.lines) {
        if (!line.startsWith(QLatin1String("db file: ")) &&
            !line.startsWith(QLatin1String("recognized as: ")))
            kept.append(line);
    }
    return kept;
}

QStringList entryNames(const QString &folder)
{
    // Hidden and system entries are included, so that a stray output cannot go unseen.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads like an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
