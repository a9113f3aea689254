// SPDX-License-Identifier: Apache-2.0
// Streamed contents of generated files: pseudo-random plain bytes, encrypted on the fly with
// AES-256-CBC and PKCS#7 padding and written in 1 MiB pieces, so that files of any size are made
// in constant memory.
#ifndef VELDRANE_BENCH_CONTENT_H
#define VELDRANE_BENCH_CONTENT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace mkbackup {

// Writes header, then size plain bytes (from seed) encrypted under key (32 bytes) from iv (16
// bytes; empty means zeros), to path, creating its folder. Returns the SHA-1 of the plain bytes.
// Aborts on any failure: a benchmark on a damaged fixture would measure nothing.
QByteArray writeEncryptedContent(const QString &path, const QByteArray &header, qint64 size, quint64 seed,
                                 const QByteArray &key, const QByteArray &iv = QByteArray());

[[noreturn]] void die(const char *what);

} // namespace mkbackup

#endif
