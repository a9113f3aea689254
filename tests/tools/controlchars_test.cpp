// SPDX-License-Identifier: Apache-2.0
// Names from a backup in the host's text output: control characters (newline, carriage return,
// tab, ESC) are shown escaped, so they neither forge lines or columns nor drive the terminal; and a
// name holding NUL is cut at the NUL in every layout, as the README says, and written by that name.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace clitest;

namespace {

const Layout kLayouts[] = {Layout::Legacy, Layout::Mbdb, Layout::ManifestDb};

// No byte of a terminal control in text, and every line as the check says.
void expectNoControls(const QByteArray &text)
{
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\t')
            continue;
        EXPECT_FALSE(u < 0x20 || u == 0x7f) << "raw control byte " << int(u) << " in:\n" << text.constData();
    }
    // C1 controls in UTF-8: 0xC2 0x80 .. 0xC2 0x9F.
    for (int i = 0; i + 1 < text.size(); ++i) {
        EXPECT_FALSE(static_cast<unsigned char>(text[i]) == 0xc2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                     static_cast<unsigned char>(text[i + 1]) < 0xa0)
            << "raw C1 control in:\n"
            << text.constData();
    }
}

TEST(ControlCharacters, NamesAreEscapedInEveryTextOutput)
{
    const QString forged = QStringLiteral("Library/a\nb1234567890123456789012345678901234567890\tHomeDomain\tforged");
    const QString terminal = QStringLiteral("Library/\x1b[2J\rcleared\u009b31m");
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        const WrittenBackup written = writeBackup(layout, dir.filePath(QStringLiteral("backup")), true,
                                                  {{QString(), QStringLiteral("HomeDomain"), forged, "one"},
                                                   {QString(), QStringLiteral("HomeDomain"), terminal, "two"}});
        const Result list = runWith(written.password, {QStringLiteral("list"), written.folder});
        ASSERT_EQ(list.exitCode, 0) << list.err.constData();
        expectNoControls(list.out);
        const QList<QByteArray> lines = list.out.trimmed().split('\n');
        EXPECT_EQ(lines.size(), written.files.size()) << list.out.constData();
        for (const QByteArray &line : lines)
            EXPECT_EQ(line.count('\t'), 6) << line.constData();
        EXPECT_TRUE(list.out.contains("Library/a\\x0ab123")) << list.out.constData();
        EXPECT_TRUE(list.out.contains("\\x09HomeDomain\\x09forged")) << list.out.constData();
        EXPECT_TRUE(list.out.contains("Library/\\x1b[2J\\x0dcleared\\x9b31m")) << list.out.constData();

        // The names reach standard error in the messages of a second export (every file is already
        // there) and in the library's own lines.
        const QString out = dir.filePath(QStringLiteral("out"));
        const Result first = runWith(written.password, {QStringLiteral("export"), written.folder, out});
        EXPECT_EQ(first.exitCode, 0) << first.err.constData();
        EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("HomeDomain/") + forged)), "one");
        const Result again =
            runWith(written.password, {QStringLiteral("export"), QStringLiteral("--verbose"), written.folder, out});
        EXPECT_EQ(again.exitCode, 4) << again.err.constData();
        expectNoControls(again.err);
        EXPECT_FALSE(again.err.contains('\t')) << again.err.constData();
        for (const QByteArray &line : again.err.trimmed().split('\n'))
            EXPECT_TRUE(line.startsWith("veldrane: ")) << "a forged line: " << line.constData();
        EXPECT_TRUE(again.err.contains("Library/a\\x0ab123")) << again.err.constData();
    }
}

// A name is cut at its first NUL by every layout (property-list strings, Manifest.mbdb strings and
// Manifest.db columns alike): what follows the NUL is never part of a name, so it cannot lead
// anywhere, and list, export and the library agree on the cut name.
TEST(NulInNames, NamesAreCutAtTheNulInEveryLayout)
{
    const QString withNul = QStringLiteral("Library/cut") + QChar(0) + QStringLiteral("/../../../evil");
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        const WrittenBackup written = writeBackup(layout, dir.filePath(QStringLiteral("backup")), true,
                                                  {{QString(), QStringLiteral("HomeDomain"), withNul, "cut content"},
                                                   {QString(), QStringLiteral("HomeDomain") + QChar(0) + QStringLiteral("/../evil"),
                                                    QStringLiteral("Library/domain-cut"), "domain cut"}});
        const Result list = runWith(written.password, {QStringLiteral("list"), written.folder});
        ASSERT_EQ(list.exitCode, 0) << list.err.constData();
        const QByteArray pathCut = written.files[written.files.size() - 2].fileID.toUtf8();
        const QByteArray domainCut = written.files.last().fileID.toUtf8();
        int found = 0;
        for (const QByteArray &line : list.out.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (line.startsWith(pathCut)) {
                ++found;
                EXPECT_EQ(fields.value(1), QByteArray("HomeDomain")) << line.constData();
                EXPECT_EQ(fields.value(2), QByteArray("Library/cut")) << line.constData();
            } else if (line.startsWith(domainCut)) {
                ++found;
                EXPECT_EQ(fields.value(1), QByteArray("HomeDomain")) << line.constData();
                EXPECT_EQ(fields.value(2), QByteArray("Library/domain-cut")) << line.constData();
            }
        }
        EXPECT_EQ(found, 2) << list.out.constData();
        EXPECT_FALSE(list.out.contains("evil")) << list.out.constData();

        const QString out = dir.filePath(QStringLiteral("out"));
        const Result exported = runWith(written.password, {QStringLiteral("export"), written.folder, out});
        EXPECT_EQ(exported.exitCode, 0) << exported.err.constData();
        EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("HomeDomain/Library/cut"))), "cut content");
        EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("HomeDomain/Library/domain-cut"))), "domain cut");
        for (const QString &name : filesBelow(dir.path()))
            EXPECT_FALSE(name.contains(QLatin1String("evil"))) << name.toStdString();
    }
}

} // namespace
