// SPDX-License-Identifier: Apache-2.0
// Reads the tab-separated vector files so that every known-answer test iterates the published
// rows as they stand.
#include "vectors_support.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

QList<QStringList> readVectors(const char *name)
{
    QFile file(QStringLiteral(VELDRANE_VECTORS_DIR "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read vectors %s\n", name);
        std::abort();
    }
    QList<QStringList> rows;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line).remove(QLatin1Char('\r'));
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        rows.append(text.split(QLatin1Char('\t')));
    }
    if (rows.isEmpty()) {
        std::fprintf(stderr, "no vectors in %s\n", name);
        std::abort();
    }
    return rows;
}

QByteArray hexField(const QString &field)
{
    return QByteArray::fromHex(field.toLatin1());
}
