// SPDX-License-Identifier: Apache-2.0
// The bundled sample backup: it unlocks with its documented password, every file decrypts, its
// photo is a picture that an image reader shows, and its times read as the days it was made.
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <memory>

namespace {

const QString kSample = QStringLiteral(VELDRANE_SOURCE_DIR "/examples/sample-backup");

QByteArray decrypted(MobileBackup &backup, const MBFile &record, const QString &outFolder)
{
    QString outPath;
    if (!backup.decryptFile(record.fileID, outFolder, outPath))
        return QByteArray();
    QFile file(outPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SampleBackup, UnlocksDecryptsAndShowsItsPhoto)
{
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(kSample, nullptr));
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->formatName(), QLatin1String("MobileBackup 30"));
    ASSERT_TRUE(backup->backupInfo().isEncrypted);
    ASSERT_TRUE(backup->unlock(QStringLiteral("veldrane-sample")));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());

    bool photoSeen = false;
    for (int i = 0; i < backup->fileCount(); ++i) {
        const MBFile &record = *backup->fileAt(i);
        const QString name = record.domain + QLatin1Char('-') + record.relativePath;
        // Devices' times: the sample's files were made in December 2020, its backup then too.
        EXPECT_EQ(backup->modifiedTime(record).date().year(), 2020) << name.toStdString();
        if (record.size <= 0)
            continue;
        const QByteArray content = decrypted(*backup, record, out.path());
        ASSERT_EQ(content.size(), record.size) << name.toStdString();
        if (!record.relativePath.endsWith(QLatin1String(".JPG")))
            continue;
        photoSeen = true;
        QBuffer buffer;
        buffer.setData(content);
        QImageReader reader(&buffer);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_GT(image.width(), 0);
    }
    EXPECT_TRUE(photoSeen);
    EXPECT_EQ(backup->lastBackupTime().date().year(), 2020);
}

} // namespace
