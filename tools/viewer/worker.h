// SPDX-License-Identifier: Apache-2.0
// The viewer's one worker thread object: it owns the Logger and the loaded MobileBackup and is
// the only code that calls the library, on its own thread, so that an unlock of seconds or an
// export of gigabytes never freezes the window. Results come back as signals with copied values.
#ifndef VELDRANE_VIEWER_WORKER_H
#define VELDRANE_VIEWER_WORKER_H

#include "viewertypes.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

class Logger;
class MobileBackup;

namespace viewer {

class BackupWorker : public QObject {
    Q_OBJECT
public:
    BackupWorker();
    ~BackupWorker() override;

    // From any thread: the running save or copy stops after the file it is writing.
    void requestCancel() { cancel.store(true); }

public slots:
    void open(const QString &folder);
    void unlock(const QString &password);
    // With the key of a key file (wiped here once used).
    void unlockWithKey(QByteArray key);
    // Decrypts the record into memory (up to the preview limit) and prepares its preview.
    void preview(const QString &fileID, qint64 size, const QString &name, int ticket);
    // Writes items under folder; with ExistingPolicy::Ask it first looks for files that are
    // already there and, when there are some, only reports them (existingFound).
    void save(const QString &what, const QString &folder, const QVector<viewer::SaveItem> &items,
              viewer::ExistingPolicy policy);
    // The library's decrypted copy of the whole backup into folder, which must be new or empty.
    void decryptedCopy(const QString &folder);
    void close();
    // The backups directly inside the roots, as `veldrane backups` finds them; reported with
    // backupsFound.
    void findBackups(const QStringList &roots);

signals:
    void backupsFound(const QVector<viewer::BackupSummary> &found);
    void opened(const viewer::BackupSummary &summary);
    void openFailed(const QString &folder, const QString &reason);
    void unlockFinished(bool ok);
    void recordsReady(const QVector<viewer::RecordRow> &rows);
    void previewReady(const viewer::Preview &preview, int ticket);
    void existingFound(const QString &what, const QString &folder, const QVector<viewer::SaveItem> &items,
                       const QStringList &existing);
    void jobStarted(const QString &what, int files, qint64 bytes);
    // After each file: how many files and bytes are done.
    void progress(int filesDone, qint64 bytesDone);
    void jobFinished(const viewer::JobSummary &summary);

private:
    static void logLine(const char *message, void *userData);
    void emitRecords();
    QString lastMessage() const;
    bool refuseOutput(const QString &folder, JobSummary &summary) const;

    Logger *logger = nullptr;
    std::unique_ptr<MobileBackup> backup;
    QStringList messages;
    std::atomic<bool> cancel{false};
};

} // namespace viewer

#endif
