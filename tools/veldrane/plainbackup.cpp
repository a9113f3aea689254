// Editing the output's property lists with libplist. Each file keeps the form it had (binary or
// XML) and is replaced through QSaveFile, so that an interrupted rewrite leaves the old file.
#include "plainbackup.h"

#include "plainmanifestdb.h"
#include "plainmbdb.h"
#include "backup/plistcompat.h"
#include "veldrane.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <plist/plist.h>

#include <memory>

namespace cli {

namespace {

// Makes a decrypted copy's metadata say that it is not encrypted. rewriteAsPlainBackup has the
// file list cleared first and goes on to the property lists only if that worked; rewritePlist then
// takes each one through reading, parsing, an edit passed in as a lambda, and replacement.
// Failures are collected as text, and an empty string means success.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

const char *const kKeyMaterial[] = {"BackupKeyBag", "ManifestKey", "AuthData"};

// Reads path, lets edit change the dictionary, and writes it back in its own form. edit returns
// false when nothing needs writing.
template <typename Edit> QString rewritePlist(const QString &path, Edit edit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    const QByteArray bytes = file.readAll();
    file.close();
    if (bytes.isEmpty())
        return QStringLiteral("%1 is empty").arg(path);

    if (!MobileBackup::plistWithinBounds(bytes))
        return QStringLiteral("%1 is not a property list within bounds").arg(path);
    plist_t parsed = nullptr;
    plistFromMemory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &parsed);
    // Owns the tree from here on, so each return below frees it.
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return QStringLiteral("%1 is not a property list dictionary").arg(path);
    // Nothing to change counts as success, and the file stays untouched.
    if (!edit(root.get()))
        return QString();

    const bool binary = bytes.startsWith("bplist00");
    char *buffer = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root.get(), &buffer, &length);
    else
        plist_to_xml(root.get(), &buffer, &length);
    // Copies the bytes before the library's buffer is freed; if the conversion gave none, written
    // is empty and the old file stays.
    const QByteArray written(buffer, static_cast<int>(length));
    plistMemFree(buffer);
    if (written.isEmpty())
        return QStringLiteral("%1 could not be written as a property list").arg(path);

    QSaveFile save(path);
    // commit comes last and puts the new file in place; a short write skips it, so the old content
    // stays.
    if (!save.open(QIODevice::WriteOnly) || save.write(written) != written.size() || !save.commit())
        return QStringLiteral("%1 cannot be written: %2").arg(path, save.errorString());
    return QString();
}

bool clearEncrypted(plist_t dict)
{
    // Adds the item or replaces the one there. The dictionary takes ownership of the new node, so
    // it must not be freed here.
    plist_dict_set_item(dict, "IsEncrypted", plist_new_bool(0));
    return true;
}

} // namespace

PlainRewrite rewriteAsPlainBackup(const QString &outFolder, Layout layout, const QStringList &mdinfoNames)
{
    PlainRewrite result;
    QStringList &problems = result.problems;
    const QDir out(outFolder);
    // Layouts without a branch below leave problem empty, which counts as success, so their
    // property lists are still edited.
    FileListRewrite fileList;
    if (layout == Layout::Mbdb)
        fileList = clearMbdbKeys(out.absoluteFilePath(QStringLiteral("Manifest.mbdb")));
    else if (layout == Layout::ManifestDb)
        fileList = clearManifestDbKeys(out.absoluteFilePath(QStringLiteral("Manifest.db")));
    if (!fileList.problem.isEmpty()) {
        problems.append(fileList.problem);
        problems.append(QStringLiteral("%1 keeps the backup's property lists, which still say \"encrypted\"")
                            .arg(outFolder));
        result.damaged = fileList.damaged;
        return result;
    }
    const QString manifest =
        rewritePlist(out.absoluteFilePath(QStringLiteral("Manifest.plist")), [](plist_t dict) {
            clearEncrypted(dict);
            for (const char *key : kKeyMaterial) {
                if (plist_dict_get_item(dict, key))
                    plist_dict_remove_item(dict, key);
            }
            return true;
        });
    if (!manifest.isEmpty())
        problems.append(manifest);

    // A failure adds one line and the loop goes on: with three names and the second unreadable,
    // the third is still edited. A file without "IsEncrypted" is left as it is, whereas
    // Manifest.plist gains the item.
    for (const QString &name : mdinfoNames) {
        const QString problem = rewritePlist(out.absoluteFilePath(name), [](plist_t dict) {
            if (!plist_dict_get_item(dict, "IsEncrypted"))
                return false;
            return clearEncrypted(dict);
        });
        if (!problem.isEmpty())
            problems.append(problem);
    }
    return result;
}

} // namespace cli
