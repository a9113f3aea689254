// What every layout shares: the folder, the logger, the device description, the factory that
// loads a folder, stored names, and the check of an output folder before anything is written.
#include "veldrane.h"

#include "backup/detect.h"

#include <QCryptographicHash>
#include <QFileInfo>

MobileBackup::MobileBackup() : logger(nullptr), ownsLogger(false) {}

MobileBackup::~MobileBackup()
{
    if (ownsLogger)
        delete logger;
}

MobileBackup *MobileBackup::loadFromPath(const QString &folder, Logger *logger)
{
    MobileBackup *backup = detectLayout(folder, logger);
    if (!backup)
        return nullptr;
    backup->path = folder;
    backup->backupDir = QDir(folder);
    if (logger) {
        backup->logger = logger;
    } else {
        backup->logger = new Logger;
        backup->ownsLogger = true;
    }
    backup->parseInfo();
    if (!backup->parseManifest() || !backup->loadFileList()) {
        delete backup;
        return nullptr;
    }
    return backup;
}

QString MobileBackup::calcBackupFilename(const QString &domain, const QString &relativePath)
{
    const QString name = domain + QLatin1Char('-') + relativePath;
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

QString MobileBackup::backupPath() const
{
    return path;
}

namespace {

// The canonical form of path, also when its last components do not exist yet: the nearest
// existing ancestor is resolved (links, "..") and the rest is appended.
QString canonicalOf(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    for (const QString &part : rest)
        canonical = QDir::cleanPath(canonical + QLatin1Char('/') + part);
    return canonical;
}

} // namespace

bool MobileBackup::checkOutputFolder(const QString &outFolder, QDir &out) const
{
    if (outFolder.isEmpty()) {
        logger->log("no output folder");
        return false;
    }
    const QString absolute = QFileInfo(outFolder).absoluteFilePath();
#ifdef _WIN32
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    const QString canonicalOut = canonicalOf(absolute);
    const QString canonicalBackup = canonicalOf(backupDir.absolutePath());
    if (QString::compare(canonicalOut, canonicalBackup, cs) == 0) {
        logger->log("output folder is the backup folder: %s", absolute.toUtf8().constData());
        return false;
    }
    // Below the backup folder the output would add files to the backup itself.
    if (canonicalOut.startsWith(canonicalBackup + QLatin1Char('/'), cs)) {
        logger->log("output folder is inside the backup folder: %s", absolute.toUtf8().constData());
        return false;
    }
    out = QDir(absolute);
    return true;
}
