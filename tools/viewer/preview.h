// SPDX-License-Identifier: Apache-2.0
// What the preview pane shows for a file's decrypted bytes, decided and prepared without writing
// anything: images through Qt's readers with their declared size checked first, SQLite databases
// opened from memory, property lists through the library's bounds check, text with its control characters escaped, and hex for the rest.
#ifndef VELDRANE_VIEWER_PREVIEW_H
#define VELDRANE_VIEWER_PREVIEW_H

#include "viewertypes.h"

#include <QByteArray>
#include <QString>

namespace viewer {

// Files above this size are not decrypted for a preview.
constexpr qint64 kPreviewLimit = qint64(64) << 20;
// Images that declare more pixels than this are not decoded (256 MiB at four bytes a pixel).
constexpr qint64 kMaxImagePixels = qint64(64) << 20;
// The part of a file that the hex view shows.
constexpr int kHexShown = 64 * 1024;
// Binary property lists up to this size are shown as XML text, of at most kMaxPlistText bytes.
constexpr int kMaxBinaryPlist = 4 << 20;
constexpr uint32_t kMaxPlistText = 16u << 20;
// How long the row counts of one database may take in all.
constexpr int kSqliteTimeLimitMs = 2000;

// The preview of data, the whole content of the file called name.
Preview makePreview(const QByteArray &data, const QString &name);

// The tables and views of an SQLite database held in data, each as {name, "table"/"view", rows};
// views and virtual tables are listed without a count. False with error set when the bytes do not
// open as a database.
bool sqliteTables(const QByteArray &data, QVector<QStringList> &tables, QString &error);

// text with every control character (and the characters that reorder text) written as \xNN or
// \u{NNNN}; keepLines leaves line feeds and tabs as they are.
QString escapeControls(const QString &text, bool keepLines);

// "12.3 KiB" and the like.
QString humanSize(qint64 bytes);

} // namespace viewer

#endif
