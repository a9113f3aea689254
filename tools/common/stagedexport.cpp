// SPDX-License-Identifier: Apache-2.0
// The staging step both hosts' exports share: one record decrypted into a private folder inside
// the output, its modification time set, and the host's progress and cancel hook asked per file.
#include "stagedexport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace host {

StagedExport::StagedExport(MobileBackup &backup, const QString &outFolder) : backup(backup), out(outFolder) {}

bool StagedExport::open()
{
    staging = std::make_unique<QTemporaryDir>(QDir(out).absoluteFilePath(QStringLiteral(".veldrane-staging-XXXXXX")));
    if (staging->isValid())
        return true;
    error = staging->errorString();
    return false;
}

void StagedExport::onRecord(const MBFile *, RecordResult result, const QString &, void *self)
{
    static_cast<StagedExport *>(self)->lastResult = result;
}

bool StagedExport::stage(const QString &fileID, bool stored, const QString &emptyName, QString &stagedPath,
                         RecordResult &result)
{
    error.clear();
    result = RecordResult::Failed;
    if (!isOpen())
        return false;
    if (!stored) {
        stagedPath = QDir(staging->path()).absoluteFilePath(emptyName);
        QFile empty(stagedPath);
        if (!empty.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            error = empty.errorString();
            return false;
        }
        // As private as the copies of stored files.
        empty.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        result = RecordResult::Written;
        return true;
    }
    // Counted from the library's result for the record, not from what exists.
    lastResult = RecordResult::Failed;
    backup.setRecordCallback(&StagedExport::onRecord, this);
    const bool done = backup.decryptFile(fileID, staging->path(), stagedPath);
    backup.setRecordCallback(nullptr, nullptr);
    if (!done || (lastResult != RecordResult::Written && lastResult != RecordResult::Short)
        || !QFileInfo(stagedPath).isFile()) {
        clear();
        return false;
    }
    // What the layout wrote beside the content (the oldest layout's metadata file) is never
    // placed; the folder holding the content ("xx/" of Manifest.db) stays.
    const QString content = QFileInfo(stagedPath).absoluteFilePath();
    const QFileInfoList beside = QDir(staging->path()).entryInfoList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo &entry : beside) {
        if (entry.absoluteFilePath() != content)
            QFile::remove(entry.absoluteFilePath());
    }
    result = lastResult;
    return true;
}

bool StagedExport::stamp(const QString &stagedPath, const QDateTime &modified)
{
    if (!modified.isValid())
        return true;
    QFile staged(stagedPath);
    return staged.open(QIODevice::ReadOnly) && staged.setFileTime(modified, QFileDevice::FileModificationTime);
}

void StagedExport::clear()
{
    if (!isOpen())
        return;
    const QFileInfoList entries = QDir(staging->path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

bool StagedExport::fileDone(qint64 fileBytes)
{
    ++files;
    bytes += qMax<qint64>(0, fileBytes);
    return !onFileDone || onFileDone(fileBytes, files, bytes);
}

} // namespace host
