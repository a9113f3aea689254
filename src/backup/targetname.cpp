// SPDX-License-Identifier: Apache-2.0
// Checking host-given output names before anything is made for them, and comparing them the way
// the most forgiving file system would.
#include "backup/targetname.h"

#include <QStringList>

QString refusedTargetReason(const QString &target)
{
    if (target.isEmpty())
        return QStringLiteral("empty");
    if (target.contains(QChar(0)))
        return QStringLiteral("holds a NUL");
    if (target.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute");
#ifdef _WIN32
    if (target.contains(QLatin1Char('\\')) || target.contains(QLatin1Char(':')))
        return QStringLiteral("holds a backslash or colon");
#endif
    for (const QString &part : target.split(QLatin1Char('/'))) {
        if (part.isEmpty())
            return QStringLiteral("an empty component");
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QStringLiteral("a \".\" or \"..\" component");
        if (part.startsWith(QLatin1String(".veldrane-partial-")))
            return QStringLiteral("a component of the library's staging names");
    }
    return QString();
}

QString targetKey(const QString &target)
{
    return target.normalized(QString::NormalizationForm_C).toCaseFolded();
}
