// SPDX-License-Identifier: Apache-2.0
// The three layout writers of the generator; each writes a whole encrypted backup from a plan.
#ifndef VELDRANE_BENCH_LAYOUTS_H
#define VELDRANE_BENCH_LAYOUTS_H

#include "plan.h"

#include "keys.h"

#include <QFile>
#include <QString>
#include <QVector>

namespace mkbackup {

struct Target {
    QString folder;
    QString password;
    quint32 iterations = 10;  // ITER of the key bag (PBKDF2-HMAC-SHA1)
    quint32 dpIterations = 0; // DPIC (PBKDF2-HMAC-SHA256 first); 0 writes none
    quint64 seed = 1;
    QString plainDatabase;       // layout 30: keep the plain "Manifest.db" here (outside the backup)
    QFile *storedList = nullptr; // when set, gets the relative name of each stored file, in order
};

// Appends name and a newline to the target's list of stored files, if it has one.
void listStored(const Target &target, const QString &name);

// The key bag of a modern device: classes 1 to 11, class 2 the Curve25519 one, with the
// target's password and iteration counts (real PBKDF2, so a DPIC of 10,000,000 takes seconds).
vtest::BuiltKeybag deviceKeybag(const Target &target);
// A fresh file key wrapped for the record's class, as the 4-byte class and wrapped key blob.
QByteArray newFileKeyBlob(const vtest::BuiltKeybag &keybag, quint32 protectionClass, QByteArray &fileKey);

void writeLayout10(const Target &target, const QVector<PlannedRecord> &plan);
void writeLayout24(const Target &target, const QVector<PlannedRecord> &plan);
void writeLayout30(const Target &target, const QVector<PlannedRecord> &plan);

} // namespace mkbackup

#endif
