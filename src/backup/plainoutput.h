// SPDX-License-Identifier: Apache-2.0
// Turning a decrypted copy into a plain backup that opens without a password: the file list
// without wrapped per-file keys, "Manifest.plist" without key material and "IsEncrypted" false,
// and in the oldest layout each ".mdinfo" likewise (decryptTo with setPlainOutput).
#ifndef VELDRANE_PLAINOUTPUT_H
#define VELDRANE_PLAINOUTPUT_H

#include <QDir>
#include <QString>
#include <QStringList>

class Logger;

// What a rewrite of a file list gave: problem is empty when it was rewritten or needed nothing;
// damaged when it could not be read as a file list at all.
struct FileListRewrite {
    QString problem;
    bool damaged = false;
};

enum class PlainFileList { None, Mbdb, ManifestDb };

// Rewrites the output in place, each file whole or not at all: first the file list
// ("Manifest.mbdb" or "Manifest.db"), then "Manifest.plist" and the named ".mdinfo" files
// (relative to out). When the file list cannot be rewritten nothing else is touched: a copy that
// says "unencrypted" while its records still carry keys would not open. Every problem is logged
// as one line beginning "plain output: "; false when there was any.
bool writePlainOutput(const QDir &out, PlainFileList fileList, const QStringList &mdinfoNames, Logger *logger);

#endif
