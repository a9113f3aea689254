// SPDX-License-Identifier: Apache-2.0
// Writes real backup folders for tests, tools and benchmarks: property lists through libplist
// (binary or XML), the shared "Status.plist", "Info.plist" and "Manifest.plist", and stored files.
// It uses libplist, Qt and OpenSSL directly and none of the library's code.
#ifndef VELDRANE_TESTING_BACKUPWRITER_H
#define VELDRANE_TESTING_BACKUPWRITER_H

#include <QByteArray>
#include <QDir>
#include <QString>
#include <plist/plist.h>

namespace vtest {

// An owned property-list node with chainable setters for dictionaries and arrays.
class Plist {
public:
    static Plist dict();
    static Plist array();
    static Plist string(const QString &text);
    static Plist data(const QByteArray &bytes);
    static Plist uinteger(quint64 value);
    static Plist boolean(bool value);
    static Plist date(qint32 secondsSince2001);
    static Plist uid(quint64 value);
    static Plist real(double value);

    Plist() = default;
    explicit Plist(plist_t node) : node(node) {}
    Plist(Plist &&other) noexcept : node(other.release()) {}
    Plist &operator=(Plist &&other) noexcept;
    Plist(const Plist &) = delete;
    Plist &operator=(const Plist &) = delete;
    ~Plist();

    // Dictionary entries; the value is taken over.
    Plist &set(const char *key, Plist value);
    Plist &set(const char *key, const QString &text) { return set(key, string(text)); }
    Plist &set(const char *key, const char *text) { return set(key, string(QString::fromUtf8(text))); }
    Plist &setData(const char *key, const QByteArray &bytes) { return set(key, data(bytes)); }
    Plist &setUInt(const char *key, quint64 value) { return set(key, uinteger(value)); }
    Plist &setBool(const char *key, bool value) { return set(key, boolean(value)); }
    Plist &setDate(const char *key, qint32 seconds) { return set(key, date(seconds)); }
    Plist &setUid(const char *key, quint64 value) { return set(key, uid(value)); }
    Plist &remove(const char *key);
    // Array items; the value is taken over.
    Plist &append(Plist value);

    plist_t get() const { return node; }
    plist_t release();
    QByteArray toBinary() const;
    QByteArray toXml() const;

private:
    plist_t node = nullptr;
};

// The device description written into "Info.plist" and the "Lockdown" of "Manifest.plist".
struct DeviceInfo {
    QString deviceName = QStringLiteral("Zo\u00eb\u2019s iPhone");
    QString serialNumber = QStringLiteral("F17XK2ABHG7F");
    QString productVersion = QStringLiteral("14.3");
    QString productType = QStringLiteral("iPhone12,1");
    QString uniqueIdentifier = QStringLiteral("00008030-001A2B3C4D5E6F70");
    QString iTunesVersion = QStringLiteral("12.11.0.26");
    qint32 lastBackupDate = 630720000; // 2020-12-27
};

class BackupWriter {
public:
    // Creates folder (and its parents) when missing.
    explicit BackupWriter(const QString &folder);

    QString folder() const { return dir.absolutePath(); }
    QString path(const QString &name) const { return dir.absoluteFilePath(name); }

    // "Status.plist" with the given "Version" string ("2.4", "3.0"); an empty version writes
    // {"Backup Success": true} alone, as the oldest backups have it.
    void writeStatus(const QString &version, bool binary = true);
    // "Info.plist" in XML, as it is written by the desktop software.
    void writeInfo(const DeviceInfo &device);
    // The usual "Manifest.plist" dictionary: "IsEncrypted", "WasPasscodeSet", "Date" and a
    // "Lockdown" of the device; layouts add their keys before writing it.
    static Plist manifest(const DeviceInfo &device, bool encrypted);
    void writeManifest(const Plist &manifest, bool binary = true);

    // Writes bytes at the relative name (folders created); aborts the test program on failure.
    void writeFile(const QString &name, const QByteArray &bytes) const;

private:
    QDir dir;
};

// Writes bytes to path (parents created); aborts on failure, since a fixture that could not be
// written must not let a test pass.
void writeBytes(const QString &path, const QByteArray &bytes);
// Cryptographically random bytes from OpenSSL.
QByteArray randomBytes(int count);

} // namespace vtest

#endif
