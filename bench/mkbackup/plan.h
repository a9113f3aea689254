// SPDX-License-Identifier: Apache-2.0
// The plan of a generated backup: one entry per record with its kind, names, size and
// protection class, drawn from a seeded generator so that a run can be repeated exactly.
#ifndef VELDRANE_BENCH_PLAN_H
#define VELDRANE_BENCH_PLAN_H

#include <QString>
#include <QVector>
#include <QtGlobal>

namespace mkbackup {

enum class Kind { File, Folder, Link };

struct PlannedRecord {
    Kind kind = Kind::File;
    QString domain;
    QString path;
    QString target;  // links only
    qint64 size = 0; // files only
    quint32 protectionClass = 3;
    bool withProperty = false; // a binary extended attribute, as photos carry
};

struct PlanParams {
    qint64 records = 0;
    qint64 totalBytes = 0;
    quint64 seed = 1;
    bool foldersAndLinks = true;
};

// Sizes like those of real backups: most files a few KiB (log-normal body, a few empty), and a
// long tail of large files (Pareto weights) that takes up the bytes the body leaves; the sizes
// add up to totalBytes exactly. About one record in ten is a folder and one in a hundred a link
// when foldersAndLinks is set and there are enough records.
QVector<PlannedRecord> makePlan(const PlanParams &params);

} // namespace mkbackup

#endif
