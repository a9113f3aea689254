// SPDX-License-Identifier: Apache-2.0
// The key command: unlocks a backup once and saves the keys the password derives into a key file,
// which later runs take with --key-file instead of the password.
#include "commands.h"

#include "console.h"
#include "keyfile.h"
#include "session.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace cli {

int runKey(const Options &options)
{
    Session session(options);
    const QString target = options.positional.value(1);
    int code = session.load(options.positional.value(0));
    if (code != ExitOk)
        return code;
    if (!session.isEncrypted()) {
        error(QStringLiteral("%1 is not encrypted: it needs no key").arg(session.name()));
        return ExitUsage;
    }
    // Checked before the slow unlock: a key file is never replaced, never written into the backup.
    struct stat status;
    if (::lstat(QFile::encodeName(target).constData(), &status) == 0) {
        error(QStringLiteral("%1: it already exists; a key file is never replaced").arg(target));
        return ExitUsage;
    }
    code = session.checkTarget(target, QStringLiteral("key file"));
    if (code != ExitOk)
        return code;
    code = session.unlockIfEncrypted();
    if (code != ExitOk)
        return code;

    MobileBackup &backup = session.backup();
    KeyFile keyFile;
    keyFile.identifier = backup.backupInfo().uniqueIdentifier;
    keyFile.layout = backup.formatName();
    keyFile.key = backup.derivedKey();
    if (keyFile.key.isEmpty()) {
        error(QStringLiteral("%1: the library gave no key to save").arg(session.name()));
        return ExitBackup;
    }
    const QString problem = writeKeyFile(target, keyFile);
    if (!problem.isEmpty()) {
        error(QStringLiteral("%1: the key file cannot be written: %2").arg(target, problem));
        return problem.contains(QStringLiteral("already exists")) ? ExitUsage : ExitSomeFailed;
    }
    note(QStringLiteral("key file written: %1 (owner-only; as secret as the password)").arg(target),
         options.quiet);
    return ExitOk;
}

} // namespace cli
