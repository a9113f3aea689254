// SPDX-License-Identifier: Apache-2.0
// The worker's operations: loading and unlocking, previews read into memory, and writing files
// under their real names through the library's decryptFiles, so that no half-written file ever
// carries a real name and nothing is replaced without the user's word.
#include "worker.h"

#include "backupsfinder.h"
#include "keyfile.h"
#include "preview.h"
#include "records.h"
#include "safepath.h"

#include <veldrane.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>
#include <functional>

namespace viewer {

namespace {

QDateTime recordModified(const MobileBackup &backup, const MBFile &record)
{
    return backup.modifiedTime(record);
}

// Domain and path come from the backup, so they are escaped before they reach a message. The
// result is for display and must not be used as a path.
QString shownName(const SaveItem &item)
{
    return escapeControls(item.domain + QLatin1Char('/') + item.relativePath, false);
}

// Progress of the library's whole-backup copy, with the worker's Cancel.
// The library's result for each record of the decrypted copy, counted for the summary.
struct CopyResults {
    int written = 0;
    int skipped = 0;
    int existing = 0;
    // A Short record is counted in written and also listed here, so the counts and the failures
    // need not add up to the number of records.
    QStringList failures;

    static void take(const MBFile *record, RecordResult result, const QString &, void *userData)
    {
        auto *self = static_cast<CopyResults *>(userData);
        // A record without a path is named by its fileID, so that its message still points to
        // something.
        const QString name = escapeControls(record->relativePath.isEmpty() ? record->fileID
                                                                            : record->domain + QLatin1Char('/') + record->relativePath,
                                            false);
        switch (result) {
        case RecordResult::Written:
            ++self->written;
            break;
        case RecordResult::Short:
            ++self->written;
            self->failures << BackupWorker::tr("%1: written, but shorter or longer than its record says").arg(name);
            break;
        case RecordResult::Skipped:
            ++self->skipped;
            break;
        case RecordResult::Existing:
            ++self->existing;
            break;
        case RecordResult::Failed:
            self->failures << BackupWorker::tr("%1: it could not be decrypted").arg(name);
            break;
        }
    }
};

// Turns the library's callbacks into the worker's signals. The library's total is in bytes, so the
// number of files is given to the constructor and joined to it in setTotal.
class CopyProgress : public DecryptProgress {
public:
    CopyProgress(BackupWorker &worker, std::atomic<bool> &cancel, int files)
        : worker(worker), cancel(cancel), files(files)
    {
    }
    void setTotal(qint64 total) override { emit worker.jobStarted(QStringLiteral("Decrypted copy"), files, total); }
    bool advance(qint64 bytes) override
    {
        // Each call counts as one file, whatever its size. A negative byte count adds nothing, so
        // the reported sum does not go backwards.
        ++done;
        this->bytes += qMax<qint64>(0, bytes);
        emit worker.progress(done, this->bytes);
        // Cancel takes effect between two calls: false asks the library to stop.
        return !cancel.load();
    }
    int done = 0;
    qint64 bytes = 0;

private:
    BackupWorker &worker;
    std::atomic<bool> &cancel;
    int files;
};

// One save: the viewer's own decisions for each item, and the library's result for the items it
// was given, counted in the items' order on the worker's thread; a file's progress after it.
class SaveRun : public DecryptProgress {
public:
    // What save decided for one item, at the same index as in items. Exactly one of three cases
    // holds: existing is set, failure has text, or entry is the item's position in the list given
    // to the library.
    struct Step {
        QString failure; // decided before the library: the reason it is not written
        bool existing = false;
        int entry = -1; // >= 0: written by the library
    };

    SaveRun(BackupWorker &worker, std::atomic<bool> &cancel, const MobileBackup &backup, JobSummary &summary,
            const QVector<SaveItem> &items, const QDir &out, std::function<QString()> lastMessage)
        : worker(worker), cancel(cancel), backup(backup), summary(summary), items(items), out(out),
          lastMessage(std::move(lastMessage))
    {
    }

    // Empty because save has already emitted jobStarted, with a count that includes the items the
    // library does not get.
    void setTotal(qint64) override {}
    // Relies on the library reporting a file's result through take before it calls this: fileDone
    // then adds the size that result left in placed.
    bool advance(qint64) override
    {
        fileDone();
        return !stopped;
    }

    // The record is not used: results are matched to items by their order alone, through
    // entrySteps. The entries must therefore be reported in the order they were given.
    static void take(const MBFile *, RecordResult result, const QString &outPath, void *self)
    {
        static_cast<SaveRun *>(self)->result(result, outPath);
    }

    // Counts the viewer's own steps before step end; Cancel stops before the next one.
    void countSteps(int end)
    {
        while (!stopped && next < end) {
            if (cancel.load()) {
                stopped = true;
                return;
            }
            const Step &step = steps.at(next);
            const SaveItem &item = items.at(next++);
            // Entries are counted in result when the library reports them. One still met here,
            // such as after an early stop of the library, is passed over without a count.
            if (step.entry >= 0)
                continue;
            if (step.existing)
                ++summary.existing;
            else
                summary.failures << BackupWorker::tr("%1: %2").arg(shownName(item), step.failure);
            placed = 0;
            fileDone();
        }
    }

    // Whether Cancel stopped the save before its last item.
    bool cancelled() const { return stopped && next < steps.size(); }

    QVector<Step> steps;
    QVector<int> entrySteps; // the item of each entry given to the library
    // Once set, it stays set: countSteps counts no more, and advance tells the library to stop.
    bool stopped = false;

private:
    void result(RecordResult result, const QString &outPath)
    {
        if (nextEntry >= entrySteps.size())
            return;
        // With four items of which item 1 already exists, entrySteps is {0, 2, 3}. The library's
        // second result gives index 2; countSteps(2) first counts item 1, then next becomes 3. So
        // counts and messages follow the order of the items.
        const int index = entrySteps.at(nextEntry++);
        countSteps(index);
        next = index + 1;
        const SaveItem &item = items.at(index);
        placed = 0;
        switch (result) {
        case RecordResult::Written:
        case RecordResult::Short:
            // The size is read from the file on disk, because it can differ from the size in the
            // record.
            placed = QFileInfo(outPath).size();
            ++summary.written;
            summary.bytes += placed;
            return;
        case RecordResult::Existing:
            ++summary.existing;
            return;
        case RecordResult::Skipped:
        case RecordResult::Failed:
            summary.failures << BackupWorker::tr("%1: %2").arg(shownName(item), reason(item, outPath));
            return;
        }
    }

    // Why the library wrote nothing for item, asked after the fact.
    QString reason(const SaveItem &item, const QString &target) const
    {
        if (backup.isInBackup(target))
            return BackupWorker::tr("the path leads into the backup folder, which is never written to");
        // Checks the folders on the way to the target, not the target itself: for "a/b/c.txt"
        // these are "a" and "a/b". The first link or non-folder found is taken as the reason;
        // otherwise the library's last message has to do.
        const QStringList parts = item.target.split(QLatin1Char('/'));
        QString walked = out.absolutePath();
        for (int i = 0; i + 1 < parts.size(); ++i) {
            walked += QLatin1Char('/') + parts.at(i);
            const QFileInfo info(walked);
            if (info.isSymLink())
                return BackupWorker::tr("the path would leave the chosen folder");
            if (info.exists() && !info.isDir())
                return BackupWorker::tr("its folder cannot be created (a file of that name may be in the way)");
        }
        return BackupWorker::tr("it could not be decrypted (%1)").arg(lastMessage());
    }

    void fileDone()
    {
        ++files;
        bytes += qMax<qint64>(0, placed);
        emit worker.progress(files, bytes);
        // Read after the progress signal, so a Cancel counts from the next item on and the file
        // just finished keeps its place in the summary.
        if (cancel.load())
            stopped = true;
    }

    BackupWorker &worker;
    std::atomic<bool> &cancel;
    const MobileBackup &backup;
    JobSummary &summary;
    const QVector<SaveItem> &items;
    const QDir &out;
    std::function<QString()> lastMessage;
    int next = 0;
    int nextEntry = 0;
    int files = 0;
    qint64 bytes = 0;
    // Bytes of the item being counted, for the next fileDone. It is set to 0 for each item that
    // was not written, or the size of the file before would be added again.
    qint64 placed = 0;
};

} // namespace

BackupWorker::BackupWorker() : logger(Veldrane::createLogger(&BackupWorker::logLine, this)) {}

BackupWorker::~BackupWorker()
{
    // The backup was loaded with this logger, so it has to go before the logger is released.
    backup.reset();
    Veldrane::releaseLogger(logger);
}

void BackupWorker::logLine(const char *message, void *userData)
{
    auto *self = static_cast<BackupWorker *>(userData);
    // Keeps the last 50 messages: the 51st pushes out the first. They are stored raw; lastMessage
    // escapes the one it returns.
    self->messages.append(QString::fromUtf8(message));
    if (self->messages.size() > 50)
        self->messages.removeFirst();
    if (qEnvironmentVariableIsSet("VELDRANE_VIEWER_LOG"))
        std::fprintf(stderr, "veldrane-viewer: library: %s\n", message);
}

QString BackupWorker::lastMessage() const
{
    return messages.isEmpty() ? QString() : escapeControls(messages.last(), false);
}

void BackupWorker::close()
{
    backup.reset();
    messages.clear();
}

void BackupWorker::findBackups(const QStringList &roots)
{
    // Sent as one list after all roots, and also when it is empty. The type and the record count
    // of each summary stay at their defaults, since the search does not fill them.
    QVector<BackupSummary> found;
    for (const QString &root : roots) {
        for (const cli::FoundBackup &backup : cli::findBackups(root, false)) {
            BackupSummary summary;
            summary.folder = backup.folder;
            summary.deviceName = backup.deviceName;
            summary.productVersion = backup.systemVersion;
            summary.formatName = backup.layout;
            summary.lastBackup = backup.lastBackup;
            summary.encrypted = backup.encrypted;
            found.append(summary);
        }
    }
    emit backupsFound(found);
}

void BackupWorker::open(const QString &folder)
{
    // The old backup and its messages go first, so after a failed open none is loaded, and the
    // message quoted below belongs to this attempt.
    backup.reset();
    messages.clear();
    const QFileInfo info(folder);
    if (!info.isDir()) {
        emit openFailed(folder, tr("There is no folder at %1.").arg(escapeControls(folder, false)));
        return;
    }
    // One worker thread of the library per core for the load, the unlock and the decrypted copy;
    // this thread stays the caller's thread of every call, and the results are those of one.
    backup.reset(MobileBackup::loadFromPath(info.absoluteFilePath(), logger, QThread::idealThreadCount()));
    if (!backup) {
        QString reason = tr("This folder is not a device backup that Veldrane can read, or it is damaged.");
        if (!messages.isEmpty())
            reason += QLatin1Char('\n') + tr("Last message: %1").arg(lastMessage());
        emit openFailed(folder, reason);
        return;
    }
    const MBInfo &mb = backup->backupInfo();
    BackupSummary summary;
    summary.folder = info.absoluteFilePath();
    summary.deviceName = mb.deviceName;
    summary.productVersion = mb.productVersion;
    summary.productType = mb.productType;
    summary.formatName = backup->formatName();
    summary.lastBackup = backup->lastBackupTime();
    summary.encrypted = mb.isEncrypted;
    summary.records = backup->fileCount();
    emit opened(summary);
    // The records of an encrypted backup follow only after unlock or unlockWithKey has succeeded.
    // In both cases the receiver gets the state signal before the rows.
    if (!summary.encrypted)
        emitRecords();
}

void BackupWorker::unlock(const QString &password)
{
    if (!backup) {
        emit unlockFinished(false);
        return;
    }
    const bool ok = backup->unlock(password);
    emit unlockFinished(ok);
    if (ok)
        emitRecords();
}

void BackupWorker::unlockWithKey(QByteArray key)
{
    const bool ok = backup && backup->unlockWithKey(key);
    // Runs for a wrong key and for no open backup as well, and before the signal, so the key bytes
    // are not kept while receivers react.
    cli::wipeKeyBytes(key);
    emit unlockFinished(ok);
    if (ok)
        emitRecords();
}

// Needs an open backup; the callers make sure of it. Records that come back null are left out, so
// there can be fewer rows than fileCount says.
void BackupWorker::emitRecords()
{
    QVector<RecordRow> rows;
    const int count = backup->fileCount();
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const MBFile *record = backup->fileAt(i);
        if (!record)
            continue;
        RecordRow row;
        row.fileID = record->fileID;
        row.domain = record->domain;
        row.relativePath = record->relativePath;
        row.size = record->size;
        row.modified = recordModified(*backup, *record);
        row.protectionClass = record->protectionClass;
        row.mode = record->mode;
        rows.append(row);
    }
    emit recordsReady(rows);
}

// Each path answers with exactly one previewReady that carries ticket unchanged, so the receiver
// can tell a late answer from the one it waits for.
void BackupWorker::preview(const QString &fileID, qint64 size, const QString &name, int ticket)
{
    Preview result;
    if (!backup) {
        result.text = tr("No backup is open.");
        emit previewReady(result, ticket);
        return;
    }
    if (size > kPreviewLimit) {
        result.kind = Preview::TooLarge;
        result.fileID = fileID;
        result.title = tr("%1, %2").arg(escapeControls(name, false), humanSize(size));
        result.text = tr("This file is larger than the preview limit of %1, so it is not decrypted for a "
                         "preview. Use Save to write it to a folder.")
                          .arg(humanSize(kPreviewLimit));
        emit previewReady(result, ticket);
        return;
    }
    QByteArray data;
    // The limit is passed again because size is only what the caller said; the test above spares
    // the read, this one bounds it.
    if (!backup->readFileData(fileID, kPreviewLimit, data)) {
        result.kind = Preview::Failed;
        result.fileID = fileID;
        result.title = escapeControls(name, false);
        result.text = tr("The file cannot be read: %1").arg(lastMessage());
        emit previewReady(result, ticket);
        return;
    }
    result = makePreview(data, name);
    result.fileID = fileID;
    // The plain bytes live no longer than the preview needs them.
    data.fill('\0');
    emit previewReady(result, ticket);
}

// True means that the job must not start; the reason is then in summary and the caller only has to
// emit it. The missing backup is tested first because the last test dereferences backup.
bool BackupWorker::refuseOutput(const QString &folder, JobSummary &summary) const
{
    QString reason;
    if (!backup)
        reason = tr("No backup is open.");
    else if (folder.isEmpty())
        reason = tr("No folder was chosen.");
    else if (backup->isInBackup(folder))
        reason = tr("%1 is the backup folder or lies inside it; the backup is never written to. Choose "
                    "another folder.")
                     .arg(escapeControls(folder, false));
    if (reason.isEmpty())
        return false;
    summary.refused = true;
    summary.failures << reason;
    return true;
}

void BackupWorker::save(const QString &what, const QString &folder, const QVector<SaveItem> &items,
                        ExistingPolicy policy)
{
    // Clears a Cancel left from an earlier job, which would otherwise stop this one at its first
    // item.
    cancel.store(false);
    JobSummary summary;
    summary.what = what;
    summary.folder = folder;
    if (refuseOutput(folder, summary)) {
        emit jobFinished(summary);
        return;
    }
    const QDir out(QFileInfo(folder).absoluteFilePath());
    if (policy == ExistingPolicy::Ask) {
        QStringList existing;
        for (const SaveItem &item : items) {
            const QFileInfo target(out.absoluteFilePath(item.target));
            // exists() follows links and is false for a dangling one; isSymLink catches that case,
            // so a link also counts as something in the way.
            if (target.exists() || target.isSymLink())
                existing << item.target;
        }
        if (!existing.isEmpty()) {
            // Ends without jobFinished, and nothing has been created yet. The signal carries all
            // arguments, so that save can be called again with Replace or Skip.
            emit existingFound(what, folder, items, existing);
            return;
        }
    }
    if (!QDir().mkpath(out.absolutePath())) {
        summary.refused = true;
        summary.failures << tr("The folder %1 cannot be created.").arg(escapeControls(folder, false));
        emit jobFinished(summary);
        return;
    }
    qint64 total = 0;
    for (const SaveItem &item : items)
        total += qMax<qint64>(0, item.size);
    emit jobStarted(what, items.size(), total);

    // The viewer decides what is written and under which name; the library writes the files (on
    // its workers), each under a hidden name first, with the record's time.
    SaveRun run(*this, cancel, *backup, summary, items, out, [this] { return lastMessage(); });
    QVector<FileTarget> entries;
    for (int i = 0; i < items.size(); ++i) {
        const SaveItem &item = items.at(i);
        SaveRun::Step step;
        step.failure = [&]() -> QString {
            const QString problem = cli::unsafeNameReason(item.target);
            if (!problem.isEmpty())
                return tr("unsafe name: %1").arg(problem);
            const QFileInfo targetInfo(out.absoluteFilePath(item.target));
            const bool exists = targetInfo.exists() || targetInfo.isSymLink();
            // Under Ask this can still happen when a file appeared after the check above; it is
            // then left alone as with Skip. The empty string returned here is not a go-ahead,
            // which is why existing is tested beside failure below.
            if (exists && policy != ExistingPolicy::Replace) {
                step.existing = true;
                return QString();
            }
            if (exists && targetInfo.isDir() && !targetInfo.isSymLink())
                return tr("a folder of that name is in the way");
            // A missing stored file matters only when the record has a size; an empty file can be
            // written without one.
            if (item.size > 0 && !QFileInfo(backup->storedFilePath(item.fileID)).isFile())
                return tr("its stored file is missing from the backup");
            return QString();
        }();
        if (step.failure.isEmpty() && !step.existing) {
            // Taken before the append, so it is the index the entry is about to get. entries and
            // entrySteps must grow together, as result finds the item by that position.
            step.entry = entries.size();
            run.entrySteps.append(i);
            entries.append({item.fileID, item.target});
        }
        run.steps.append(step);
    }
    // With overwriting off, the library is also told to leave alone a file that appears between
    // the checks above and the write.
    backup->setOverwrite(policy == ExistingPolicy::Replace);
    backup->setRecordCallback(&SaveRun::take, &run);
    if (!entries.isEmpty())
        backup->decryptFiles(out.absolutePath(), entries, &run);
    // The callback points to run, which lives only in this call, so it must be cleared before
    // returning.
    backup->setRecordCallback(nullptr, nullptr);
    backup->setOverwrite(true);
    // Counts the viewer's own steps after the last entry, or all of them when the library got
    // none. After a Cancel it adds nothing.
    run.countSteps(items.size());
    // A Cancel that is noticed only after the last item does not count: with three items, next is
    // then 3 and the save is reported as complete.
    summary.cancelled = run.cancelled();
    emit jobFinished(summary);
}

void BackupWorker::decryptedCopy(const QString &folder)
{
    cancel.store(false);
    JobSummary summary;
    summary.what = tr("Decrypted copy");
    summary.folder = folder;
    if (refuseOutput(folder, summary)) {
        emit jobFinished(summary);
        return;
    }
    const QDir out(folder);
    // Hidden and system entries count too, so a folder that only looks empty is refused. One that
    // does not exist yet is accepted.
    if (out.exists() && !out.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        summary.refused = true;
        summary.failures << tr("%1 is not empty. A decrypted copy goes into a new or empty folder, so that "
                               "nothing is replaced.")
                                .arg(escapeControls(folder, false));
        emit jobFinished(summary);
        return;
    }
    if (!backup->backupInfo().isEncrypted) {
        summary.refused = true;
        summary.failures << tr("This backup is not encrypted; it needs no decrypted copy.");
        emit jobFinished(summary);
        return;
    }
    CopyProgress progress(*this, cancel, backup->fileCount());
    CopyResults results;
    // A copy that opens as an unencrypted backup, here and in other tools; nothing replaced.
    backup->setPlainOutput(true);
    // These settings stay with the open backup, so they are put back after the copy whether it
    // succeeded or not; a later save would otherwise inherit them.
    backup->setOverwrite(false);
    backup->setRecordCallback(&CopyResults::take, &results);
    const bool ok = backup->decryptTo(folder, &progress);
    backup->setRecordCallback(nullptr, nullptr);
    backup->setOverwrite(true);
    backup->setPlainOutput(false);
    summary.cancelled = cancel.load();
    // Summed from the disk, so files without a record of their own count as well. The folder was
    // new or empty before, so the sum covers what the copy left there, also after a Cancel or a
    // failure.
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    summary.written = results.written;
    summary.skipped = results.skipped;
    summary.existing = results.existing;
    summary.failures = results.failures;
    summary.bytes = bytes;
    // Added after the results of the single records, whose counts stay valid for the part that was
    // written.
    if (!ok)
        summary.failures << tr("The copy is not complete: %1").arg(lastMessage());
    emit jobFinished(summary);
}

} // namespace viewer
