// SPDX-License-Identifier: Apache-2.0
// The backups command: the backups found in a folder, or in the desktop software's own folders,
// one row each, without any password.
#include "commands.h"

#include "backupsfinder.h"
#include "console.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {

namespace {

// Only the table uses the dash; the JSON output keeps an empty string for a missing value.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

// Works in three steps: settle which folders to look in, gather the rows of all of them through
// findBackups, then print the rows as JSON or as a table. Only the first step can end in a failing
// exit code; finding no backups is a normal result.
int runBackups(const Options &options)
{
    QStringList folders;
    // A folder given by the user must exist, while a default one may be absent and is then dropped
    // without a word.
    if (!options.positional.isEmpty()) {
        const QString folder = options.positional.first();
        if (!QFileInfo(folder).isDir()) {
            error(QStringLiteral("%1: no such folder").arg(folder));
            return ExitBackup;
        }
        folders.append(folder);
    } else {
        const QStringList defaults = defaultBackupLocations();
        if (defaults.isEmpty()) {
            error(QStringLiteral("this system has no default folder of backups (the desktop software keeps "
                                 "them on macOS and Windows); copy the backups here and pass their folder: "
                                 "veldrane backups FOLDER"));
            return ExitUsage;
        }
        for (const QString &folder : defaults) {
            if (QFileInfo(folder).isDir())
                folders.append(folder);
        }
        // Goes through error(), so --quiet does not hide it, yet the exit code is ExitOk. The
        // message lists every default folder tried, not the empty list of those that exist.
        if (folders.isEmpty()) {
            error(QStringLiteral("no backups in the default folders (%1); pass another folder: veldrane "
                                 "backups FOLDER")
                      .arg(defaults.join(QStringLiteral(", "))));
            return ExitOk;
        }
    }
    // Rows keep the order of the folders, and within a folder the name order of findBackups.
    // Asking for sizes makes it walk every file of each backup, which is the slow part of this
    // command.
    QVector<FoundBackup> rows;
    for (const QString &folder : folders)
        rows += findBackups(folder, true);

    // Comes before the test for no rows, so a script gets an empty array rather than a note on
    // standard error.
    if (options.json) {
        QJsonArray array;
        for (const FoundBackup &row : rows) {
            QJsonObject object;
            object.insert(QStringLiteral("identifier"), row.identifier);
            object.insert(QStringLiteral("folder"), row.folder);
            object.insert(QStringLiteral("deviceName"), row.deviceName);
            object.insert(QStringLiteral("systemVersion"), row.systemVersion);
            object.insert(QStringLiteral("lastBackup"),
                          row.lastBackup.isValid() ? row.lastBackup.toString(Qt::ISODate) : QString());
            object.insert(QStringLiteral("encrypted"), row.encrypted);
            object.insert(QStringLiteral("layout"), row.layout);
            // JSON numbers are doubles, which hold whole byte counts exactly up to 2^53.
            object.insert(QStringLiteral("sizeOnDisk"), static_cast<double>(row.sizeOnDisk));
            array.append(object);
        }
        // The indented form ends in a newline and out() adds its own, so the text is trimmed to
        // avoid a blank line.
        out(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed());
        return ExitOk;
    }
    if (rows.isEmpty()) {
        note(QStringLiteral("no backups in %1").arg(folders.join(QStringLiteral(", "))), options.quiet);
        return ExitOk;
    }
    // The headings are the first row of the table, so they count towards the column widths and
    // table.first() exists below.
    QVector<QStringList> table;
    table.append({QStringLiteral("IDENTIFIER"), QStringLiteral("DEVICE"), QStringLiteral("SYSTEM"),
                  QStringLiteral("LAST BACKUP (UTC)"), QStringLiteral("ENCRYPTED"), QStringLiteral("LAYOUT"),
                  QStringLiteral("SIZE")});
    for (const FoundBackup &row : rows)
        table.append({row.identifier, orDash(row.deviceName), orDash(row.systemVersion),
                      row.lastBackup.isValid() ? row.lastBackup.toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                               : QStringLiteral("-"),
                      row.encrypted ? QStringLiteral("yes") : QStringLiteral("no"), row.layout,
                      humanBytes(row.sizeOnDisk)});
    // Each column is as wide as its longest cell: with the heading DEVICE (6) and a device name of
    // 10 characters the width is 10, and leftJustified pads to 12 to leave a gap of two. The last
    // column is not padded, so lines do not end in blanks.
    QVector<int> widths(table.first().size(), 0);
    for (const QStringList &line : table) {
        for (int i = 0; i < line.size(); ++i)
            widths[i] = qMax(widths[i], line.at(i).size());
    }
    for (const QStringList &line : table) {
        QString text;
        for (int i = 0; i < line.size(); ++i)
            text += i + 1 < line.size() ? line.at(i).leftJustified(widths[i] + 2) : line.at(i);
        out(text);
    }
    return ExitOk;
}

} // namespace cli
