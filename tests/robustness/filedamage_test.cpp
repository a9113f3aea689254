// SPDX-License-Identifier: Apache-2.0
// Bad-input table over whole backups: every file of a written backup of each layout is cut short,
// has header bytes flipped, or is replaced by a folder, a pipe, a link to a file outside, or
// nothing; the facade then loads, unlocks and decrypts it, and the checks of Case hold.
#include "harness.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

enum class Kind { Truncate, Flip, Folder, Pipe, Link, Missing };

struct Damage {
    const char *name;
    Kind kind;
    // Truncate: the length (-1 half, -2 all but one byte); Flip: the offset (-1 the last byte).
    qint64 at;
};

const Damage kDamages[] = {
    {"cut0", Kind::Truncate, 0},     {"cut1", Kind::Truncate, 1},   {"cut4", Kind::Truncate, 4},
    {"cut8", Kind::Truncate, 8},     {"cut16", Kind::Truncate, 16}, {"cutHalf", Kind::Truncate, -1},
    {"cutLast", Kind::Truncate, -2}, {"flip0", Kind::Flip, 0},      {"flip5", Kind::Flip, 5},
    {"flip8", Kind::Flip, 8},        {"flip15", Kind::Flip, 15},    {"flip20", Kind::Flip, 20},
    {"flip40", Kind::Flip, 40},      {"flipLast", Kind::Flip, -1},  {"folder", Kind::Folder, 0},
    {"pipe", Kind::Pipe, 0},         {"link", Kind::Link, 0},       {"missing", Kind::Missing, 0}};

// Applies the damage to name inside the case's backup; false when it does not apply (a flip past
// the end of a short file).
bool apply(const Case &c, const QString &name, const Damage &d)
{
    const QString path = c.path(name);
    const qint64 size = QFileInfo(path).size();
    switch (d.kind) {
    case Kind::Truncate: {
        const qint64 length = d.at == -1 ? size / 2 : d.at == -2 ? size - 1 : d.at;
        if (length >= size)
            return false;
        truncateTo(path, length);
        return true;
    }
    case Kind::Flip: {
        const qint64 offset = d.at < 0 ? size - 1 : d.at;
        if (offset >= size)
            return false;
        flipByte(path, offset);
        return true;
    }
    case Kind::Folder:
        EXPECT_TRUE(QFile::remove(path));
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
        return true;
    case Kind::Pipe:
        EXPECT_TRUE(QFile::remove(path));
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        return true;
    case Kind::Link:
        EXPECT_TRUE(QFile::remove(path));
        EXPECT_TRUE(QFile::link(c.outsideFile(), path));
        return true;
    case Kind::Missing:
        EXPECT_TRUE(QFile::remove(path));
        return true;
    }
    return false;
}

// A damage that leaves no readable property list in place of the file.
bool destroysPlist(const Damage &d)
{
    return (d.kind == Kind::Truncate && d.at != -2) || d.kind == Kind::Folder || d.kind == Kind::Pipe ||
           d.kind == Kind::Link || d.kind == Kind::Missing;
}

class FileDamage : public ::testing::TestWithParam<std::tuple<Layout, Damage>> {
protected:
    static Pristine &pristine(Layout layout)
    {
        static QTemporaryDir dir;
        static QMap<int, Pristine> written;
        if (!written.contains(int(layout)))
            written.insert(int(layout),
                           writePristine(layout, dir.path() + QLatin1Char('/') + layoutName(layout)));
        return written[int(layout)];
    }
};

TEST_P(FileDamage, EveryFileOfTheBackup)
{
    const Layout layout = std::get<0>(GetParam());
    const Damage &damage = std::get<1>(GetParam());
    const Pristine &p = pristine(layout);
    ASSERT_GE(p.files.size(), 6);
    int applied = 0;
    for (const QString &name : p.files) {
        SCOPED_TRACE(qPrintable(name));
        Case c(p);
        if (!apply(c, name, damage))
            continue;
        ++applied;
        const Outcome o = c.runAndCheck(p, name);

        if (name == QLatin1String("Manifest.plist") && destroysPlist(damage)) {
            EXPECT_FALSE(o.loaded);
            const bool documented = o.log.contains(QStringLiteral("Manifest.plist not exists")) ||
                                    o.log.contains(QStringLiteral("Manifest.plist read fail")) ||
                                    o.log.contains(QStringLiteral("Manifest.plist parse fail"));
            EXPECT_TRUE(documented) << qPrintable(o.log.join(QLatin1Char('\n')));
        }
        if (name == QLatin1String("Info.plist") && destroysPlist(damage)) {
            EXPECT_TRUE(o.loaded);
            const QString infoPath = QDir(c.backup()).absoluteFilePath(name);
            const bool documented =
                o.log.contains(QStringLiteral("Fail to read Info.plist for: ") + infoPath) ||
                o.log.contains(QStringLiteral("Fail to parse Info.plist for: ") + infoPath);
            EXPECT_TRUE(documented) << qPrintable(o.log.join(QLatin1Char('\n')));
        }
        // A damaged stored file fails alone: the backup still unlocks and the other file is written.
        for (auto it = p.outputOf.cbegin(); it != p.outputOf.cend(); ++it) {
            if (!name.contains(it.key()))
                continue;
            EXPECT_TRUE(o.loaded && o.unlocked);
            for (auto other = p.outputOf.cbegin(); other != p.outputOf.cend(); ++other) {
                if (other.key() != it.key()) {
                    EXPECT_EQ(o.out.value(other.value()), p.plain.value(other.value()));
                }
            }
            if (damage.kind != Kind::Truncate && damage.kind != Kind::Flip) {
                EXPECT_FALSE(o.out.contains(it.value())) << "output from a non-file";
            }
        }
    }
    EXPECT_GT(applied, 0);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Layout, Damage>> &info)
{
    return std::string(layoutName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, FileDamage,
                         ::testing::Combine(::testing::Values(Layout::V10, Layout::V24, Layout::V30),
                                            ::testing::ValuesIn(kDamages)),
                         caseName);

} // namespace
