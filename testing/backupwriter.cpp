// SPDX-License-Identifier: Apache-2.0
// Property-list building and the shared files of every backup folder.
#include "backupwriter.h"

#include "backup/plistcompat.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <openssl/rand.h>

namespace vtest {

// Each factory wraps a freshly allocated libplist node in a Plist that owns it. Setters move child
// nodes into a parent, so a finished tree is freed once, through its root.
Plist Plist::dict() { return Plist(plist_new_dict()); }
Plist Plist::array() { return Plist(plist_new_array()); }
// The temporary UTF-8 bytes live until the end of this expression, long enough for libplist to
// copy them. They are passed as a C string, so text ends at an embedded NUL.
Plist Plist::string(const QString &text) { return Plist(plist_new_string(text.toUtf8().constData())); }
Plist Plist::data(const QByteArray &bytes)
{
    return Plist(plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
}
Plist Plist::uinteger(quint64 value) { return Plist(plist_new_uint(value)); }
Plist Plist::boolean(bool value) { return Plist(plist_new_bool(value ? 1 : 0)); }
// Seconds count from 2001-01-01: 630720000 is 7300 days of 86400 seconds, giving 2020-12-27.
Plist Plist::date(qint32 seconds) { return Plist(plist_new_date(seconds, 0)); }
Plist Plist::uid(quint64 value) { return Plist(plist_new_uid(value)); }
Plist Plist::real(double value) { return Plist(plist_new_real(value)); }

Plist &Plist::operator=(Plist &&other) noexcept
{
    // Without this check, moving an object onto itself would free the node and then keep the
    // dangling pointer.
    if (this != &other) {
        if (node)
            plist_free(node);
        node = other.release();
    }
    return *this;
}

Plist::~Plist()
{
    // The node is null after release() or a move, when another owner frees it.
    if (node)
        plist_free(node);
}

Plist &Plist::set(const char *key, Plist value)
{
    // The dictionary owns the node from here on. Releasing it keeps the destructor of value from
    // freeing it a second time.
    plist_dict_set_item(node, key, value.release());
    return *this;
}

Plist &Plist::remove(const char *key)
{
    plist_dict_remove_item(node, key);
    return *this;
}

Plist &Plist::append(Plist value)
{
    plist_array_append_item(node, value.release());
    return *this;
}

// Gives up ownership: the caller must free the node or attach it to a parent, whereas get() only
// lends it.
plist_t Plist::release()
{
    plist_t taken = node;
    node = nullptr;
    return taken;
}

QByteArray Plist::toBinary() const
{
    char *buffer = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &buffer, &length);
    // Copies the bytes, so the buffer libplist allocated can be freed before returning. If no
    // output was produced, null and 0 give an empty array.
    QByteArray bytes(buffer, static_cast<int>(length));
    plistMemFree(buffer);
    return bytes;
}

QByteArray Plist::toXml() const
{
    char *buffer = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &buffer, &length);
    QByteArray bytes(buffer, static_cast<int>(length));
    plistMemFree(buffer);
    return bytes;
}

BackupWriter::BackupWriter(const QString &folder) : dir(folder)
{
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "backup writer: cannot create %s\n", qPrintable(folder));
        std::abort();
    }
    // Fixes the folder as an absolute path, so a later change of working directory doesn't
    // redirect writes.
    dir = QDir(QFileInfo(folder).absoluteFilePath());
}

void BackupWriter::writeStatus(const QString &version, bool binary)
{
    Plist status = Plist::dict();
    status.setBool("Backup Success", true);
    if (!version.isEmpty()) {
        status.set("Version", version);
        status.set("BackupState", "new");
        status.setBool("IsFullBackup", false);
        status.set("UUID", "A6D2E95C-2F0B-4E2C-9F2A-63E1B1F2D9A4");
        // A constant equal to the default DeviceInfo::lastBackupDate; a test that changes that
        // field doesn't change this date.
        status.setDate("Date", 630720000);
        status.set("SnapshotState", "finished");
    }
    writeFile(QStringLiteral("Status.plist"), binary ? status.toBinary() : status.toXml());
}

void BackupWriter::writeInfo(const DeviceInfo &device)
{
    Plist info = Plist::dict();
    info.set("Display Name", device.deviceName);
    info.set("Device Name", device.deviceName);
    info.set("Serial Number", device.serialNumber);
    info.set("Product Version", device.productVersion);
    info.set("Product Type", device.productType);
    // Upper-cased here, while manifest() keeps the identifier's case, so a lower-case identifier
    // differs between the two files.
    info.set("Unique Identifier", device.uniqueIdentifier.toUpper());
    info.set("iTunes Version", device.iTunesVersion);
    info.setDate("Last Backup Date", device.lastBackupDate);
    info.set("Build Version", "18C66");
    writeFile(QStringLiteral("Info.plist"), info.toXml());
}

Plist BackupWriter::manifest(const DeviceInfo &device, bool encrypted)
{
    Plist manifest = Plist::dict();
    manifest.setBool("IsEncrypted", encrypted);
    manifest.setBool("WasPasscodeSet", true);
    manifest.setDate("Date", device.lastBackupDate);
    manifest.set("Version", "10.0");
    Plist lockdown = Plist::dict();
    lockdown.set("DeviceName", device.deviceName);
    lockdown.set("SerialNumber", device.serialNumber);
    lockdown.set("ProductVersion", device.productVersion);
    lockdown.set("ProductType", device.productType);
    lockdown.set("UniqueDeviceID", device.uniqueIdentifier);
    lockdown.set("BuildVersion", "18C66");
    // Plist can't be copied, so the dictionary is moved in. Its entries must be set before this,
    // as lockdown holds no node afterwards.
    manifest.set("Lockdown", std::move(lockdown));
    return manifest;
}

void BackupWriter::writeManifest(const Plist &manifest, bool binary)
{
    writeFile(QStringLiteral("Manifest.plist"), binary ? manifest.toBinary() : manifest.toXml());
}

void BackupWriter::writeFile(const QString &name, const QByteArray &bytes) const
{
    writeBytes(dir.absoluteFilePath(name), bytes);
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // The result isn't checked here because a missing parent makes the open below fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QFile buffers writes, so a full count from write() doesn't prove the data reached the
    // system; flush() brings out a late error such as a full disk.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        std::fprintf(stderr, "backup writer: cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    // RAND_bytes returns 1 only on success. Aborting otherwise keeps the zero-filled array from
    // passing as random data; a count of 0 skips the call and returns empty bytes.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        std::abort();
    return bytes;
}

} // namespace vtest
