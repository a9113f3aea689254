// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the fuzz targets and their seed generator: a silent but formatting logger, a
// framing that splits one input into named files, scratch folders, and a fatal check.
#ifndef VELDRANE_FUZZ_FUZZSUPPORT_H
#define VELDRANE_FUZZ_FUZZSUPPORT_H

#include "veldrane.h"

#include "crypto/keybag.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Each target defines its entry under this name; the replay test renames it per target.
#ifndef VELDRANE_FUZZ_ENTRY
#define VELDRANE_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

namespace vfuzz {

// A broken promise of the library: abort so that libFuzzer (or the replay test) reports it.
#define VFUZZ_CHECK(condition)                                                                               \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

inline QByteArray inputBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

// Every message is formatted and read to its end, so that a bad format argument shows up.
inline void consumeLine(const char *message, void *userData)
{
    *static_cast<size_t *>(userData) += std::strlen(message);
}

struct FormattingLogger {
    size_t total = 0;
    Logger *logger = Veldrane::createLogger(&consumeLine, &total);
    FormattingLogger() = default;
    FormattingLogger(const FormattingLogger &) = delete;
    FormattingLogger &operator=(const FormattingLogger &) = delete;
    ~FormattingLogger() { Veldrane::releaseLogger(logger); }
};

// Framing of named files: repeated [name index: 1 byte][length: 2 bytes big-endian][bytes]. The
// index picks a name from the target's table (modulo its size); a length that runs past the end
// takes what is left. A later file of the same name replaces the earlier one.
inline QMap<QString, QByteArray> splitNamedFiles(const QByteArray &input, const QStringList &names)
{
    QMap<QString, QByteArray> files;
    int pos = 0;
    while (!names.isEmpty() && input.size() - pos >= 3) {
        const int index = static_cast<unsigned char>(input[pos]) % names.size();
        const int length =
            (static_cast<unsigned char>(input[pos + 1]) << 8) | static_cast<unsigned char>(input[pos + 2]);
        pos += 3;
        const int take = qMin(length, input.size() - pos);
        files.insert(names[index], input.mid(pos, take));
        pos += take;
    }
    return files;
}

// The inverse of splitNamedFiles for the seed generator; files longer than 0xFFFF are cut.
inline QByteArray joinNamedFiles(const QVector<QPair<int, QByteArray>> &files)
{
    QByteArray out;
    for (const auto &file : files) {
        const int length = qMin(file.second.size(), 0xFFFF);
        out.append(static_cast<char>(file.first));
        out.append(static_cast<char>(length >> 8));
        out.append(static_cast<char>(length & 0xFF));
        out.append(file.second.left(length));
    }
    return out;
}

// A scratch folder for the life of the process; every input empties it again.
inline const QString &scratchRoot()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    static const QString path = dir.path();
    return path;
}

// An empty folder name below the scratch root.
inline QString freshFolder(const QString &name)
{
    QDir folder(scratchRoot() + QLatin1Char('/') + name);
    folder.removeRecursively();
    VFUZZ_CHECK(QDir().mkpath(folder.absolutePath()));
    return folder.absolutePath();
}

// Writes the named files into folder (sub-folders made); names come from the target's own table.
inline void writeNamedFiles(const QString &folder, const QMap<QString, QByteArray> &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = folder + QLatin1Char('/') + it.key();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        VFUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        VFUZZ_CHECK(file.write(it.value()) == it.value().size());
        file.close();
    }
}

// Names, types, sizes, modification times and digests of everything below folder.
inline QMap<QString, QByteArray> listTree(const QString &folder)
{
    QMap<QString, QByteArray> tree;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray entry = QByteArray::number(info.isSymLink()) + QByteArray::number(info.isDir()) + ' ' +
                           QByteArray::number(info.size()) + ' ' +
                           QByteArray::number(info.lastModified().toMSecsSinceEpoch());
        if (info.isFile() && !info.isSymLink()) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                entry += ' ' + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        }
        tree.insert(root.relativeFilePath(info.filePath()), entry);
    }
    return tree;
}

// PBKDF2 rounds that one fuzz input may ask for; real key bags ask for thousands, which would
// turn every input into a timeout without reaching any new code.
constexpr int kMaxFuzzRounds = 64;

// backup->unlock(password), unless the key bag of the backup asks for more than kMaxFuzzRounds
// rounds (the oldest layout's fixed 2000 rounds of its own check are cheap enough).
inline bool unlockCapped(MobileBackup *backup, const QString &password)
{
    const QByteArray &blob = backup->backupInfo().backupKeyBag;
    if (!blob.isEmpty()) {
        Keybag probe;
        probe.parse(blob, QByteArray());
        if (probe.iterations > kMaxFuzzRounds || probe.dpIterations > kMaxFuzzRounds)
            return false;
    }
    return backup->unlock(password);
}

// A progress that lets every record through and checks the calls' order.
class CountingProgress : public DecryptProgress {
public:
    void setTotal(qint64) override
    {
        VFUZZ_CHECK(totals == 0 && advances == 0);
        ++totals;
    }
    bool advance(qint64) override
    {
        VFUZZ_CHECK(totals == 1);
        ++advances;
        return true;
    }
    int totals = 0;
    int advances = 0;
};

// The fileID of the one stored file that the framed targets and their seeds name:
// "HomeDomain" and "Library/fuzz.txt".
inline const QString &fuzzFileID()
{
    static const QString id =
        MobileBackup::calcBackupFilename(QStringLiteral("HomeDomain"), QStringLiteral("Library/fuzz.txt"));
    return id;
}

// The files of a whole backup folder that fuzz_load builds from its input, by name index; the seed
// generator frames its backups with the same list, so both must come from here.
inline const QStringList &loadFileNames()
{
    static const QStringList list = {QStringLiteral("Status.plist"),
                                     QStringLiteral("Info.plist"),
                                     QStringLiteral("Manifest.plist"),
                                     QStringLiteral("Manifest.mbdb"),
                                     QStringLiteral("Manifest.db"),
                                     fuzzFileID() + QStringLiteral(".mdinfo"),
                                     fuzzFileID() + QStringLiteral(".mddata"),
                                     fuzzFileID(),
                                     fuzzFileID().left(2) + QLatin1Char('/') + fuzzFileID(),
                                     QStringLiteral("Manifest.db-wal")};
    return list;
}

// The password of every seed backup.
inline QString fuzzPassword()
{
    return QStringLiteral("fuzz password");
}

// Loads folder, lists its records, unlocks it (capped), decrypts it whole and one file into out,
// and checks what must hold of any folder: the folder is unchanged afterwards and nothing lies
// beside it and out in the scratch root.
inline void loadAndDecrypt(const QString &folder, const QString &out)
{
    const auto before = listTree(folder);
    FormattingLogger log;
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(folder, log.logger));
    if (backup) {
        for (int i = 0; i < backup->fileCount(); ++i)
            VFUZZ_CHECK(backup->fileAt(i) != nullptr);
        VFUZZ_CHECK(backup->fileAt(-1) == nullptr && backup->fileAt(backup->fileCount()) == nullptr);
        backup->backupInfo();
        unlockCapped(backup.get(), fuzzPassword());
        CountingProgress progress;
        backup->decryptTo(out, &progress);
        VFUZZ_CHECK(progress.totals == 1);
        QString written;
        if (backup->decryptFile(fuzzFileID(), out, written))
            VFUZZ_CHECK(written.startsWith(out + QLatin1Char('/')));
        VFUZZ_CHECK(!backup->decryptFile(fuzzFileID(), folder, written));
        backup.reset();
    }
    VFUZZ_CHECK(listTree(folder) == before);
    const QStringList top =
        QDir(scratchRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : top)
        VFUZZ_CHECK(name == QLatin1String("backup") || name == QLatin1String("out"));
}

} // namespace vfuzz

#endif
