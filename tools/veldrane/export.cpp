// SPDX-License-Identifier: Apache-2.0
// The export command: every stored file under its real name, OUT/<domain>/<relative path>, with
// its modification time. The host chooses the records and checks their names; the library's
// decryptFiles writes them (on one thread per core by default), so that no half-written file
// ever carries a real name and nothing there is replaced unless asked.
#include "commands.h"

#include "choice.h"
#include "console.h"
#include "interrupt.h"
#include "progress.h"
#include "records.h"
#include "safepath.h"
#include "session.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

namespace cli {

namespace {

enum class Outcome { Written, Failed, Skipped, NotChosen, Short, Existing };

// What the host decided for one record before the library writes anything: its outcome, or that
// the library writes it as entry entry of decryptFiles.
struct Step {
    int record = 0;
    Outcome outcome = Outcome::NotChosen;
    QString reason;  // for Failed
    QString target;  // for Existing (--resume)
    int entry = -1;  // >= 0: written by the library
};

QString nameProblem(const MBFile &record)
{
    QString reason = unsafeNameReason(record.domain);
    if (!reason.isEmpty())
        return QStringLiteral("unsafe domain: %1").arg(reason);
    reason = unsafeNameReason(record.relativePath);
    if (!reason.isEmpty())
        return QStringLiteral("unsafe relative path: %1").arg(reason);
    return QString();
}

QString relativeName(const MBFile &record)
{
    return record.domain + QLatin1Char('/') + record.relativePath;
}

// --resume: a file in place with the record's size and modification time is done already.
bool alreadyThere(const MobileBackup &backup, const QDir &out, const MBFile &record, QString &target)
{
    const QString candidate = out.absoluteFilePath(relativeName(record));
    const QFileInfo info(candidate);
    if (!info.isFile() || info.isSymLink() || info.size() != qMax<qint64>(0, record.size))
        return false;
    if (backup.isInBackup(candidate))
        return false;
    // Only a file reached without any link below the output folder counts.
    QString walked = out.absolutePath();
    for (const QString &part : relativeName(record).split(QLatin1Char('/'))) {
        walked += QLatin1Char('/') + part;
        if (QFileInfo(walked).isSymLink())
            return false;
    }
    const QDateTime modified = backup.modifiedTime(record);
    if (modified.isValid() && info.lastModified().toSecsSinceEpoch() != modified.toSecsSinceEpoch())
        return false;
    target = candidate;
    return true;
}

bool hasStoredFile(const MobileBackup &backup, const MBFile &record)
{
    return QFileInfo(backup.storedFilePath(record.fileID)).isFile();
}

// What the host decides for one record: every rule but the writing itself.
Step decide(const MobileBackup &backup, const Options &options, const QDir &out, int index)
{
    Step step;
    step.record = index;
    const MBFile &record = *backup.fileAt(index);
    const Choice choice = choose(options, backup, record);
    if (choice == Choice::Left)
        return step;
    const ItemKind kind = itemKind(record.mode);
    step.outcome = Outcome::Skipped;
    if (kind == ItemKind::Folder || kind == ItemKind::Link)
        return step;
    if (kind == ItemKind::Unknown && record.size <= 0 && !hasStoredFile(backup, record))
        return step;
    step.outcome = Outcome::Failed;
    // A record whose names could not be read at the unlock (its metadata did not decrypt) has no
    // real name to be written under.
    if (choice == Choice::Undecided) {
        step.reason = QStringLiteral("its names could not be read from its encrypted metadata (see --verbose)");
        return step;
    }
    step.reason = nameProblem(record);
    if (!step.reason.isEmpty()) {
        if (record.size > 0 && !hasStoredFile(backup, record))
            step.reason = QStringLiteral("its stored file is missing from the backup");
        return step;
    }
    if (options.resume && alreadyThere(backup, out, record, step.target)) {
        step.outcome = Outcome::Existing;
        return step;
    }
    step.outcome = Outcome::Written;
    return step;
}

// Why the library could not write a record at target: asked of the backup and the output after
// the fact, so that the common case costs nothing.
QString failureReason(const MobileBackup &backup, const QDir &out, const MBFile &record, const QString &target)
{
    if (backup.isInBackup(target))
        return QStringLiteral("the path would lead into the backup folder");
    const bool stored = hasStoredFile(backup, record);
    if (!stored && record.size > 0)
        return QStringLiteral("its stored file is missing from the backup");
    const QStringList parts = relativeName(record).split(QLatin1Char('/'));
    QString walked = out.absolutePath();
    for (int i = 0; i + 1 < parts.size(); ++i) {
        walked += QLatin1Char('/') + parts.at(i);
        const QFileInfo info(walked);
        if (info.isSymLink() || (info.exists() && !info.isDir()))
            return QStringLiteral("%1 inside the output folder is a link or a file, not a folder; it is not "
                                  "followed")
                .arg(QStringList(parts.mid(0, i + 1)).join(QLatin1Char('/')));
    }
    if (!stored)
        return QStringLiteral("an empty file cannot be created at %1").arg(target);
    return QStringLiteral("its stored file could not be decrypted or copied (see --verbose)");
}

// One export run: the host's steps in record order, and the library's results for the entries it
// was given, merged back into that order on this thread. The library's progress calls come here
// first; the steps the host decided alone are counted between them where they belong.
class ExportRun : public DecryptProgress {
public:
    ExportRun(MobileBackup &backup, const QDir &out, ConsoleProgress &progress, HashList &hashes, bool printWritten)
        : backup(backup), out(out), progress(progress), hashes(hashes), printWritten(printWritten)
    {
    }

    // The host's own total was set on the console progress.
    void setTotal(qint64) override {}
    bool advance(qint64 bytes) override
    {
        if (stopped)
            return false;
        if (!progress.advance(bytes))
            stopped = true;
        return !stopped;
    }

    static void onRecord(const MBFile *, RecordResult result, const QString &outPath, void *self)
    {
        static_cast<ExportRun *>(self)->libraryResult(result, outPath);
    }

    // Counts the host's steps before step end (the library's next entry), or every one that is
    // left with -1; a stop ends the count.
    void countHostSteps(int end)
    {
        if (end < 0)
            end = steps.size();
        while (!stopped && next < end) {
            const Step &step = steps.at(next++);
            if (step.entry >= 0 || step.outcome == Outcome::NotChosen)
                continue;
            const MBFile &record = *backup.fileAt(step.record);
            switch (step.outcome) {
            case Outcome::Existing:
                hash(step.target);
                ++existing;
                break;
            case Outcome::Failed:
                fail(record, step.reason);
                break;
            case Outcome::Skipped:
                ++skipped;
                break;
            default:
                break;
            }
            if (!progress.advance(record.size))
                stopped = true;
        }
    }

    QVector<Step> steps;
    // The step of each entry given to the library, in their order.
    QVector<int> entrySteps;
    int next = 0;
    int nextEntry = 0;
    bool stopped = false;
    int written = 0;
    int failed = 0;
    int skipped = 0;
    int shorts = 0;
    int existing = 0;
    bool hashesFailed = false;
    qint64 bytes = 0;

private:
    void libraryResult(RecordResult result, const QString &target)
    {
        if (nextEntry >= entrySteps.size())
            return;
        const int step = entrySteps.at(nextEntry++);
        countHostSteps(step);
        next = step + 1;
        const MBFile &record = *backup.fileAt(steps.at(step).record);
        switch (result) {
        case RecordResult::Written:
        case RecordResult::Short: {
            const qint64 size = QFileInfo(target).size();
            bytes += size;
            if (result == RecordResult::Short) {
                hash(target);
                ++shorts;
                progress.message(QStringLiteral("short: %1 holds %2 bytes, its record says %3 (the stored file "
                                                "was cut short)")
                                     .arg(shownName(record.domain, record.relativePath))
                                     .arg(size)
                                     .arg(record.size));
                return;
            }
            if (printWritten)
                cli::out(printable(target));
            hash(target);
            ++written;
            return;
        }
        case RecordResult::Existing:
            fail(record, QStringLiteral("%1 already exists; it is left as it is (--overwrite replaces it)").arg(target));
            return;
        case RecordResult::Skipped:
        case RecordResult::Failed:
            fail(record, failureReason(backup, out, record, target));
            return;
        }
    }

    void fail(const MBFile &record, const QString &reason)
    {
        const QString name =
            record.relativePath.isEmpty() && record.domain.isEmpty()
                ? record.fileID
                : QStringLiteral("%1 (%2)").arg(shownName(record.domain, record.relativePath), record.fileID);
        progress.message(QStringLiteral("not written: %1: %2").arg(name, reason));
        ++failed;
    }

    void hash(const QString &target)
    {
        QString reason;
        if (hashes.isOpen() && !hashesFailed && !hashes.add(target, reason)) {
            progress.message(QStringLiteral("the hashes file is incomplete: %1").arg(reason));
            hashesFailed = true;
        }
    }

    MobileBackup &backup;
    const QDir &out;
    ConsoleProgress &progress;
    HashList &hashes;
    bool printWritten;
};

// Staging folders of a run that was killed before it could remove its own (the library's, and
// those of earlier versions of this program): they hold only partial copies and are never
// exported.
void removeStaleStaging(const QString &outFolder)
{
    const QFileInfoList stale = QDir(outFolder).entryInfoList(
        QStringList{QStringLiteral(".veldrane-partial-*"), QStringLiteral(".veldrane-staging-*")},
        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : stale) {
        if (!folder.isSymLink())
            QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace

int runExport(const Options &options)
{
    Session session(options);
    const QString outFolder = options.positional.value(1);
    int code = session.load(options.positional.value(0));
    if (code == ExitOk)
        code = session.prepareOutput(outFolder, false);
    if (code == ExitOk)
        code = session.unlockIfEncrypted();
    if (code == ExitOk)
        code = session.prepareOutput(outFolder);
    if (code != ExitOk)
        return code;
    return exportChosen(session, options, false);
}

int exportChosen(Session &session, const Options &options, bool printWritten)
{
    const QString outFolder = options.positional.value(1);
    if (options.resume)
        removeStaleStaging(outFolder);
    const int hashesOpened = session.openHashes();
    if (hashesOpened != ExitOk)
        return hashesOpened;
    MobileBackup &backup = session.backup();
    const QDir out(QFileInfo(outFolder).absoluteFilePath());

    qint64 total = 0;
    int chosen = 0;
    for (int i = 0; i < backup.fileCount(); ++i) {
        if (choose(options, backup, *backup.fileAt(i)) != Choice::Left) {
            total += qMax<qint64>(0, backup.fileAt(i)->size);
            ++chosen;
        }
    }
    ConsoleProgress progress(chosen, options.quiet);
    progress.setTotal(total);

    ExportRun run(backup, out, progress, session.hashes(), printWritten);
    QVector<FileTarget> entries;
    run.steps.reserve(backup.fileCount());
    for (int i = 0; i < backup.fileCount(); ++i) {
        Step step = decide(backup, options, out, i);
        if (step.outcome == Outcome::Written) {
            step.entry = entries.size();
            run.entrySteps.append(run.steps.size());
            entries.append({backup.fileAt(i)->fileID, relativeName(*backup.fileAt(i))});
        }
        run.steps.append(step);
    }

    setCooperativeStop(true);
    backup.setOverwrite(options.overwrite);
    backup.setThreads(session.threads());
    backup.setRecordCallback(&ExportRun::onRecord, &run);
    if (!entries.isEmpty())
        backup.decryptFiles(out.absolutePath(), entries, &run);
    backup.setRecordCallback(nullptr, nullptr);
    run.countHostSteps(-1);
    setCooperativeStop(false);
    progress.finish();
    const bool stopped = interruptRequested();

    QString reason;
    bool hashesFailed = run.hashesFailed;
    if (!session.hashes().close(reason)) {
        error(QStringLiteral("the hashes file could not be written whole: %1").arg(reason));
        hashesFailed = true;
    }
    QString summary = summaryLine(QStringLiteral("exported"), outFolder, run.written, run.failed, run.skipped,
                                  run.bytes, progress.elapsedSeconds(), run.shorts);
    if (options.resume)
        summary.replace(QStringLiteral(" files written,"),
                        QStringLiteral(" files written, %1 already there,").arg(run.existing));
    note(summary, options.quiet);
    if (stopped) {
        error(QStringLiteral("interrupted after %1 of %2 records")
                  .arg(progress.calls())
                  .arg(chosen));
        return ExitInterrupted;
    }
    return run.failed > 0 || run.shorts > 0 || hashesFailed ? ExitSomeFailed : ExitOk;
}

} // namespace cli
