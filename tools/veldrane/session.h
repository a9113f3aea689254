// SPDX-License-Identifier: Apache-2.0
// One backup as the host holds it: loaded once through MobileBackup::loadFromPath with a Logger
// of the host's, and unlocked at most once. Failures are turned into one line and an exit code.
#ifndef VELDRANE_TOOL_SESSION_H
#define VELDRANE_TOOL_SESSION_H

#include "hashes.h"
#include "options.h"

#include <veldrane.h>

#include <QStringList>

#include <memory>

namespace cli {

class Session {
public:
    explicit Session(const Options &options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Both return ExitOk or the exit code of a failure that they have reported.
    int load(const QString &folder);
    // Asks for the password and unlocks an encrypted backup; an unencrypted one needs nothing.
    int unlockIfEncrypted();
    // Whether a password or key source was given without asking: --password-file, --key-file or
    // VELDRANE_PASSWORD (a terminal prompt is not one).
    bool hasKeySource() const;
    // Refuses the backup folder itself or a folder inside it, since writing there would change
    // the backup, and creates out when missing if create is set. Checked once before the (slow)
    // unlock and again, creating, after it.
    int prepareOutput(const QString &out, bool create = true) const;
    // ExitOk when path (of the given kind, "output folder" or "output file") is neither the
    // backup folder nor inside it, by the library's identity rule; else reports it and returns
    // ExitUsage.
    int checkTarget(const QString &path, const QString &what) const;
    // The --hashes file, checked before the unlock (never replaced, never in the backup) and
    // created by openHashes after it; both ExitOk when none was asked for.
    int checkHashes() const;
    int openHashes();
    HashList &hashes() { return hashList; }

    // The library's worker threads for this run: --threads, else one per core. The load and the
    // unlock (the rows of "Manifest.db") use them, and so does decrypt.
    int threads() const;

    MobileBackup &backup() const { return *loaded; }
    bool isEncrypted() const { return loaded->backupInfo().isEncrypted; }
    QString name() const { return folder; }
    // The library's log lines so far; index with a count taken earlier to see the newer ones.
    const QStringList &logLines() const { return lines; }
    // The first of the library's lines from index from on that tells a problem, or empty.
    QString firstProblem(int from) const;

private:
    static void onLog(const char *message, void *userData);
    int unlockWithKeyFile();

    struct LoggerRelease {
        void operator()(Logger *logger) const { Veldrane::releaseLogger(logger); }
    };

    Options options;
    QString folder;
    QStringList lines;
    // Declared before the backup, so that it is destroyed after it: the backup logs through it.
    std::unique_ptr<Logger, LoggerRelease> logger;
    std::unique_ptr<MobileBackup> loaded;
    HashList hashList;
};

} // namespace cli

#endif
