// SPDX-License-Identifier: Apache-2.0
// Writing records of a backup under host-chosen names through a private staging folder inside the
// output, shared by both hosts: the staged copy, its modification time, and the per-file progress.
#ifndef VELDRANE_HOST_STAGEDEXPORT_H
#define VELDRANE_HOST_STAGEDEXPORT_H

#include <veldrane.h>

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace host {

// One export run into outFolder. Each record's plain content is first written into a hidden
// staging folder inside outFolder (".veldrane-staging-XXXXXX", removed with this object), so that
// no half-written file ever carries a real name; the host then moves it to its real name.
class StagedExport {
public:
    // Called after each file the host counts, with that file's bytes and the totals so far;
    // returns false to stop after that file.
    using FileDone = std::function<bool(qint64 fileBytes, int filesDone, qint64 bytesDone)>;

    StagedExport(MobileBackup &backup, const QString &outFolder);

    // Makes the staging folder; false (with errorString) when nothing can be written there.
    bool open();
    bool isOpen() const { return staging && staging->isValid(); }
    QString errorString() const { return error; }
    QString stagingPath() const { return isOpen() ? staging->path() : QString(); }

    // Puts the plain content of the record with fileID into the staging folder. A record with no
    // stored file (devices store none for an empty file) becomes an empty private file named
    // emptyName. On success stagedPath is the staged file; result is the library's result for the
    // record (Written or Short). On failure nothing of the record stays staged and errorString()
    // tells why an empty file could not be made (empty for a failed decryption).
    bool stage(const QString &fileID, bool stored, const QString &emptyName, QString &stagedPath,
               RecordResult &result);
    // Gives the staged file the record's modification time as the library tells it (none when
    // the layout has none). False when the time could not be set.
    bool stamp(const QString &stagedPath, const QDateTime &modified);
    // Removes whatever is left in the staging folder (a staged file that was not placed, and what
    // a layout's single-file decryption writes beside the file).
    void clear();

    // The progress and cancel hook: fileDone() counts one file of bytes and asks the hook.
    void setFileDone(FileDone hook) { onFileDone = std::move(hook); }
    bool fileDone(qint64 bytes);
    int filesDone() const { return files; }
    qint64 bytesDone() const { return bytes; }

private:
    static void onRecord(const MBFile *, RecordResult result, const QString &, void *self);

    MobileBackup &backup;
    QString out;
    std::unique_ptr<QTemporaryDir> staging;
    QString error;
    RecordResult lastResult = RecordResult::Failed;
    FileDone onFileDone;
    int files = 0;
    qint64 bytes = 0;
};

} // namespace host

#endif
