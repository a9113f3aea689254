// SPDX-License-Identifier: Apache-2.0
// The values that travel between the viewer's worker thread and its window: copies of what the
// library knows, so that the window never touches the backup object.
#ifndef VELDRANE_VIEWER_TYPES_H
#define VELDRANE_VIEWER_TYPES_H

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

namespace viewer {

// One record of the backup as the tree shows it.
struct RecordRow {
    QString fileID;
    QString domain;
    QString relativePath;
    qint64 size = 0;
    QDateTime modified; // invalid when the record has no time
    int protectionClass = 0;
    quint16 mode = 0;
};

struct BackupSummary {
    QString folder;
    QString deviceName;
    QString productVersion;
    QString productType;
    QString formatName;
    QDateTime lastBackup;
    bool encrypted = false;
    int records = 0;
};

// What the preview pane shows for one file.
struct Preview {
    enum Kind { Empty, Image, Text, Tables, Hex, TooLarge, Failed };
    Kind kind = Failed;
    QString fileID;
    QString title;   // a line above the content: the kind and size of what is shown
    QString text;    // Text and Hex; the reason for TooLarge and Failed
    QImage image;    // Image
    QVector<QStringList> tables; // Tables: name, type, row count (or why it is not counted)
};

// One file to write: its record, and where under the chosen folder it goes.
struct SaveItem {
    QString fileID;
    QString domain;       // for the messages
    QString relativePath; // the record's own path
    QString target;       // relative to the output folder
    qint64 size = 0;
    QDateTime modified;
};

enum class ExistingPolicy { Ask, Replace, Skip };

// The end of a save, export or decrypted copy.
struct JobSummary {
    QString what;   // "Save selected", "Export all", "Decrypted copy"
    QString folder;
    int written = 0;
    int skipped = 0;
    int existing = 0; // left alone because a file of that name was there
    QStringList failures; // "name: reason"
    qint64 bytes = 0;
    bool cancelled = false;
    bool refused = false; // nothing was started; failures says why
};

} // namespace viewer

Q_DECLARE_METATYPE(viewer::RecordRow)
Q_DECLARE_METATYPE(viewer::BackupSummary)
Q_DECLARE_METATYPE(viewer::Preview)
Q_DECLARE_METATYPE(viewer::SaveItem)
Q_DECLARE_METATYPE(viewer::JobSummary)

#endif
