// SPDX-License-Identifier: Apache-2.0
// Veldrane: opens local iOS device backups in their three on-disk layouts, unlocks encrypted ones
// with the backup password and writes plain copies of whole backups or single stored files.
//
// Contracts that hold for every call of this header:
// - Nothing is thrown. Every failure is a false result, an empty string or a null pointer; when
//   there is a reason it reaches the host as one line through its LogCallback.
// - The backup folder is outside input and is only ever read. Hostile or damaged files give the
//   failure results documented below, never a crash, a hang or a change to the backup folder.
//   Limits on hostile input: at most maxRecords records in a file list; "Manifest.db" read only
//   through real tables (a view or virtual table as "Files" or "Properties" is refused), with
//   every value and row limited to 16 MiB; key bags within the PBKDF2 rounds stated at unlock;
//   property lists within the bounds of plistWithinBounds.
// - No link below the backup folder is followed: stored files (and the oldest layout's
//   ".mdinfo"/".mddata" pairs) are opened one component at a time from the backup folder, none of
//   them a link (on Windows: a junction or symbolic link), and a stored file reached through a
//   link fails as a missing one does ("file %s copy fail"). The backup folder itself may be a link.
// - The decrypted "Manifest.db" of an encrypted backup is held in memory only, never as a file:
//   however the process ends, no plain copy of it is left outside the output folder of decryptTo.
// - Passwords and keys are never logged or printed, and keys are wiped when no longer needed.
// - All work is synchronous on the caller's thread; one object serves one thread at a time. The
//   library starts no thread of its own unless a host asks for workers (setThreads, or the
//   thread count of loadFromPath); even
//   then every call into the host (log lines, progress, results) is made on the caller's thread,
//   and each call returns only when its workers have finished.
#ifndef VELDRANE_H
#define VELDRANE_H

// The version of this header. The build reads it from here (there is no other copy), so the
// library, its SONAME and its CMake and pkg-config packages carry the same number. While the major
// version is 0, every minor version may change the interface: a host runs only with the minor
// version it was built for. Veldrane::version() gives the version of the library actually loaded.
#define VELDRANE_VERSION_MAJOR 0
#define VELDRANE_VERSION_MINOR 1
#define VELDRANE_VERSION_PATCH 0
#define VELDRANE_VERSION_STRING "0.1.0"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <QtCore/QtGlobal>

#if defined(_WIN32)
#if defined(VELDRANE_BUILDING)
#define VELDRANE_EXPORT __declspec(dllexport)
#else
#define VELDRANE_EXPORT __declspec(dllimport)
#endif
#else
#define VELDRANE_EXPORT __attribute__((visibility("default")))
#endif

// The host's log function: a NUL-terminated line (UTF-8 where it quotes names), valid only during
// the call, without trailing newline; userData is the pointer registered with the callback.
typedef void (*LogCallback)(const char *message, void *userData);

// Implemented and owned by the host. The library calls setTotal once before the first file of a
// whole-backup decryption with the sum of all record sizes, then advance after each handled
// record with that record's size; advance returning false stops the run after that record.
class VELDRANE_EXPORT DecryptProgress {
public:
    virtual void setTotal(qint64 total) = 0;
    virtual bool advance(qint64 bytes) = 0;
    virtual ~DecryptProgress();
};

// The one path of the library's messages. log() formats printf-style into a 2048-byte buffer of
// the call (longer text is cut to 2047 bytes) and hands it to the callback; without a callback it
// returns at once, without formatting.
class VELDRANE_EXPORT Logger {
public:
    Logger();
    void setCallback(LogCallback callback, void *userData);
    void log(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    LogCallback callback;
    void *userData;
};

// The description of a loaded backup ("Info.plist", "Manifest.plist"). Dates are whole seconds
// since 2001-01-01 00:00:00 UTC.
struct VELDRANE_EXPORT MBInfo {
    QString deviceName;
    QString serialNumber;
    QString productVersion;
    QString iTunesVersion;
    QString productType;
    QString uniqueIdentifier;
    qint32 lastBackupDate = 0;
    bool isEncrypted = false;
    bool wasPasscodeSet = false;
    QByteArray backupKeyBag;
    QByteArray authData;
    QByteArray data;
};

// One stored item of a backup. fileID is lower case and names the item's stored content file.
// domain and relativePath end at the first NUL of the stored name, in every layout: nothing after
// a NUL is ever part of a name.
// The three times are kept as the layout stores them; MobileBackup::modifiedTime and its siblings
// turn them into dates, since each layout counts from its own origin.
struct VELDRANE_EXPORT MBFile {
    QString fileID;
    QString domain;
    QString relativePath;
    QString target;
    quint32 birth = 0;
    quint32 lastModified = 0;
    quint32 lastStatusChange = 0;
    quint16 mode = 0;
    qint64 size = 0;
    qint8 protectionClass = 0;
};

// What became of one record in a decryption, as a RecordCallback hears it.
// Written: the record's plain copy is in the output, whole. Failed: nothing was written for it (the
// reason is logged). Skipped: the layout writes nothing for such a record (a manifest record of
// size 0 or less, which devices store no file for). Existing: setOverwrite(false) and something
// is already at its output path; it was left as it is. Short: written whole, but the plain copy's
// length differs from the size the record gives (a stored file cut short); logged as "file %s
// size %lld, record says %lld" and kept.
enum class RecordResult { Written, Failed, Skipped, Existing, Short };
// Called once for each record that decryptTo reaches, in record order, for each entry of
// decryptFiles in its order, and for the record of each decryptFile call, on the caller's thread,
// before DecryptProgress::advance for that record.
// outPath is the record's output file (for the oldest layout its ".mddata"), empty for Skipped;
// record and outPath are valid only during the call. userData is the registered pointer.
typedef void (*RecordCallback)(const MBFile *record, RecordResult result, const QString &outPath,
                               void *userData);

// One entry of MobileBackup::decryptFiles: the record whose fileID is fileID (any letter case) and
// the name its plain content is written under, a path relative to the output folder with "/"
// between its components (for instance "CameraRollDomain/Media/DCIM/100APPLE/IMG_0001.JPG").
struct VELDRANE_EXPORT FileTarget {
    QString fileID;
    QString target;
};

// One loaded backup folder, of one of the three layouts. Made by loadFromPath and destroyed by its
// owner through the virtual destructor. Records returned by fileAt and the MBInfo reference stay
// valid as long as the object lives.
class VELDRANE_EXPORT MobileBackup {
public:
    virtual ~MobileBackup();

    // Checks the password and keeps the keys it opens; false for an unencrypted backup or a wrong
    // password (a wrong password logs nothing). A key bag that asks for more than 1,000,000 rounds
    // of PBKDF2-SHA1 (ITER) or 100,000,000 of PBKDF2-SHA256 (DPIC), 100 and 10 times what devices
    // write, is refused with a message before any derivation, which bounds the time of an unlock;
    // an encrypted backup without key bag bytes says so ("Backup Keybag missing").
    // After an unlock every record carries its domain and relative path, in every layout (the
    // oldest layout decrypts each record's small metadata for them; what decryptTo writes does
    // not change).
    virtual bool unlock(const QString &password) = 0;
    virtual int fileCount() const = 0;
    // Null for an index outside 0 .. fileCount()-1.
    virtual MBFile *fileAt(int index) const = 0;
    // Writes the decrypted copy of the record whose fileID is name (any letter case) inside
    // outFolder and sets outPath to it. False when the record is unknown or its file could not be
    // written whole; a failed file leaves no output behind. A record of size 0 that has no stored
    // file (devices store none for empty files) gives an empty file. An empty output folder, or
    // one that is the backup folder or lies inside it, is refused. Its result also goes to the
    // record callback; a Short file is written and true.
    virtual bool decryptFile(const QString &name, const QString &outFolder, QString &outPath) = 0;
    // Writes a decrypted copy of the whole backup into folder (created when missing), reporting to
    // progress (may be null) and each record's result to the record callback. True when at least
    // one file was written (Written or Short; and, with setPlainOutput, the output was made a plain
    // backup).
    //
    // For decryptTo and decryptFile: folder (or outFolder) may be reached through links, but no
    // link already inside it is followed: the folders below it are opened one at a time without
    // following a link, the missing ones made 0700, and a file is created without following a
    // link, so nothing is written or made outside the folder ("OUT/31 -> /elsewhere" fails that
    // record with "file %s copy fail"). A copy gets no more permission bits than its stored file,
    // plus owner read and write. A written file whose length differs from its record's size is
    // logged as "file %s size %lld, record says %lld" and reported Short (the manifest layouts;
    // the oldest layout's records may hold no size of their own). During one call the
    // descriptors of the folders opened so far, of the backup and of the output, stay open (at
    // most a few hundred for the whole process, fewer when the open-file limit is low) and are
    // closed before it returns: a folder that is replaced by a link during the call is not
    // followed, since the descriptor stays on the folder that was there.
    virtual bool decryptTo(const QString &folder, DecryptProgress *progress) = 0;
    // Absolute path of the stored content file of the record whose fileID is name.
    virtual QString storedFilePath(const QString &name) const = 0;
    // Reads the layout's file list; called once by loadFromPath.
    virtual bool loadFileList() = 0;
    // The layout's display name: "MobileBackup 10", "MobileBackup 24" or "MobileBackup 30".
    virtual QString formatName() const = 0;
    // Key reuse: the keys that the password derives, so that a later run can unlock without the
    // 10,000,000 rounds of PBKDF2. After a successful unlock (by password or by key) derivedKey()
    // returns them as opaque bytes: a format version, the layout's kind of key, a SHA-256 digest
    // tying them to this key bag (its UUID, salts and rounds; for the oldest layout the salt and
    // IV of "AuthData"), the 32-byte output of the password's PBKDF2 steps (both steps of a key
    // bag; the single step that opens "AuthData" in the oldest layout) and, for a Manifest.db
    // whose metadata archives are encrypted with the password (iOS 10.0), that 16-byte key. Empty
    // before an unlock and for an unencrypted backup. The bytes are as secret as the password:
    // the caller owns the returned copy and must wipe it (overwrite, then clear) when done; the
    // library never logs them.
    virtual QByteArray derivedKey() const;
    // Unlocks with bytes from derivedKey() of an earlier run, as unlock(password) does, and with
    // the same check: the key must unwrap the class keys (or open "AuthData") of this backup.
    // False, logging nothing, for bytes of another format, for a key of another key bag (another
    // backup, or this one after its password was changed) and for a key that does not open it.
    // The library keeps its own copy; the caller still wipes the bytes it passed.
    virtual bool unlockWithKey(const QByteArray &key);

    // The most records a file list may hold, in every layout: records of "Manifest.mbdb", rows of
    // "Manifest.db" (those with flags 1, which the load reads) and ".mdinfo" entries of the
    // oldest layout. A longer list is a failed load ("file list longer than 10000000 records"),
    // so that no input, a sparse file of gigabytes of zeros included, makes the load hold more.
    static const int maxRecords = 10000000;

    // The library's bounds for a property list, for hosts that parse lists of a backup themselves
    // (with libplist, which recurses without limit and copies shared objects): true when data may
    // be handed to a parser. A binary list needs a sound trailer and offset table, references in
    // range, no cycle, at most 512 levels of nesting and at most 4,000,000 nodes with shared
    // references expanded; an XML list balanced markup within 512 levels and no internal document
    // type subset. The library applies the same check to every list it parses.
    static bool plistWithinBounds(const QByteArray &data);

    // Recognises the layout of folder and loads it. Returns a new object owned by the caller, or
    // null (nothing is logged when no layout is recognised). logger may be null: the backup is then
    // silent. A given logger must outlive the backup.
    static MobileBackup *loadFromPath(const QString &folder, Logger *logger);
    // The same, with threads as the backup's thread count from the start (setThreads(threads)
    // before the file list is read; the two-argument form is threads 1). A plain "Manifest.db"
    // is read here, so this is how its rows are read on workers: the caller's thread steps the
    // database and the rows' archives are checked and parsed on up to threads workers, in
    // batches of at most 256 rows (two batches per worker in flight), and entered in the
    // database's order. The records, the log lines and their order, the failures and the bound
    // of maxRecords are those of one thread. With 1 no thread is started.
    static MobileBackup *loadFromPath(const QString &folder, Logger *logger, int threads);
    // The stored name of a file: SHA-1 of "domain-relativePath" in decomposed form, 40 lower-case
    // hexadecimal digits.
    static QString calcBackupFilename(const QString &domain, const QString &relativePath);
    QString filePath(const QString &domain, const QString &relativePath) const;
    const MBInfo &backupInfo() const;
    QString backupPath() const;
    // True when path (existing or not) is the backup folder or lies below it, by any name: the
    // file system decides, not the text. The path and each of its existing ancestors is compared
    // with the backup folder by device and inode (volume serial and file index on Windows), so
    // links, "..", bind mounts and other spellings on case-insensitive file systems are seen
    // through; on the backup folder's own device a path that equals the backup folder's path
    // when letter case and Unicode normalisation are ignored also counts as the backup folder
    // (exFAT through FUSE gives one folder another inode under each spelling). The backup
    // folder's identity is taken when it is loaded. Every output check of the library uses it;
    // a host checks each path it writes itself the same way.
    bool isInBackup(const QString &path) const;
    // The per-record results of decryptTo and decryptFile go to callback (null: nowhere).
    void setRecordCallback(RecordCallback callback, void *userData);
    // Whether an existing file at an output path is replaced (the default, true). With false, a
    // record whose output (either file of the oldest layout's pair) already exists is left alone
    // and reported RecordResult::Existing, and so are the closing copies of the backup's own files.
    void setOverwrite(bool overwrite);
    // Whether every record and its names, size and mode are known now, so that the list of
    // records is the backup's whole list. False before an unlock where the file list itself is
    // encrypted: an encrypted Manifest.db (its records appear with the unlock), Manifest.db
    // records whose metadata archives are encrypted with the password, and encrypted records of
    // the oldest layout, whose relative paths lie in their encrypted metadata.
    bool isFileListComplete() const;
    // The PBKDF2 rounds that unlock(password) derives with, read from the key bag (DPIC plus
    // ITER) or, in the oldest layout, the fixed count of "AuthData"; 0 for an unencrypted backup
    // or a key bag that cannot be read. unlockWithKey derives nothing. For hosts that tell how
    // long an unlock takes.
    qint64 passwordRounds() const;

    // Decrypts the content of the record whose fileID is fileID (any letter case) into out, in
    // memory only: no file is written or created anywhere, so a host can look inside a file
    // without leaving plaintext on disk. At most maxSize bytes are read (negative counts as 0;
    // above about 2 GiB, what one QByteArray holds): a record whose stored file is larger than its
    // content could be within maxSize is not read at all. Plain content (an unencrypted backup, or
    // a stored file without a key) comes as it is; a record of size 0 without a stored file reads
    // as empty. False, with out empty and a line logged, when the record is unknown, its stored
    // file is missing, not a regular file or unreadable, its content is larger than maxSize, the
    // backup is encrypted but not unlocked (or the record's key does not open), or the content
    // fails its pad check. Failed reads leave no plain bytes in out.
    bool readFileData(const QString &fileID, qint64 maxSize, QByteArray &out);

    // A record's times as UTC dates, for records of this backup. Each layout counts from its own
    // origin, and only the library knows which:
    // - Manifest.mbdb and Manifest.db records hold Unix seconds (since 1970-01-01 00:00:00 UTC),
    //   as the device's file system gave them (a record reading 1479020043 is 2016-11-13 06:54:03).
    // - The oldest layout (".mdinfo"/".mddata") stores "ModificationTime" as a property-list date:
    //   signed seconds since 2001-01-01 00:00:00 UTC. It stores no birth or status-change time.
    // A field of 0 means "not recorded" in every layout and gives a null QDateTime.
    QDateTime modifiedTime(const MBFile &record) const;
    QDateTime birthTime(const MBFile &record) const;
    QDateTime statusChangeTime(const MBFile &record) const;
    // MBInfo::lastBackupDate as a UTC date (a property-list date in every layout); null when 0.
    QDateTime lastBackupTime() const;

    // The records named domain and relativePath, found by name (never by a fileID computed from
    // it, which misses records whose stored name was hashed from other bytes). Names compare
    // equal in any Unicode normalisation (a precomposed "ü" matches a decomposed one), and a
    // leading "/" of relativePath is ignored; the letter case counts. A name that is a folder
    // also gives every record below it (relativePath followed by "/"); an empty relativePath
    // gives every record of the domain. Characters such as "*", "?" and "[" have no special
    // meaning. Records come in the backup's order: more than one when the same name is stored
    // in two forms (NFC and NFD) or the name is a folder; an empty list when nothing matches.
    // The pointers live as long as the backup object. The oldest layout's encrypted records get
    // their names at unlock; a record whose name is still unknown (before the unlock, or when its
    // metadata did not decrypt) is found by its stored name, which the device derived from the
    // decomposed name (see calcBackupFilename).
    QList<MBFile *> findFiles(const QString &domain, const QString &relativePath) const;
    // Every item of the backup, folders and links included: first the records of fileAt
    // (0 .. fileCount()-1), then the items that the layout does not keep as records. Manifest.db
    // reads only the rows of files as records; its folders and links (with their domain, path,
    // mode and, for links, target) come after them here. The other layouts keep every item as a
    // record, so there entryCount() == fileCount(). Null outside 0 .. entryCount()-1. The items
    // after the records are never decrypted or written by decryptTo or decryptFile.
    int entryCount() const;
    const MBFile *entryAt(int index) const;

    // Off by default: decryptTo writes the backup's own property lists and file list, which
    // still describe an encrypted backup. On: decryptTo then makes its output a plain backup
    // that opens without a password, here and in other tools. The file list loses its wrapped
    // per-file keys ("Manifest.mbdb": each record's key becomes empty and every other byte
    // stays; "Manifest.db": "EncryptionKey" leaves each file's archive, in one transaction, and
    // no "-wal" or "-shm" is left), then "Manifest.plist" gets "IsEncrypted" false and loses
    // "BackupKeyBag", "ManifestKey" and "AuthData", and in the oldest layout each written
    // ".mdinfo" gets "IsEncrypted" false. Each file is replaced whole or not at all; when the
    // file list cannot be rewritten nothing else is changed; a file of these that is a link is
    // never followed nor rewritten (a problem). Every problem is logged as a line
    // beginning "plain output: " ("... is damaged: ..." when the file list cannot be read as
    // one), and decryptTo then returns false although its files were written.
    void setPlainOutput(bool plain);
    bool plainOutput() const;

    // The files that decryptTo and decryptFile write for record, relative to the output folder
    // and in the letter case the backup stores them in: the content file first ("xx/fileID" in
    // Manifest.db, "fileID" in Manifest.mbdb, the stored ".mddata" name in the oldest layout),
    // then the oldest layout's ".mdinfo" (its suffix as stored, ".MDINFO" too). Hosts that look
    // for what a run wrote take the names from here.
    QStringList outputNames(const MBFile &record) const;

    // Worker threads for decryptTo and decryptFiles. 1, the default, starts no thread: each
    // record is read, decrypted and written on the caller's thread, one after the other. With
    // n > 1 (at most 64; less than 1 counts as 1) decryptTo decrypts up to n records at once on
    // threads of the library that live only during the call, and the output, the log lines, the
    // progress calls and their order are exactly those of one thread: workers write each file
    // under a hidden name (".veldrane-partial-*", beside its own name or in a folder of that name
    // in the output), and the caller's thread, in record order, hands over the record's log
    // lines, sees that its files carry their own names and calls advance. A false advance for a
    // record leaves no output of any later record: files being written stop at their next piece, and
    // files of later records are removed (only files this run created). An interrupted process
    // leaves no partial file under an output name. Workers only read the backup object and the
    // unlocked keys, and each has its own cipher state; a worker's copy piece shrinks with n so
    // that all of them together stay near 16 MiB, and at most 1,024 records per worker (16,384
    // at least) are in flight at a time.
    // The count also serves the unlock of a "Manifest.db" backup: an encrypted database is
    // decrypted into memory in pieces on the workers, and its rows (read at unlock) and the
    // metadata archives that are encrypted with the password (iOS 10.0) are read on them as
    // loadFromPath reads a plain database's rows, with the same records, log lines and order as
    // on one thread.
    void setThreads(int n);
    int threads() const;

    // Writes the plain content of chosen records under names the host gives: for each entry of
    // files, in their order, the record's decrypted content becomes the file folder/target (for
    // the oldest layout its ".mddata" content only; no ".mdinfo" is written), with the record's
    // modification time (modifiedTime; none is set when the record holds none). The host decides
    // which records and which names; the library checks the names and writes.
    // - folder is checked as decryptTo checks its output folder (false, with nothing written and
    //   no progress call, when it is empty, the backup folder or inside it) and made when missing.
    //   The folders of a target are made 0700, one at a time from folder without following a link
    //   already inside it; the file is created without following a link (a link at its name is
    //   replaced with overwrite, never followed). Permission bits as decryptTo gives them.
    // - An entry is Failed, with a line logged, when its fileID is unknown ("no file %s"; the
    //   record callback then gets a record that holds only that fileID), when its target is
    //   refused ("file %s target %s refused: %s": an empty or absolute target, an empty, "." or
    //   ".." component, a NUL, a component beginning ".veldrane-partial-", which the library
    //   keeps for its own staging names, and on Windows a backslash or colon), when the folder
    //   that would hold it (for a target of one component, the target itself) is the backup
    //   folder or lies inside it by isInBackup's rule ("file %s target %s is in the backup folder";
    //   each such folder is looked at once, before anything is written),
    //   or when its content cannot be written whole (the messages of decryptTo). A record of size
    //   0 without a stored file gives an empty file. setOverwrite(false) with anything at the
    //   target gives Existing, and it is left as it is. A file whose length differs from its
    //   record's size is Short, as in decryptTo.
    // - progress (may be null) gets setTotal once, with the sum of the entries' record sizes
    //   (negative and unknown ones counting 0), then advance with each entry's size after its
    //   result went to the record callback (outPath: the absolute path of folder/target; empty
    //   when the entry was refused before a path was made). A false advance stops the run after
    //   that entry, and no output of a later entry is left.
    // - setThreads(n > 1) runs the entries on the library's workers as decryptTo does, with the
    //   same files, bytes, times, log lines, record callbacks and progress calls, in the same
    //   order, as one thread; entries whose names are the same or lie inside one another (also
    //   when they differ only in letter case or Unicode normalisation) are written one after the
    //   other on the caller's thread, in their turn. With 1 no thread is started.
    // True when every entry was written (Written or Short).
    bool decryptFiles(const QString &folder, const QVector<FileTarget> &files, DecryptProgress *progress);

protected:
    MobileBackup();

    // The state and options shared by every layout (defined inside the library).
    struct Private;
    Private &shared() const;

    // Checks an output folder before anything is written to it: it must not be empty and must not
    // be the backup folder itself (which would copy files onto themselves) or lie inside it, by
    // isInBackup's rule. On success out holds the folder as an absolute path. Logs the reason on
    // failure.
    bool checkOutputFolder(const QString &outFolder, QDir &out) const;

    // How the layout's records count their times; set by the variant's constructor.
    enum class RecordTimes { UnixSeconds, PlistDate };
    QDateTime recordTime(quint32 stored) const;

    QDir backupDir;
    QString path;
    Logger *logger;
    MBInfo info;
    RecordTimes recordTimes = RecordTimes::UnixSeconds;
    // Kept by the layouts; see isFileListComplete.
    bool fileListComplete = true;

private:
    MobileBackup(const MobileBackup &) = delete;
    MobileBackup &operator=(const MobileBackup &) = delete;

    bool parseInfo();
    bool parseManifest();

    Private *d;
    bool ownsLogger;
};

// The facade: one object per backup that the host works on. It owns the loaded backup and its own
// Logger. decryptTo and decryptFile act only on encrypted backups.
class VELDRANE_EXPORT Veldrane {
public:
    Veldrane();
    ~Veldrane();

    bool loadBackup(const QString &folder);
    bool isEncrypted() const;
    bool unlock(const QString &password);
    // MobileBackup::derivedKey and MobileBackup::unlockWithKey of the loaded backup (empty or
    // false when none is loaded). The caller owns and wipes the copy derivedKey returns.
    QByteArray derivedKey() const;
    bool unlockWithKey(const QByteArray &key);
    bool decryptTo(const QString &folder, DecryptProgress *progress);
    // Returns the path of the written file, or an empty string.
    QString decryptFile(const QString &outFolder, const QString &name);
    // MobileBackup::decryptFiles of the loaded backup; false when none is loaded or the backup
    // is not encrypted (as decryptTo and decryptFile).
    bool decryptFiles(const QString &folder, const QVector<FileTarget> &files, DecryptProgress *progress);
    // MobileBackup::isInBackup of the loaded backup; false when none is loaded.
    bool isInBackup(const QString &path) const;
    // The per-record results of decryptTo and decryptFile go to callback (null: nowhere).
    void setRecordCallback(RecordCallback callback, void *userData);
    // Whether an existing file at an output path is replaced (the default, true). With false, a
    // record whose output (either file of the oldest layout's pair) already exists is left alone
    // and reported RecordResult::Existing, and so are the closing copies of the backup's own files.
    void setOverwrite(bool overwrite);

    // A Logger for hosts that call MobileBackup::loadFromPath themselves; the caller releases it
    // after every backup that uses it is destroyed. releaseLogger(nullptr) does nothing.
    static Logger *createLogger(LogCallback callback, void *userData);
    static void releaseLogger(Logger *logger);
    // A null callback silences the library.
    void setLogCallback(LogCallback callback, void *userData);
    // Worker threads (MobileBackup::setThreads), kept for backups loaded later; 1, the default,
    // starts no thread. Made before loadBackup, the count also reaches the load itself
    // (loadFromPath with threads), so that a plain "Manifest.db" is read on the workers too; made
    // after it, it serves the unlock and decryptTo of the loaded backup.
    void setThreads(int n);
    // The version of the loaded library, "MAJOR.MINOR.PATCH", a static string owned by the
    // library. Compared with VELDRANE_VERSION_STRING it tells a host which library it runs on.
    static const char *version();

private:
    Veldrane(const Veldrane &) = delete;
    Veldrane &operator=(const Veldrane &) = delete;

    MobileBackup *backup;
    Logger *logger;
    int threadCount = 1;
    // Kept for backups loaded later, as the thread count is.
    RecordCallback recordCallback = nullptr;
    void *recordUserData = nullptr;
    bool overwriteOutput = true;
};

#endif
