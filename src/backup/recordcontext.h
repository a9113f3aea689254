// SPDX-License-Identifier: Apache-2.0
// What one thread's decryption of records carries from record to record: its crypto state, its
// copy options, and where a record's files go (under their own names, or under staging names
// that the caller's thread gives their own names in record order).
#ifndef VELDRANE_RECORDCONTEXT_H
#define VELDRANE_RECORDCONTEXT_H

#include "backup/fileutil.h"
#include "crypto/decryptcopy.h"

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class Keybag;

// One file of a record written under a staging name.
struct StagedOutput {
    explicit StagedOutput(const TargetFile &own) : own(own), staged(QString()) {}
    TargetFile own;
    TargetFile staged; // path empty when the file is only to be removed
    bool drop = false;
    // The write got as far as creating its file (on one thread it would have made the folders).
    bool created = false;
    // Staged in the folder of its own name (which then existed), so that a rename there gives it
    // its own name; otherwise staged in the staging folder.
    bool besideOwn = false;
    // Already given its own name by the worker (a name that was free).
    bool renamed = false;
};

// The folders of the output known to exist during a run, shared by its threads.
class KnownFolders {
public:
    bool contains(const QString &folder) const;
    void insert(const QString &folder);

private:
    mutable std::mutex mutex;
    QSet<QString> folders;
};

struct RecordStage {
    // The staging folder (inside the output, made by the run) and a number unique in the run.
    QString folder;
    quint64 serial = 0;
    // Set for a record that may be named by its worker: no other record writes its names.
    const KnownFolders *known = nullptr;
    std::vector<StagedOutput> outputs;
};

class RecordContext {
public:
    explicit RecordContext(const Keybag *bag) : crypto(bag), ownFolders(new FolderCache)
    {
        copy.folders = ownFolders.get();
    }
    // Uses the folder descriptors of other, which must outlive this context, so that the
    // contexts of one run open each folder once (other's threads may go on using them).
    void shareFolders(const RecordContext &other)
    {
        copy.folders = other.copy.folders;
        ownFolders.reset();
    }

    // Where a record's file own is written: own itself, or a staging name.
    TargetFile target(const TargetFile &own);
    // The path the record's file own was written to so far (own's, or its staging name's).
    QString writtenPath(const QString &ownPath) const;
    // own holds no output of this record: without staging it is removed now; with staging its
    // staged file is removed now and own when the record is committed.
    void drop(const TargetFile &own);

    FileCrypto crypto;
    // The folders of the backup and of the output met so far, kept open until the run ends:
    // copy.folders, this context's own or one it shares.
    std::unique_ptr<FolderCache> ownFolders;
    CopyOptions copy;
    // The size of the record's main output as its write reported it, set by the layout's
    // decryptFileTo; -1 (set before each record) when the write did not say, and the written file
    // is looked at instead.
    qint64 writtenSize = -1;
    // Null: records are written under their own names.
    RecordStage *stage = nullptr;
};

#endif
