// SPDX-License-Identifier: Apache-2.0
// The hostile binary property lists: "bplist00", one-entry or two-entry arrays with 4-byte
// references, the offset table and the trailer, laid out as writers lay them out.
#include "hostileplist.h"

#include <vector>

namespace vtest {

namespace {

// Builds binary property lists byte by byte, so that nesting and sharing can go as far as a test
// wants. chain makes a list of arrays in which object i refers to object i + 1 and the last one is
// empty. assemble then notes where each object lands and adds the offset table and the trailer,
// naming object 0 as the root.
void appendBigEndian(QByteArray &out, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

QByteArray arrayObject(const std::vector<quint64> &refs)
{
    QByteArray out;
    out.append(char(0xA0 | int(refs.size())));
    for (quint64 ref : refs)
        appendBigEndian(out, ref, 4);
    return out;
}

QByteArray assemble(const std::vector<QByteArray> &objects)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const QByteArray &object : objects) {
        offsets.push_back(quint64(out.size()));
        out.append(object);
    }
    const quint64 tableOffset = quint64(out.size());
    // Every offset lies below tableOffset, so a width that fits tableOffset fits them all.
    // nestedArraysPlist(3) gives objects of 5, 5 and 1 bytes at 8, 13 and 18, a table at 19 and
    // 1-byte offsets.
    const int offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : tableOffset < 0x1000000 ? 3 : 4;
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(4));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

QByteArray chain(int levels, int refsPerLevel)
{
    std::vector<QByteArray> objects;
    objects.reserve(size_t(levels) + 1);
    for (int i = 0; i < levels; ++i)
        objects.push_back(arrayObject(std::vector<quint64>(size_t(refsPerLevel), quint64(i + 1))));
    objects.push_back(arrayObject({}));
    return assemble(objects);
}

} // namespace

QByteArray nestedArraysPlist(int levels)
{
    return chain(levels - 1, 1);
}

QByteArray sharedReferencePlist(int levels)
{
    return chain(levels, 2);
}

} // namespace vtest
