// SPDX-License-Identifier: Apache-2.0
// Reading the device description: "Info.plist" first, then "Manifest.plist", whose "Lockdown"
// dictionary fills only what "Info.plist" left empty.
#include "veldrane.h"

#include "backup/fileutil.h"
#include "backup/manifestplist.h"
#include "backup/plist.h"

// Both methods fill the shared info record, and parseInfo has to run first, because parseManifest
// decides by what is still empty. The encryption fields come from the manifest alone. Each returns
// false before touching info when its file cannot be used.
bool MobileBackup::parseInfo()
{
    const QString infoPath = backupDir.absoluteFilePath(QStringLiteral("Info.plist"));
    const QByteArray bytes = readFile(infoPath);
    // readFile gives an empty array for a missing file, a read error and a zero-byte file alike,
    // so one message covers them.
    if (bytes.isEmpty()) {
        logger->log("Fail to read Info.plist for: %s", infoPath.toUtf8().constData());
        return false;
    }
    PlistPtr root = parsePlist(bytes);
    if (!root) {
        logger->log("Fail to parse Info.plist for: %s", infoPath.toUtf8().constData());
        return false;
    }
    plist_t dict = root.get();
    info.deviceName = plistString(dict, "Display Name");
    if (info.deviceName.isEmpty())
        info.deviceName = plistString(dict, "Device Name");
    info.serialNumber = plistString(dict, "Serial Number");
    info.productVersion = plistString(dict, "Product Version");
    info.iTunesVersion = plistString(dict, "iTunes Version");
    info.productType = plistString(dict, "Product Type");
    // Lower-cased here and in the fallback below, so the identifier has one form whichever file it
    // came from.
    info.uniqueIdentifier = plistString(dict, "Unique Identifier").toLower();
    info.lastBackupDate = plistDate(dict, "Last Backup Date");
    // True means that the file was parsed; a missing key only leaves its field empty.
    return true;
}

bool MobileBackup::parseManifest()
{
    PlistPtr root = readManifestPlist(backupDir, logger);
    if (!root)
        return false;
    plist_t dict = root.get();
    info.isEncrypted = plistFlag(dict, "IsEncrypted");
    info.wasPasscodeSet = plistFlag(dict, "WasPasscodeSet");
    info.backupKeyBag = plistData(dict, "BackupKeyBag");
    info.authData = plistData(dict, "AuthData");
    info.data = plistData(dict, "Data");

    if (plist_t lockdown = plistEntry(dict, "Lockdown")) {
        // Pairs a field of info with its "Lockdown" key; lower asks for lower-casing.
        struct Fallback {
            QString *field;
            const char *key;
            bool lower;
        };
        const Fallback fallbacks[] = {
            {&info.deviceName, "DeviceName", false},
            {&info.serialNumber, "SerialNumber", false},
            {&info.productVersion, "ProductVersion", false},
            {&info.productType, "ProductType", false},
            {&info.uniqueIdentifier, "UniqueDeviceID", true},
        };
        for (const Fallback &fallback : fallbacks) {
            // With a serial number from "Info.plist" but no product type, the serial number stays
            // and only "ProductType" is taken from here.
            if (!fallback.field->isEmpty())
                continue;
            const QString value = plistString(lockdown, fallback.key);
            *fallback.field = fallback.lower ? value.toLower() : value;
        }
    }
    // Zero counts as no date yet; "Date" is read from the manifest's top level, not from
    // "Lockdown", so it works without that dictionary.
    if (info.lastBackupDate == 0)
        info.lastBackupDate = plistDate(dict, "Date");
    return true;
}
