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

int runDecrypt(const Options &options)
{
    Session session(options);
    const QString backupFolder = options.positional.value(0);
    const QString outFolder = options.positional.value(1);
    int code = session.load(backupFolder);
    if (code != ExitOk)
        return code;
    if (!session.isEncrypted()) {
        out(QStringLiteral("%1 is not encrypted; there is nothing to decrypt and nothing was written")
                .arg(backupFolder));
        return ExitOk;
    }
    code = session.prepareOutput(outFolder, false);
    if (code == ExitOk)
        code = session.unlockIfEncrypted();
    if (code == ExitOk)
        code = session.prepareOutput(outFolder);
    if (code != ExitOk)
        return code;

    MobileBackup &backup = session.backup();
    const Layout layout = layoutOf(backup);
    const QDir outDir(outFolder);
    QVector<int> handled;
    int skipped = 0;
    for (int i = 0; i < backup.fileCount(); ++i) {
        const MBFile &record = *backup.fileAt(i);
        if (!isHandledByDecryptTo(layout, record)) {
            ++skipped;
            continue;
        }
        handled.append(i);
        // A copy left by an earlier run would look like this run's output even if it failed.
        for (const QString &name : backup.outputNames(record))
            QFile::remove(outDir.absoluteFilePath(name));
    }
    if (handled.isEmpty()) {
        out(QStringLiteral("%1 holds no stored file to decrypt; nothing was written").arg(backupFolder));
        return ExitOk;
    }

    ConsoleProgress progress(handled.size(), options.quiet);
    int written = 0;
    int failed = 0;
    qint64 bytes = 0;
    progress.onAdvance([&](int call) {
        if (call > handled.size())
            return;
        const MBFile &record = *backup.fileAt(handled.at(call - 1));
        const QStringList names = backup.outputNames(record);
        const QFileInfo content(outDir.absoluteFilePath(names.value(0)));
        if (content.exists()) {
            ++written;
            bytes += content.size();
            return;
        }
        ++failed;
        const QString shown =
            record.relativePath.isEmpty()
                ? record.fileID
                : QStringLiteral("%1 (%2)").arg(shownName(record.domain, record.relativePath), record.fileID);
        progress.message(QStringLiteral("could not write %1").arg(shown));
    });

    backup.setPlainOutput(!options.keepManifest);
    const int logFrom = session.logLines().size();
    setCooperativeStop(true);
    const bool done = backup.decryptTo(outFolder, &progress);
    setCooperativeStop(false);
    progress.finish();
    const bool stopped = interruptRequested();

    // The library names each problem of the plain rewrite; a file list it cannot read is damaged.
    bool plainFailed = false;
    bool plainDamaged = false;
    const QString plainPrefix = QStringLiteral("plain output: ");
    for (const QString &line : session.logLines().mid(logFrom)) {
        if (!line.startsWith(plainPrefix))
            continue;
        error(line.mid(plainPrefix.size()));
        plainFailed = true;
        plainDamaged = plainDamaged || line.contains(QLatin1String(" is damaged"));
    }
    plainFailed = plainFailed || (!done && written > 0 && !options.keepManifest && !stopped);

    note(summaryLine(QStringLiteral("decrypted"), outFolder, written, failed, skipped, bytes,
                     progress.elapsedSeconds()),
         options.quiet);
    if (stopped) {
        const QString kept = written > 0
                                 ? QStringLiteral("; the output holds the files written so far and the "
                                                  "backup's property lists")
                                 : QStringLiteral("; nothing was written");
        error(QStringLiteral("interrupted after %1 of %2 files%3")
                  .arg(progress.calls())
                  .arg(handled.size())
                  .arg(kept));
        return ExitInterrupted;
    }
    if (written == 0)
        error(QStringLiteral("no file could be written"));
    if (plainDamaged)
        return ExitBackup;
    return failed > 0 || plainFailed || written == 0 ? ExitSomeFailed : ExitOk;
}

} // namespace cli
