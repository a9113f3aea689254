// SPDX-License-Identifier: Apache-2.0
// The facade a host drives: it owns one loaded backup and the Logger that all of the backup's
// messages go through, and writes decrypted copies of encrypted backups only.
#include "veldrane.h"

// Thread count, record callback and overwrite flag live in the facade's own fields, so a host may
// set them before a load, and they carry over to the next backup. Each of these setters also
// forwards its value to a backup that is already loaded. The other calls on the backup first test
// that one is there, and answer false or empty when it is not.
Veldrane::Veldrane() : backup(nullptr), logger(new Logger) {}

Veldrane::~Veldrane()
{
    // The backup keeps a pointer to the logger, so it goes first.
    delete backup;
    delete logger;
}

bool Veldrane::loadBackup(const QString &folder)
{
    // The old backup goes before the new one is read, so a failed load leaves none. Clearing the
    // pointer keeps the destructor from deleting it a second time if the load throws.
    delete backup;
    backup = nullptr;
    backup = MobileBackup::loadFromPath(folder, logger, threadCount);
    if (backup) {
        backup->setRecordCallback(recordCallback, recordUserData);
        backup->setOverwrite(overwriteOutput);
    }
    return backup != nullptr;
}

bool Veldrane::isEncrypted() const
{
    return backup && backup->backupInfo().isEncrypted;
}

bool Veldrane::unlock(const QString &password)
{
    return backup && backup->unlock(password);
}

QByteArray Veldrane::derivedKey() const
{
    return backup ? backup->derivedKey() : QByteArray();
}

bool Veldrane::unlockWithKey(const QByteArray &key)
{
    return backup && backup->unlockWithKey(key);
}

bool Veldrane::decryptTo(const QString &folder, DecryptProgress *progress)
{
    // False also when no backup is loaded, so the pointer used below is not null.
    if (!isEncrypted())
        return false;
    return backup->decryptTo(folder, progress);
}

QString Veldrane::decryptFile(const QString &outFolder, const QString &name)
{
    QString result;
    if (!isEncrypted())
        return result;
    // A failed call may have set the name already; clearing it makes an empty result mean failure.
    if (!backup->decryptFile(name, outFolder, result))
        result.clear();
    return result;
}

bool Veldrane::decryptFiles(const QString &folder, const QVector<FileTarget> &files, DecryptProgress *progress)
{
    if (!isEncrypted())
        return false;
    return backup->decryptFiles(folder, files, progress);
}

bool Veldrane::isInBackup(const QString &path) const
{
    return backup && backup->isInBackup(path);
}

Logger *Veldrane::createLogger(LogCallback callback, void *userData)
{
    // Separate from the facade's own logger: the caller owns it and hands it back through
    // releaseLogger.
    Logger *created = new Logger;
    created->setCallback(callback, userData);
    return created;
}

void Veldrane::releaseLogger(Logger *released)
{
    delete released;
}

void Veldrane::setLogCallback(LogCallback callback, void *userData)
{
    // The loaded backup holds this same Logger, so its next message already goes to the new
    // callback.
    logger->setCallback(callback, userData);
}

const char *Veldrane::version()
{
    return VELDRANE_VERSION_STRING;
}

void Veldrane::setThreads(int n)
{
    threadCount = n;
    if (backup)
        backup->setThreads(n);
}

void Veldrane::setRecordCallback(RecordCallback callback, void *userData)
{
    recordCallback = callback;
    recordUserData = userData;
    if (backup)
        backup->setRecordCallback(callback, userData);
}

void Veldrane::setOverwrite(bool overwrite)
{
    overwriteOutput = overwrite;
    if (backup)
        backup->setOverwrite(overwrite);
}
