// SPDX-License-Identifier: Apache-2.0
// What every layout shares: the folder, the logger, the device description, the factory that
// loads a folder, stored names, and the check of an output folder before anything is written.
#include "veldrane.h"

#include "backup/detect.h"
#include "backup/folderidentity.h"
#include "backup/mobilebackupprivate.h"
#include "backup/plistguard.h"
#include "crypto/keybag.h"
#include "crypto/legacykey.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <new>

// Loads a backup folder into an object of the detected layout and answers the questions that are
// the same for each layout. loadFromPath picks the layout, fills in the shared state, then runs
// parseInfo, parseManifest and loadFileList in that order; a failure of either of the last two
// yields null. checkOutputFolder and isInBackup compare paths with the folder identity taken
// there, and checkOutputFolder logs to the logger set there, so they need a loaded object.
const int MobileBackup::maxRecords;

bool MobileBackup::plistWithinBounds(const QByteArray &data)
{
    // The leading :: picks the free function; without it the name would find this member, which
    // would call itself without end.
    return ::plistWithinBounds(data);
}

MobileBackup::MobileBackup() : logger(nullptr), d(new Private), ownsLogger(false) {}

// The logger is deleted only if loadFromPath made it; one passed in by the caller is held as a
// bare pointer and must outlive this object.
MobileBackup::~MobileBackup()
{
    delete d;
    if (ownsLogger)
        delete logger;
}

MobileBackup::Private &MobileBackup::shared() const
{
    return *d;
}

void MobileBackup::setPlainOutput(bool plain)
{
    d->plainOutput = plain;
}

bool MobileBackup::plainOutput() const
{
    return d->plainOutput;
}

int MobileBackup::entryCount() const
{
    return fileCount() + d->otherEntries.size();
}

// With 3 records and 2 other entries, index 4 becomes 1, the second of the others, while index 5
// becomes 2, which is past the end and gives null.
const MBFile *MobileBackup::entryAt(int index) const
{
    if (index < 0)
        return nullptr;
    if (index < fileCount())
        return fileAt(index);
    index -= fileCount();
    return index < d->otherEntries.size() ? &d->otherEntries.at(index) : nullptr;
}

void MobileBackup::setThreads(int n)
{
    constexpr int kMaxThreads = 64;
    // 0 or -3 becomes 1, and 200 becomes 64.
    d->threads = qBound(1, n, kMaxThreads);
}

int MobileBackup::threads() const
{
    return d->threads;
}

MobileBackup *MobileBackup::loadFromPath(const QString &folder, Logger *logger)
{
    return loadFromPath(folder, logger, 1);
}

MobileBackup *MobileBackup::loadFromPath(const QString &folder, Logger *logger, int threads)
{
    MobileBackup *backup = nullptr;
    // Every input is bounded before it is held, so this is the machine running out of memory;
    // nothing is thrown across the interface.
    try {
        backup = detectLayout(folder, logger);
        if (!backup)
            return nullptr;
        backup->path = folder;
        backup->backupDir = QDir(folder);
        backup->d->identity = FolderIdentity::of(folder);
        // Before the file list: a plain "Manifest.db" is read with this count.
        backup->setThreads(threads);
        if (logger) {
            backup->logger = logger;
        } else {
            backup->logger = new Logger;
            backup->ownsLogger = true;
        }
        backup->parseInfo();
        // loadFileList runs only once parseManifest has succeeded, as || stops at the first
        // failure.
        if (!backup->parseManifest() || !backup->loadFileList()) {
            delete backup;
            return nullptr;
        }
        return backup;
    } catch (const std::bad_alloc &) {
        // Still null if detectLayout itself threw, in which case the delete does nothing.
        delete backup;
        if (logger)
            logger->log("out of memory");
        return nullptr;
    }
}

QString MobileBackup::calcBackupFilename(const QString &domain, const QString &relativePath)
{
    const QString name = domain + QLatin1Char('-') + relativePath;
    // The hash depends on the exact bytes, so the name is decomposed first: a one-character "é"
    // becomes "e" plus a combining accent, 65 CC 81 in UTF-8 instead of C3 A9.
    const QByteArray bytes = name.normalized(QString::NormalizationForm_D).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

QString MobileBackup::filePath(const QString &domain, const QString &relativePath) const
{
    return storedFilePath(calcBackupFilename(domain, relativePath));
}

const MBInfo &MobileBackup::backupInfo() const
{
    return info;
}

QByteArray MobileBackup::derivedKey() const
{
    return QByteArray();
}

bool MobileBackup::unlockWithKey(const QByteArray &)
{
    return false;
}

// 0 can also mean an encrypted backup whose key bag does not parse, or one with neither key bag
// nor authData.
qint64 MobileBackup::passwordRounds() const
{
    if (!info.isEncrypted)
        return 0;
    if (!info.backupKeyBag.isEmpty()) {
        Keybag keybag;
        if (!keybag.parse(info.backupKeyBag, QByteArray()))
            return 0;
        // Widened before adding, so even two counts of 4294967295 sum to 8589934590 without
        // overflow.
        return qint64(quint32(keybag.dpIterations)) + qint64(quint32(keybag.iterations));
    }
    return info.authData.isEmpty() ? 0 : kLegacyAuthIterations;
}

bool MobileBackup::isFileListComplete() const
{
    return fileListComplete;
}

QString MobileBackup::backupPath() const
{
    return path;
}

void MobileBackup::setRecordCallback(RecordCallback callback, void *userData)
{
    d->recordCallback = callback;
    d->recordUserData = userData;
}

void MobileBackup::setOverwrite(bool overwrite)
{
    d->overwrite = overwrite;
}

bool MobileBackup::isInBackup(const QString &path) const
{
    return placementOf(path, d->identity) != Placement::Outside;
}

// out is assigned only on success; on a refusal it keeps its old value and the reason is logged.
bool MobileBackup::checkOutputFolder(const QString &outFolder, QDir &out) const
{
    if (outFolder.isEmpty()) {
        logger->log("no output folder");
        return false;
    }
    const QString absolute = QFileInfo(outFolder).absoluteFilePath();
    switch (placementOf(absolute, d->identity)) {
    case Placement::Same:
        logger->log("output folder is the backup folder: %s", absolute.toUtf8().constData());
        return false;
    case Placement::Inside:
        // Below the backup folder the output would add files to the backup itself.
        logger->log("output folder is inside the backup folder: %s", absolute.toUtf8().constData());
        return false;
    case Placement::Outside:
        break;
    }
    out = QDir(absolute);
    return true;
}
