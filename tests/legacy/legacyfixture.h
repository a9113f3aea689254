// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the tests of the oldest layout: a temporary backup folder written by the
// legacy writer, a facade that logs into a capture, and a progress recorder.
#ifndef VELDRANE_TESTS_LEGACYFIXTURE_H
#define VELDRANE_TESTS_LEGACYFIXTURE_H

#include "foldersnapshot.h"
#include "legacywriter.h"
#include "logcapture.h"
#include "veldrane.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <plist/plist.h>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

struct ProgressRecorder : DecryptProgress {
    QVector<qint64> totals;
    QVector<qint64> advances;
    int stopAfter = -1; // advance returns false on this call (0-based); -1 never
    void setTotal(qint64 total) override { totals.append(total); }
    bool advance(qint64 bytes) override
    {
        advances.append(bytes);
        return stopAfter < 0 || advances.size() <= stopAfter;
    }
};

class LegacyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        facade.setLogCallback(&LogCapture::callback, &log);
    }

    QString backupFolder() const { return temp.filePath(QStringLiteral("backup")); }
    QString outFolder() const { return temp.filePath(QStringLiteral("out")); }
    QString backupFile(const QString &name) const { return QDir(backupFolder()).absoluteFilePath(name); }
    QString outFile(const QString &name) const { return QDir(outFolder()).absoluteFilePath(name); }

    vtest::LegacyWritten write(const vtest::LegacyOptions &opts)
    {
        return vtest::writeLegacyBackup(backupFolder(), opts);
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

    // The names of the files below folder, relative and sorted; empty when it does not exist.
    static QStringList filesIn(const QString &folder)
    {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs |
                                                   QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    // The "Metadata" bytes of a ".mdinfo" property list; empty when it is not one.
    static QByteArray metadataOf(const QByteArray &mdinfo)
    {
        plist_t root = nullptr;
        if (mdinfo.startsWith("bplist00"))
            plist_from_bin(mdinfo.constData(), static_cast<uint32_t>(mdinfo.size()), &root);
        else
            plist_from_xml(mdinfo.constData(), static_cast<uint32_t>(mdinfo.size()), &root);
        if (!root)
            return QByteArray();
        QByteArray bytes;
        plist_t node = plist_dict_get_item(root, "Metadata");
        if (node && plist_get_node_type(node) == PLIST_DATA) {
            char *data = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &data, &length);
            bytes = QByteArray(data, static_cast<int>(length));
            free(data);
        }
        plist_free(root);
        return bytes;
    }

    static vtest::LegacyFile file(const QString &path, const QByteArray &content, int encrypted = -1)
    {
        vtest::LegacyFile f;
        f.path = path;
        f.content = content;
        f.encrypted = encrypted;
        return f;
    }

    QTemporaryDir temp;
    LogCapture log;
    Veldrane facade;
};

#endif
