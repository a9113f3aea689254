// SPDX-License-Identifier: Apache-2.0
// The command line's filter applied to one record.
#include "choice.h"

namespace cli {

// Without a filter every record is Taken, even one whose name is unknown, so Undecided arises only
// when names matter.
Choice choose(const Options &options, const MobileBackup &backup, const MBFile &record)
{
    if (!options.hasFilter())
        return Choice::Taken;
    // In a complete list an empty path is the record's real value, and it goes to the filter like
    // any other.
    if (record.relativePath.isEmpty() && !backup.isFileListComplete())
        return Choice::Undecided;
    return options.filter.matches(record.domain, record.relativePath) ? Choice::Taken : Choice::Left;
}

bool isPlainName(const QString &pattern)
{
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

// Runs one lookup per pair, so two domains and three paths make six. The set is empty when --only
// is given or when either list is empty.
QSet<QString> plainNameIds(const Options &options, const MobileBackup &backup)
{
    QSet<QString> ids;
    if (!options.only.isEmpty())
        return ids;
    for (const QString &domain : options.domains) {
        for (const QString &path : options.paths) {
            if (!isPlainName(domain) || !isPlainName(path))
                continue;
            for (const MBFile *record : backup.findFiles(domain, path))
                ids.insert(record->fileID);
        }
    }
    return ids;
}

} // namespace cli
