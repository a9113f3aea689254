// SPDX-License-Identifier: Apache-2.0
// The decrypt command: the whole backup through decryptTo, with progress, a count of what was
// written and what failed; the library makes the output a plain backup unless --keep-manifest.
#include "commands.h"

#include "console.h"
#include "interrupt.h"
#include "progress.h"
#include "records.h"
#include "session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

namespace cli {

namespace {

// The library's result for each record as it comes, on this thread and in record order.
struct DecryptTally {
    DecryptTally(ConsoleProgress &progress, Layout layout, HashList &hashes, bool resume)
        : progress(progress), layout(layout), hashes(hashes), resume(resume)
    {
    }

    // Does nothing when no list is open. After the first failed add the list takes no more lines,
    // so the message comes once and the run goes on; runDecrypt turns hashesFailed into
    // ExitSomeFailed.
    void hash(const QString &outPath)
    {
        QString reason;
        if (hashes.isOpen() && !hashesFailed && !hashes.add(outPath, reason)) {
            progress.message(QStringLiteral("the hashes file is incomplete: %1").arg(reason));
            hashesFailed = true;
        }
    }

    // A plain function pointer cannot carry an object, so the tally travels as self, the second
    // argument of setRecordCallback, and is cast back here.
    static void onRecord(const MBFile *record, RecordResult result, const QString &outPath, void *self)
    {
        static_cast<DecryptTally *>(self)->add(*record, result, outPath);
    }

    // The log lines that came since the previous record belong to this one. If the mark stood at
    // 12 and the log now holds 14 lines, addFrom looks from 12 on, and the mark then moves to 14
    // for the next record.
    void add(const MBFile &record, RecordResult result, const QString &outPath)
    {
        const int from = logMark;
        logMark = session ? session->logLines().size() : 0;
        addFrom(from, record, result, outPath);
        logMark = session ? session->logLines().size() : 0;
    }

    void addFrom(int logFrom, const MBFile &record, RecordResult result, const QString &outPath)
    {
        logMark = logFrom;
        // A record without a relative path is named by its file ID alone; the others show both, so
        // that a message can be traced to the stored file.
        const QString shown =
            record.relativePath.isEmpty()
                ? record.fileID
                : QStringLiteral("%1 (%2)").arg(shownName(record.domain, record.relativePath), record.fileID);
        switch (result) {
        // Short files are hashed and their bytes counted like whole ones, but they go into shorts
        // and not into written, and they make the exit code ExitSomeFailed.
        case RecordResult::Written:
        case RecordResult::Short:
            hash(outPath);
            if (result == RecordResult::Written) {
                ++written;
                bytes += QFileInfo(outPath).size();
                return;
            }
            ++shorts;
            bytes += QFileInfo(outPath).size();
            progress.message(QStringLiteral("short: %1 holds %2 bytes, its record says %3 (the stored "
                                            "file was cut short)")
                                 .arg(shown)
                                 .arg(QFileInfo(outPath).size())
                                 .arg(record.size));
            return;
        case RecordResult::Skipped:
            ++skipped;
            return;
        case RecordResult::Existing:
            // --resume: a decrypted file carries no record time, so the size alone tells that it
            // was written whole.
            if (resume && QFileInfo(outPath).size() == qMax<qint64>(0, record.size)) {
                hash(outPath);
                ++existing;
                return;
            }
            // Reached without --resume, or when the size differs from the record's: the file in
            // place is then a failure. A negative record size is compared as 0.
            ++failed;
            progress.message(QStringLiteral("%1 already exists; it is left as it is (--overwrite replaces it)")
                                 .arg(outPath));
            return;
        case RecordResult::Failed: {
            ++failed;
            // The library's own line for this record says why, as export does.
            const QString reason = session ? session->firstProblem(logMark) : QString();
            progress.message(reason.isEmpty() ? QStringLiteral("could not write %1").arg(shown)
                                              : QStringLiteral("could not write %1: %2").arg(shown, reason));
            return;
        }
        }
    }

    ConsoleProgress &progress;
    Layout layout;
    HashList &hashes;
    bool resume;
    // Null until runDecrypt sets it; without it the marks stay at 0 and failures are reported
    // without a reason.
    const Session *session = nullptr;
    int logMark = 0;
    bool hashesFailed = false;
    int existing = 0;
    int written = 0;
    int failed = 0;
    int shorts = 0;
    int skipped = 0;
    qint64 bytes = 0;
};

} // namespace

// Each step before the decryption returns its own exit code on failure, so a later step can count
// on the earlier ones. Once decryptTo has run, the function goes on to the end, since the hashes
// list must be closed and the summary shown even after failures or Ctrl-C.
int runDecrypt(const Options &options)
{
    Session session(options);
    const QString backupFolder = options.positional.value(0);
    const QString outFolder = options.positional.value(1);
    int code = session.load(backupFolder);
    if (code != ExitOk)
        return code;
    if (!session.isEncrypted()) {
        out(printable(QStringLiteral("%1 is not encrypted; there is nothing to decrypt and nothing was written")
                          .arg(backupFolder)));
        return ExitOk;
    }
    // The output folder is looked at before and after the unlock: a failure of the first call ends
    // the command before unlockIfEncrypted is reached.
    code = session.prepareOutput(outFolder, false);
    if (code == ExitOk)
        code = session.unlockIfEncrypted();
    if (code == ExitOk)
        code = session.prepareOutput(outFolder);
    if (code != ExitOk)
        return code;

    MobileBackup &backup = session.backup();
    const Layout layout = layoutOf(backup);
    // The total for the progress display and for the "interrupted after N of M files" message, so
    // it counts just the records that isHandledByDecryptTo accepts.
    int handled = 0;
    for (int i = 0; i < backup.fileCount(); ++i) {
        if (isHandledByDecryptTo(layout, *backup.fileAt(i)))
            ++handled;
    }
    if (handled == 0) {
        out(printable(QStringLiteral("%1 holds no stored file to decrypt; nothing was written").arg(backupFolder)));
        return ExitOk;
    }

    // Counted from the library's result for each record, never from what exists in the output.
    code = session.openHashes();
    if (code != ExitOk)
        return code;
    ConsoleProgress progress(handled, options.quiet);
    DecryptTally tally(progress, layout, session.hashes(), options.resume);
    tally.session = &session;
    // Starts after the lines logged by the load and the unlock, so that none of them is given as
    // the reason of the first failed record.
    tally.logMark = session.logLines().size();
    backup.setOverwrite(options.overwrite);
    backup.setRecordCallback(&DecryptTally::onRecord, &tally);
    // References, not copies: they are bound while the counts are still 0 and read after decryptTo
    // has filled them in.
    const int &written = tally.written;
    const int &failed = tally.failed;
    const int &skipped = tally.skipped;
    const qint64 &bytes = tally.bytes;

    backup.setPlainOutput(!options.keepManifest);
    backup.setThreads(session.threads());
    const int logFrom = session.logLines().size();
    // From here Ctrl-C only raises a flag; outside this pair of calls it ends the process at once,
    // which could leave a file half done.
    setCooperativeStop(true);
    const bool done = backup.decryptTo(outFolder, &progress);
    setCooperativeStop(false);
    // The callback points at the local tally, so it is removed before that goes out of scope.
    backup.setRecordCallback(nullptr, nullptr);
    progress.finish();
    const bool stopped = interruptRequested();

    // The library names each problem of the plain rewrite; a file list it cannot read is damaged.
    bool plainFailed = false;
    bool plainDamaged = false;
    const QString plainPrefix = QStringLiteral("plain output: ");
    // Only lines logged since logFrom count. "plain output: X is damaged" is shown as "X is
    // damaged" and sets both flags; the same line without " is damaged" sets plainFailed alone.
    for (const QString &line : session.logLines().mid(logFrom)) {
        if (!line.startsWith(plainPrefix))
            continue;
        error(line.mid(plainPrefix.size()));
        plainFailed = true;
        plainDamaged = plainDamaged || line.contains(QLatin1String(" is damaged"));
    }
    // A run that wrote files but did not finish counts as a failed rewrite even if no line says
    // so, unless it was interrupted or the manifest was to be kept.
    plainFailed = plainFailed || (!done && written > 0 && !options.keepManifest && !stopped);

    QString hashesReason;
    // Closed on an interrupted run too, so that the lines for the files already done reach the
    // disk.
    if (!session.hashes().close(hashesReason)) {
        error(QStringLiteral("the hashes file could not be written whole: %1").arg(hashesReason));
        tally.hashesFailed = true;
    }
    QString summary = summaryLine(QStringLiteral("decrypted"), outFolder, written, failed, skipped, bytes,
                                  progress.elapsedSeconds(), tally.shorts);
    // Relies on the exact wording of summaryLine: "3 files written, 0 failed" becomes "3 files
    // written, 5 already there, 0 failed". If that wording changed, the count would silently
    // vanish.
    if (options.resume)
        summary.replace(QStringLiteral(" files written,"),
                        QStringLiteral(" files written, %1 already there,").arg(tally.existing));
    note(summary, options.quiet);
    // An interruption outranks every other result, so its exit code is returned even when files
    // failed.
    if (stopped) {
        const QString kept = written > 0
                                 ? QStringLiteral("; the output holds the files written so far and the "
                                                  "backup's property lists")
                                 : QStringLiteral("; nothing was written");
        error(QStringLiteral("interrupted after %1 of %2 files%3")
                  .arg(progress.calls())
                  .arg(handled)
                  .arg(kept));
        return ExitInterrupted;
    }
    if (written == 0 && tally.shorts == 0 && tally.existing == 0)
        error(QStringLiteral("no file could be written"));
    // Damage to the backup outranks single failed files.
    if (plainDamaged)
        return ExitBackup;
    // Skipped records alone do not fail a run, but one that neither wrote a file nor found one in
    // place does. With --resume, 10 files already there and none written give ExitOk; 10 written
    // and 1 failed give ExitSomeFailed.
    return failed > 0 || tally.shorts > 0 || plainFailed || tally.hashesFailed ||
                   (written == 0 && tally.existing == 0)
               ? ExitSomeFailed
               : ExitOk;
}

} // namespace cli
