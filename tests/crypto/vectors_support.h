// SPDX-License-Identifier: Apache-2.0
// Reading of the published test vectors in tests/vectors: tab-separated rows, '#' comments.
#ifndef VELDRANE_TESTS_CRYPTO_VECTORS_SUPPORT_H
#define VELDRANE_TESTS_CRYPTO_VECTORS_SUPPORT_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The rows of tests/vectors/<name>, each split at tabs (empty fields kept). Aborts when the file
// is missing or has no rows, so that a vector test can never pass on nothing.
QList<QStringList> readVectors(const char *name);
QByteArray hexField(const QString &field);

#endif
