// SPDX-License-Identifier: Apache-2.0
// Stored file names: SHA-1 of "domain-path" in decomposed form, checked against published names.
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>

namespace {

// Checks calcBackupFilename against tab-separated rows of domain, path and expected name, then
// against two spellings of one path and a fixed SHA-1 value.
TEST(StoredNames, MatchPublishedNames)
{
    QFile file(QStringLiteral(VELDRANE_VECTORS_DIR "/backup-names.tsv"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    int checked = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 3) << line.toStdString();
        EXPECT_EQ(MobileBackup::calcBackupFilename(fields[0], fields[1]), fields[2]) << line.toStdString();
        ++checked;
    }
    // A file with nothing but comments would otherwise pass without a single comparison.
    EXPECT_GE(checked, 3);
}

TEST(StoredNames, PrecomposedAndDecomposedGiveTheSameName)
{
    // C3 A9 is the single character U+00E9; the next line spells it as e followed by CC 81, which
    // is U+0301.
    const QString composed = QString::fromUtf8("Media/M\xc3\xa9mo.m4a");
    const QString decomposed = QString::fromUtf8("Media/Me\xcc\x81mo.m4a");
    ASSERT_NE(composed, decomposed);
    EXPECT_EQ(MobileBackup::calcBackupFilename("MediaDomain", composed),
              MobileBackup::calcBackupFilename("MediaDomain", decomposed));
    // Equality alone would also hold for a function that returns a constant, so one known hash
    // pins the result.
    EXPECT_EQ(MobileBackup::calcBackupFilename("HomeDomain", "Library/SMS/sms.db"),
              QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
}

} // namespace
