// SPDX-License-Identifier: Apache-2.0
// The record containers: lookup in any letter case, duplicates, removal and the progress total.
#include "backup/fileindex.h"
#include "veldrane.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks the container that keeps records in the order they were entered and also finds them by
// their id. The tests make small records, enter them and compare pointers, so that two records
// with the same id can be told apart. Positions and lookups have to stay in step through removal
// and filtering.
MBFile *record(const char *id, qint64 size = 0)
{
    MBFile *file = new MBFile;
    file->fileID = QString::fromLatin1(id);
    file->size = size;
    return file;
}

TEST(FileIndex, EmptyIndexHasNothingAtAnyPosition)
{
    FileIndex<MBFile> index;
    EXPECT_EQ(index.count(), 0);
    // A position outside the list gives a null pointer, below zero as well as past the end.
    EXPECT_EQ(index.at(0), nullptr);
    EXPECT_EQ(index.at(-1), nullptr);
    EXPECT_EQ(index.totalSize(), 0);
}

TEST(FileIndex, FindsInAnyCaseAndKeepsDuplicates)
{
    FileIndex<MBFile> index;
    MBFile *first = record("abc");
    MBFile *second = record("abc");
    MBFile *other = record("def");
    index.enter(first);
    index.enter(other);
    index.enter(second);
    EXPECT_EQ(index.count(), 3);
    EXPECT_EQ(index.at(0), first);
    EXPECT_EQ(index.at(2), second);
    EXPECT_EQ(index.at(3), nullptr);
    EXPECT_EQ(index.at(-1), nullptr);
    // With two records of one id the later one is found, while both keep their positions.
    EXPECT_EQ(index.find("ABC"), second);
    EXPECT_EQ(index.find("Def"), other);
    // The whole id has to match; the start of one is not enough.
    EXPECT_EQ(index.find("ab"), nullptr);
}

TEST(FileIndex, RemovingAnOlderDuplicateKeepsTheLookup)
{
    FileIndex<MBFile> index;
    MBFile *first = record("abc");
    MBFile *second = record("abc");
    index.enter(first);
    index.enter(second);
    // The lookup already leads to the second record, so removing the first must not take that
    // entry away.
    index.remove(first);
    EXPECT_EQ(index.count(), 1);
    EXPECT_EQ(index.find("abc"), second);
    index.remove(second);
    EXPECT_EQ(index.find("abc"), nullptr);
    EXPECT_EQ(index.count(), 0);
}

TEST(FileIndex, RetainKeepsOrderAndDropsLookups)
{
    FileIndex<MBFile> index;
    for (const char *id : {"a", "b", "c", "d"})
        index.enter(record(id));
    // The predicate is true for what stays. The rest closes up, so "c" moves from position 2 to
    // position 1.
    EXPECT_EQ(index.retain([](MBFile *f) { return f->fileID != "b" && f->fileID != "d"; }), 2);
    ASSERT_EQ(index.count(), 2);
    EXPECT_EQ(index.at(0)->fileID, QStringLiteral("a"));
    EXPECT_EQ(index.at(1)->fileID, QStringLiteral("c"));
    EXPECT_EQ(index.find("b"), nullptr);
}

TEST(FileIndex, TotalSizeIgnoresNegativeSizesAndSaturates)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    FileIndex<MBFile> index;
    index.enter(record("a", 10));
    // Counts as 0; if it were added, the total would be 5 and not 10.
    index.enter(record("b", -5));
    index.enter(record("c", 0));
    EXPECT_EQ(index.totalSize(), 10);
    // 10 + (max - 3) is already 7 too many, and the next record adds max again. The sum must stop
    // at max, as signed overflow is undefined.
    index.enter(record("d", max - 3));
    index.enter(record("e", max));
    EXPECT_EQ(index.totalSize(), max);
}

} // namespace
