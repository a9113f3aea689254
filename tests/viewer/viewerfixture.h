// SPDX-License-Identifier: Apache-2.0
// Written backups for the viewer's tests: the same four files (a note, a PNG photo, an SQLite
// database with a view, an app's binary file) in an encrypted backup of each layout.
#ifndef VELDRANE_TESTS_VIEWERFIXTURE_H
#define VELDRANE_TESTS_VIEWERFIXTURE_H

#include <QByteArray>
#include <QString>
#include <QVector>

namespace viewertest {

enum class Layout { V10, V24, V30 };

struct FixtureFile {
    QString domain;
    QString relativePath;
    QByteArray content;
};

extern const char kPassword[];

// The files every fixture holds, in this order: note, photo, database, app data.
QVector<FixtureFile> fixtureFiles();
// Writes an encrypted backup of layout into folder (created).
void writeFixture(Layout layout, const QString &folder);
const char *layoutName(Layout layout);

} // namespace viewertest

#endif
