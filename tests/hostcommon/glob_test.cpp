// SPDX-License-Identifier: Apache-2.0
// The name patterns of --domain and --path and the filter of --domain, --path and --only: one
// table of patterns against names, and the selections table against names of real backups.
#include "glob.h"
#include "recordfilter.h"
#include "selections.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Checks which backup records a user's patterns and selection names pick out. The first test runs
// single patterns through Glob, the second combines domains, paths and selections in a
// RecordFilter, and the third runs the built-in selections table through such a filter against a
// list of names. Each table lists names that must be refused beside those that must be taken, so a
// rule that has become too wide fails as well as one too narrow.
struct GlobCase {
    const char *pattern;
    const char *name;
    bool matches;
};

TEST(Glob, MatchesByTheRulesOfEachCharacter)
{
    const GlobCase cases[] = {
        {"Media/DCIM/*", "Media/DCIM/IMG_0001.JPG", true},
        {"Media/DCIM/*", "Media/DCIM/100APPLE/IMG_0001.JPG", false}, // * stays in one level
        {"Media/DCIM/**", "Media/DCIM/100APPLE/IMG_0001.JPG", true},  // ** crosses "/"
        {"Media/DCIM/**", "Media/DCIM", false},
        {"Media/**/IMG_0001.JPG", "Media/IMG_0001.JPG", true}, // "**/" may stand for no folder
        {"Media/**/IMG_0001.JPG", "Media/DCIM/100APPLE/IMG_0001.JPG", true},
        {"**", "a/b/c", true},
        {"*.db", "sms.db", true},
        {"*.db", "Library/sms.db", false},
        {"IMG_000?.JPG", "IMG_0001.JPG", true},
        {"IMG_000?.JPG", "IMG_00010.JPG", false},
        {"a?b", "a/b", false}, // ? is never "/"
        {"IMG_000[12].JPG", "IMG_0002.JPG", true},
        {"IMG_000[12].JPG", "IMG_0003.JPG", false},
        {"IMG_000[0-4].JPG", "IMG_0003.JPG", true},
        {"IMG_000[!12].JPG", "IMG_0003.JPG", true},
        {"IMG_000[^12].JPG", "IMG_0001.JPG", false},
        {"a[!x]b", "a/b", false}, // a set is never "/"
        {"a[/]b", "a/b", false},
        {"sms.db", "SMS.db", false}, // case-sensitive
        {"HomeDomain", "HomeDomain", true},
        {"HomeDomain", "HomeDomainX", false},
        {"a.b", "aXb", false}, // the other characters stand for themselves
        {"(x)+", "(x)+", true},
        {"\\*.txt", "*.txt", true},
        {"\\*.txt", "a.txt", false},
        {"file[1.txt", "file[1.txt", true}, // an unclosed "[" is itself
        // A name as `list` prints it selects itself, whatever it holds.
        {"Photos [2020] *final*?.jpg", "Photos [2020] *final*?.jpg", true},
        {"Photos [2020] *final*?.jpg", "Photos 2 xfinalx!.jpg", true},
        {"line\nbreak", "line\nbreak", true},
        {"*", "line\nbreak", true},
        // Both sides in NFC: "ü" composed and decomposed.
        {"Z\xc3\xbcrich/*", "Zu\xcc\x88rich/b.txt", true},
        {"Zu\xcc\x88rich/b.txt", "Z\xc3\xbcrich/b.txt", true},
        {"Z?rich", "Zu\xcc\x88rich", true}, // one character after composition
        {"\xf0\x9f\x93\xb7*", "\xf0\x9f\x93\xb7 photo.jpg", true}, // outside the BMP
        {"?.jpg", "\xf0\x9f\x93\xb7.jpg", true}, // ? is one character, also outside the BMP
        {"??.jpg", "\xf0\x9f\x93\xb7.jpg", false},
    };
    for (const GlobCase &c : cases) {
        // Puts pattern and name into the message of a failing check, as all rows share the same
        // two lines.
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        const vhost::Glob glob(QString::fromUtf8(c.pattern));
        // No row is an invalid pattern, not even the unclosed bracket, which counts as an ordinary
        // character.
        EXPECT_TRUE(glob.valid());
        // Both strings are decoded from UTF-8 first, so that "?" and the sets work on characters
        // instead of on single bytes.
        EXPECT_EQ(glob.matches(QString::fromUtf8(c.name)), c.matches);
    }
}

TEST(RecordFilter, RepeatsAreAlternativesAndTheKindsCombineWithAnd)
{
    // Without any condition the filter takes everything, so a run with none of the options is not
    // narrowed.
    vhost::RecordFilter empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.matches(QStringLiteral("AnyDomain"), QStringLiteral("any/path")));

    vhost::RecordFilter filter;
    filter.addDomain(QStringLiteral("HomeDomain"));
    filter.addDomain(QStringLiteral("MediaDomain"));
    filter.addPath(QStringLiteral("Library/SMS/**"));
    filter.addPath(QStringLiteral("*.db"));
    // The first domain and the first path match. "*.db" would not take this path, since a single
    // star does not cross the slashes in Library/SMS/sms.db.
    EXPECT_TRUE(filter.matches(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db")));
    // The other pair: second domain, second path. Any domain goes with any path, whatever the
    // order in which they were added.
    EXPECT_TRUE(filter.matches(QStringLiteral("MediaDomain"), QStringLiteral("x.db")));
    // The path fits "*.db", but a matching path does not make up for a domain that is not listed.
    EXPECT_FALSE(filter.matches(QStringLiteral("CameraRollDomain"), QStringLiteral("x.db")));
    // The reverse: the domain is listed, but the path is neither below Library/SMS nor a .db file
    // at the top level.
    EXPECT_FALSE(filter.matches(QStringLiteral("HomeDomain"), QStringLiteral("Library/Notes/x.txt")));

    // A selection is a third condition beside domain and path, so adding one narrows what the
    // filter already took.
    ASSERT_TRUE(filter.addSelection(QStringLiteral("messages")));
    EXPECT_TRUE(filter.matches(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db")));
    // The path matches *.db, but the record is in no place of the selection.
    EXPECT_FALSE(filter.matches(QStringLiteral("HomeDomain"), QStringLiteral("x.db")));
    // Names are compared with their case, and an unknown one is refused with false, which lets the
    // caller report it.
    EXPECT_FALSE(filter.addSelection(QStringLiteral("Messages")));
    EXPECT_FALSE(filter.addSelection(QStringLiteral("selfies")));
}

// Names of real backups: each selection takes exactly the names listed for it.
TEST(Selections, EachEntryTakesItsNamesAndNotTheirNeighbours)
{
    // One record name and the single selection expected to take it; the other selections must all
    // refuse it.
    struct Name {
        const char *domain;
        const char *path;
        const char *selection; // null: none
    };
    // Many rows differ from a neighbour in one part only. Library/SMS/Attachments is taken in
    // MediaDomain while Library/SMS/Other is not, and the same DCIM photo counts in
    // CameraRollDomain but not in MediaDomain.
    const Name names[] = {
        {"HomeDomain", "Library/SMS/sms.db", "messages"},
        {"HomeDomain", "Library/SMS/sms.db-wal", "messages"},
        {"HomeDomain", "Library/SMS/Attachments/ab/01/IMG_1.HEIC", "messages"},
        {"MediaDomain", "Library/SMS/Attachments/ab/01/IMG_2.HEIC", "messages"},
        {"MediaDomain", "Library/SMS/Other/x", nullptr},
        {"HomeDomain", "Library/SMSX/sms.db", nullptr},
        {"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata", "call-history"},
        {"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata-shm", "call-history"},
        {"HomeDomain", "Library/CallHistoryDB/CallHistoryTemp.storedata", nullptr},
        {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", "contacts"},
        {"HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", "contacts"},
        {"HomeDomain", "Library/AddressBook/Other.sqlitedb", nullptr},
        {"HomeDomain", "Library/Calendar/Calendar.sqlitedb", "calendar"},
        {"HomeDomain", "Library/Calendar/Extras.db", nullptr},
        {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", "whatsapp"},
        {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ContactsV2.sqlite", "whatsapp"},
        {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "Message/Media/a/b/1.jpg", "whatsapp"},
        {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "Library/Preferences/x.plist", nullptr},
        {"AppDomain-net.whatsapp.WhatsApp", "ChatStorage.sqlite", nullptr},
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC", "photos"},
        {"CameraRollDomain", "Media/PhotoData/CPLAssets/group1/A.JPG", "photos"},
        {"CameraRollDomain", "Media/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_0001.HEIC/5005.JPG", nullptr},
        {"CameraRollDomain", "Media/PhotoData/Photos.sqlite", nullptr},
        {"MediaDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC", nullptr},
        {"AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite", "notes"},
        {"AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite-wal", "notes"},
        {"AppDomainGroup-group.com.apple.notes", "Accounts/x/Media/y.jpg", nullptr},
        {"HomeDomain", "Library/Voicemail/voicemail.db", "voicemail"},
        {"HomeDomain", "Library/Voicemail/1.amr", "voicemail"},
        {"HomeDomain", "Library/Safari/History.db", "safari"},
        {"HomeDomain", "Library/Safari/Bookmarks.db", "safari"},
        {"HomeDomain", "Library/Safari/Other.db", nullptr},
    };
    int count = 0;
    // Returns the table and writes its length into count, which bounds the loops below.
    const vhost::Selection *table = vhost::selections(count);
    ASSERT_EQ(count, vhost::selectionNames().size());
    QSet<QString> usedSelections;
    for (int s = 0; s < count; ++s) {
        SCOPED_TRACE(table[s].name);
        // A new filter for each selection: selections added to one filter would be alternatives,
        // and a name could then pass because of an earlier one.
        vhost::RecordFilter filter;
        ASSERT_TRUE(filter.addSelection(QString::fromLatin1(table[s].name)));
        for (const Name &name : names) {
            SCOPED_TRACE(std::string(name.domain) + "/" + name.path);
            // The null check comes first, for rows that belong to no selection. QByteArray makes
            // the comparison one of text and not of pointers.
            const bool expected = name.selection && QByteArray(name.selection) == table[s].name;
            EXPECT_EQ(filter.matches(QString::fromUtf8(name.domain), QString::fromUtf8(name.path)), expected);
            if (expected)
                usedSelections.insert(QString::fromLatin1(table[s].name));
        }
    }
    // A selection without a row of its own would pass the loop by refusing everything. The rows
    // name nine selections, so a tenth in the table fails here until it gets a name that it takes.
    EXPECT_EQ(usedSelections.size(), count) << "every selection is tried on a name it takes";
    const QString help = vhost::selectionsHelp();
    // The help text has to show every selection with the path of each of its rules, so a rule
    // added to the table cannot be missing from what the user reads.
    for (int s = 0; s < count; ++s) {
        EXPECT_TRUE(help.contains(QString::fromLatin1(table[s].name)));
        for (int r = 0; r < table[s].ruleCount; ++r)
            EXPECT_TRUE(help.contains(QString::fromLatin1(table[s].rules[r].path)));
    }
}

} // namespace
