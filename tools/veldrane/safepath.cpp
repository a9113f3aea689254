// SPDX-License-Identifier: Apache-2.0
// Checking names from records before anything is created for them, and checking again on disk
// after the folders exist, so that neither a crafted name nor a link already in the export folder
// can send a file outside it.
#include "safepath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace cli {

QString unsafeNameReason(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("the name is empty");
    if (name.contains(QChar(0)))
        return QStringLiteral("the name holds a NUL character");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("the name holds a backslash");
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("the name is an absolute path");
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".."))
            return QStringLiteral("the name holds a \"..\" segment that would leave the output folder");
        if (segment.isEmpty() || segment == QLatin1String("."))
            return QStringLiteral("the name holds an empty or \".\" segment");
    }
    return QString();
}

bool staysInside(const QString &path, const QString &canonicalFolder)
{
    const QString parent = QFileInfo(path).absolutePath();
    const QString canonical = QFileInfo(parent).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    const QString prefix =
        canonicalFolder.endsWith(QLatin1Char('/')) ? canonicalFolder : canonicalFolder + QLatin1Char('/');
    return canonical == canonicalFolder || canonical.startsWith(prefix);
}

} // namespace cli
