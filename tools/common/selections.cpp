// SPDX-License-Identifier: Apache-2.0
// The table of named selections. Each database comes with its "-wal", "-shm" and "-journal"
// siblings, which hold the changes not yet written into it; without them a copy can miss the
// newest rows.
#include "selections.h"

namespace vhost {

namespace {

const SelectionRule kMessages[] = {
    {"HomeDomain", "Library/SMS/**"},
    {"MediaDomain", "Library/SMS/Attachments/**"},
};
// Each database needs two rows: the first matches only the exact name, and "-*" requires the
// hyphen, as in "CallHistory.storedata-wal". A single "CallHistory.storedata*" would also take
// unrelated names that merely begin alike.
const SelectionRule kCallHistory[] = {
    {"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata"},
    {"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata-*"},
};
const SelectionRule kContacts[] = {
    {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb"},
    {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb-*"},
    {"HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb"},
    {"HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb-*"},
};
const SelectionRule kCalendar[] = {
    {"HomeDomain", "Library/Calendar/Calendar.sqlitedb"},
    {"HomeDomain", "Library/Calendar/Calendar.sqlitedb-*"},
};
const SelectionRule kWhatsapp[] = {
    {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite"},
    {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite-*"},
    {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ContactsV2.sqlite"},
    {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ContactsV2.sqlite-*"},
    {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "Message/Media/**"},
};
const SelectionRule kPhotos[] = {
    {"CameraRollDomain", "Media/DCIM/**"},
    {"CameraRollDomain", "Media/PhotoData/CPLAssets/**"},
};
const SelectionRule kNotes[] = {
    {"AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite"},
    {"AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite-*"},
};
const SelectionRule kVoicemail[] = {
    {"HomeDomain", "Library/Voicemail/**"},
};
const SelectionRule kSafari[] = {
    {"HomeDomain", "Library/Safari/History.db"},
    {"HomeDomain", "Library/Safari/History.db-*"},
    {"HomeDomain", "Library/Safari/Bookmarks.db"},
    {"HomeDomain", "Library/Safari/Bookmarks.db-*"},
};

// Fills the last two members of a Selection, the pointer and its count: kMessages gives its
// address and 2. The argument must be the array itself, since sizeof on a pointer would yield a
// wrong count.
#define VHOST_RULES(rules) rules, int(sizeof(rules) / sizeof(rules[0]))

// Names must stay unique, because findSelection() stops at the first match. The entries live as
// long as the program, which lets RecordFilter keep pointers to them.
const Selection kSelections[] = {
    {"messages", "text messages (sms.db) and their attachments", VHOST_RULES(kMessages)},
    {"call-history", "the call history database", VHOST_RULES(kCallHistory)},
    {"contacts", "the address book and its pictures", VHOST_RULES(kContacts)},
    {"calendar", "the calendar database", VHOST_RULES(kCalendar)},
    {"whatsapp", "WhatsApp chats, contacts and media", VHOST_RULES(kWhatsapp)},
    {"photos", "photos and videos of the camera roll and their iCloud copies, no thumbnails",
     VHOST_RULES(kPhotos)},
    {"notes", "the notes database", VHOST_RULES(kNotes)},
    {"voicemail", "voicemail recordings and their database", VHOST_RULES(kVoicemail)},
    {"safari", "Safari history and bookmarks", VHOST_RULES(kSafari)},
};

#undef VHOST_RULES

} // namespace

const Selection *selections(int &count)
{
    count = int(sizeof(kSelections) / sizeof(kSelections[0]));
    return kSelections;
}

const Selection *findSelection(const QString &name)
{
    // The loop variable has to be a reference: the address returned must be that of the table
    // entry, not of a local copy that ends with the loop. "Photos" finds nothing, as the case must
    // agree.
    for (const Selection &selection : kSelections) {
        if (name == QLatin1String(selection.name))
            return &selection;
    }
    return nullptr;
}

QStringList selectionNames()
{
    QStringList names;
    for (const Selection &selection : kSelections)
        names.append(QString::fromLatin1(selection.name));
    return names;
}

QString selectionsHelp()
{
    QString text = QStringLiteral("Named selections (--only NAME, repeatable):\n");
    for (const Selection &selection : kSelections) {
        // The width of -13 pads the name on the right so that the summaries line up. The longest
        // name, "call-history", has 12 characters; a name longer than 13 would push its summary
        // out of the column.
        text += QStringLiteral("\n  %1  %2\n")
                    .arg(QString::fromLatin1(selection.name), -13)
                    .arg(QString::fromUtf8(selection.summary));
        for (int i = 0; i < selection.ruleCount; ++i)
            text += QStringLiteral("      %1  %2\n")
                        .arg(QString::fromLatin1(selection.rules[i].domain),
                             QString::fromLatin1(selection.rules[i].path));
    }
    text += QStringLiteral("\nA database comes with its -wal, -shm and -journal siblings, which hold its "
                           "newest changes.\n");
    return text;
}

} // namespace vhost
