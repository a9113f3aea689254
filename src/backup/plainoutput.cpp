// SPDX-License-Identifier: Apache-2.0
// Editing the output's property lists with libplist, through the library's bounds. Each file keeps
// the form it had (binary or XML) and is replaced through QSaveFile, so that an interrupted
// rewrite leaves the old file.
#include "backup/plainoutput.h"

#include "backup/plist.h"
#include "manifestdb/plainmanifestdb.h"
#include "mbdb/plainmbdb.h"
#include "veldrane.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <plist/plist.h>

#include <memory>

namespace {

QString linkProblem(const QString &path)
{
    return QStringLiteral("%1 is a link; it is not rewritten").arg(path);
}

const char *const kKeyMaterial[] = {"BackupKeyBag", "ManifestKey", "AuthData"};

// Reads path, lets edit change the dictionary, and writes it back in its own form. edit returns
// false when nothing needs writing.
template <typename Edit> QString rewritePlist(const QString &path, Edit edit)
{
    // QSaveFile writes through a link to its target: a link in the output is never followed.
    if (QFileInfo(path).isSymLink())
        return linkProblem(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty())
        return QStringLiteral("%1 is empty").arg(path);

    PlistPtr root = parsePlist(bytes);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return QStringLiteral("%1 is not a property list dictionary").arg(path);
    if (!edit(root.get()))
        return QString();

    const bool binary = bytes.startsWith("bplist00");
    const QByteArray written = serializePlist(root.get(), !binary);
    if (written.isEmpty())
        return QStringLiteral("%1 could not be written as a property list").arg(path);

    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(written) != written.size() || !save.commit())
        return QStringLiteral("%1 cannot be written: %2").arg(path, save.errorString());
    return QString();
}

bool clearEncrypted(plist_t dict)
{
    plist_dict_set_item(dict, "IsEncrypted", plist_new_bool(0));
    return true;
}

void logProblem(Logger *logger, const QString &problem)
{
    if (logger)
        logger->log("plain output: %s", problem.toUtf8().constData());
}

} // namespace

bool writePlainOutput(const QDir &out, PlainFileList list, const QStringList &mdinfoNames, Logger *logger)
{
    FileListRewrite fileList;
    const QString listName = list == PlainFileList::Mbdb ? QStringLiteral("Manifest.mbdb") : QStringLiteral("Manifest.db");
    if (list != PlainFileList::None && QFileInfo(out.absoluteFilePath(listName)).isSymLink())
        fileList.problem = linkProblem(out.absoluteFilePath(listName));
    else if (list == PlainFileList::Mbdb)
        fileList = clearMbdbKeys(out.absoluteFilePath(QStringLiteral("Manifest.mbdb")));
    else if (list == PlainFileList::ManifestDb)
        fileList = clearManifestDbKeys(out.absoluteFilePath(QStringLiteral("Manifest.db")));
    if (!fileList.problem.isEmpty()) {
        logProblem(logger, fileList.problem);
        logProblem(logger, QStringLiteral("%1 keeps the backup's property lists, which still say \"encrypted\"")
                               .arg(out.absolutePath()));
        return false;
    }
    bool ok = true;
    const QString manifest =
        rewritePlist(out.absoluteFilePath(QStringLiteral("Manifest.plist")), [](plist_t dict) {
            clearEncrypted(dict);
            for (const char *key : kKeyMaterial) {
                if (plist_dict_get_item(dict, key))
                    plist_dict_remove_item(dict, key);
            }
            return true;
        });
    if (!manifest.isEmpty()) {
        logProblem(logger, manifest);
        ok = false;
    }
    for (const QString &name : mdinfoNames) {
        const QString problem = rewritePlist(out.absoluteFilePath(name), [](plist_t dict) {
            if (!plist_dict_get_item(dict, "IsEncrypted"))
                return false;
            return clearEncrypted(dict);
        });
        if (!problem.isEmpty()) {
            logProblem(logger, problem);
            ok = false;
        }
    }
    return ok;
}
