// SPDX-License-Identifier: Apache-2.0
// Names of a record's outputs while it is written: its own, or staging names in the run's
// staging folder (or beside the own name) that only the committing thread turns into own names.
#include "backup/recordcontext.h"

#include <QFile>
#include <QFileInfo>

TargetFile RecordContext::target(const TargetFile &own)
{
    if (!stage)
        return own;
    StagedOutput output(own);
    const QString name = QString::number(stage->serial) + QLatin1Char('.') + QString::number(stage->outputs.size());
    const QString parent = QFileInfo(own.path).absolutePath();
    const QString relativeParent = QFileInfo(own.name).path();
    if (stage->known && stage->known->contains(parent)) {
        // Inside the output by the same way as the own name, so no link below it is followed.
        output.besideOwn = true;
        const QString staged = QStringLiteral(".veldrane-partial-") + name;
        output.staged = TargetFile(QDir(own.folder),
                                   relativeParent == QLatin1String(".") ? staged
                                                                        : relativeParent + QLatin1Char('/') + staged);
    } else {
        output.staged = TargetFile(QDir(stage->folder), name);
    }
    stage->outputs.push_back(output);
    return stage->outputs.back().staged;
}

QString RecordContext::writtenPath(const QString &ownPath) const
{
    if (stage)
        for (const StagedOutput &output : stage->outputs)
            if (output.own.path == ownPath && !output.drop)
                return output.staged.path;
    return ownPath;
}

void RecordContext::drop(const TargetFile &own)
{
    if (!stage) {
        removeTarget(own, copy.folders);
        return;
    }
    for (size_t i = 0; i < stage->outputs.size(); ++i) {
        StagedOutput &output = stage->outputs[i];
        if (output.own.path != own.path)
            continue;
        if (!output.drop && !output.staged.path.isEmpty()) {
            // Written earlier in the record, or created by the write that just failed.
            output.created = QFileInfo::exists(output.staged.path)
                || (i + 1 == stage->outputs.size() && lastWriteCreatedTarget());
            removeTarget(output.staged, copy.folders);
        }
        output.drop = true;
        return;
    }
    StagedOutput output(own);
    output.drop = true;
    stage->outputs.push_back(output);
}

bool KnownFolders::contains(const QString &folder) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return folders.contains(folder);
}

void KnownFolders::insert(const QString &folder)
{
    std::lock_guard<std::mutex> lock(mutex);
    folders.insert(folder);
}
