// SPDX-License-Identifier: Apache-2.0
// Bounds check run on every property list before libplist parses it: a non-recursive walk of the
// object graph of a binary list, and a linear scan of the markup nesting of an XML list.
#include "backup/plistguard.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Byte = unsigned char;

constexpr quint64 kHeaderSize = 8;
constexpr quint64 kTrailerSize = 32;

quint64 readBigEndian(const Byte *p, int width)
{
    // Offsets and references of small lists are one or two bytes wide: read those directly.
    if (width == 1)
        return p[0];
    if (width == 2)
        return quint64(p[0]) << 8 | p[1];
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Writers use the fewest bytes that hold the largest offset or reference, 3 included (libplist
// and Apple's writer both give 3-byte offsets to lists between 64 KiB and 16 MiB).
bool isWidth(int width)
{
    return width >= 1 && width <= 8;
}

// A binary list whose trailer and offset table have been checked: every offset lies in the object
// area [kHeaderSize, objectEnd).
struct BinaryPlist {
    const Byte *data = nullptr;
    quint64 objectEnd = 0;
    const Byte *offsetTable = nullptr;
    int offsetSize = 0;
    int refSize = 0;
    quint64 count = 0;
    quint64 top = 0;

    quint64 offsetOf(quint64 object) const
    {
        return readBigEndian(offsetTable + object * offsetSize, offsetSize);
    }
};

bool readTrailer(const QByteArray &bytes, BinaryPlist &plist)
{
    const quint64 size = quint64(bytes.size());
    if (size < kHeaderSize + kTrailerSize)
        return false;
    const Byte *data = reinterpret_cast<const Byte *>(bytes.constData());
    const Byte *trailer = data + size - kTrailerSize;
    plist.data = data;
    plist.offsetSize = trailer[6];
    plist.refSize = trailer[7];
    plist.count = readBigEndian(trailer + 8, 8);
    plist.top = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    if (!isWidth(plist.offsetSize) || !isWidth(plist.refSize))
        return false;
    if (plist.count == 0 || plist.top >= plist.count)
        return false;
    // Writers store each distinct object once and every one of them is reachable, so more objects
    // than the node bound cannot make a tree within it; this also caps the walk's memory.
    if (plist.count > kPlistMaxNodes)
        return false;
    const quint64 tableEnd = size - kTrailerSize;
    if (tableOffset <= kHeaderSize || tableOffset > tableEnd)
        return false;
    if (plist.count > (tableEnd - tableOffset) / quint64(plist.offsetSize))
        return false;
    plist.objectEnd = tableOffset;
    plist.offsetTable = data + tableOffset;
    for (quint64 i = 0; i < plist.count; ++i) {
        const quint64 offset = plist.offsetOf(i);
        if (offset < kHeaderSize || offset >= plist.objectEnd)
            return false;
    }
    return true;
}

enum class ObjectKind { Leaf, Container, Broken };

// For an array, set or dictionary: where its references start and how many there are (a
// dictionary's keys, then its values), all inside the object area.
ObjectKind readContainer(const BinaryPlist &plist, quint64 offset, quint64 &refPos, quint64 &refCount)
{
    const Byte marker = plist.data[offset];
    const int type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD)
        return ObjectKind::Leaf;
    quint64 pos = offset + 1;
    quint64 count = marker & 0x0F;
    if (count == 0x0F) {
        // Longer counts follow as an integer object of 1, 2, 4 or 8 bytes.
        if (pos >= plist.objectEnd)
            return ObjectKind::Broken;
        const Byte intMarker = plist.data[pos++];
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3)
            return ObjectKind::Broken;
        const int width = 1 << (intMarker & 0x0F);
        if (quint64(width) > plist.objectEnd - pos)
            return ObjectKind::Broken;
        count = readBigEndian(plist.data + pos, width);
        pos += width;
    }
    if (type == 0xD) {
        if (count > ~quint64(0) / 2)
            return ObjectKind::Broken;
        count *= 2;
    }
    if (count > (plist.objectEnd - pos) / quint64(plist.refSize))
        return ObjectKind::Broken;
    refPos = pos;
    refCount = count;
    return ObjectKind::Container;
}

// True when object ref is a UTF-16 string holding the code unit 0: libplist keeps the zero byte
// that it converts to inside the key, and its key getter then fails an assertion and aborts.
bool isKeyWithZero(const BinaryPlist &plist, quint64 ref)
{
    if (ref >= plist.count)
        return false;
    quint64 pos = plist.offsetOf(ref);
    const Byte marker = plist.data[pos++];
    if ((marker >> 4) != 0x6)
        return false;
    quint64 units = marker & 0x0F;
    if (units == 0x0F) {
        if (pos >= plist.objectEnd || (plist.data[pos] >> 4) != 0x1 || (plist.data[pos] & 0x0F) > 3)
            return false;
        const int width = 1 << (plist.data[pos++] & 0x0F);
        if (quint64(width) > plist.objectEnd - pos)
            return false;
        units = readBigEndian(plist.data + pos, width);
        pos += width;
    }
    for (quint64 i = 0; i < units && plist.objectEnd - pos >= 2; ++i, pos += 2) {
        if (plist.data[pos] == 0 && plist.data[pos + 1] == 0)
            return true;
    }
    return false;
}

// A container on the current path from the top object, with what its finished children add up to.
struct Frame {
    quint32 object;
    quint64 refPos;
    quint64 refCount;
    quint64 next;
    quint64 nodes;
    int height;
};

// The path of containers from the top object. The first levels live in place, deeper ones in a
// vector that is only allocated when a list nests that deep.
class FramePath {
public:
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    Frame &back() { return count <= kInline ? inlineFrames[count - 1] : deeper.back(); }
    void push(const Frame &frame)
    {
        if (count < kInline)
            inlineFrames[count] = frame;
        else
            deeper.push_back(frame);
        ++count;
    }
    void pop()
    {
        if (count > kInline)
            deeper.pop_back();
        --count;
    }

private:
    static constexpr size_t kInline = 16;
    Frame inlineFrames[kInline];
    std::vector<Frame> deeper;
    size_t count = 0;
};

// Per-object state of the walk, in place for lists of up to kInline objects (the archive of one
// row holds a few dozen) and on the heap for larger ones: a heap block per list costs more than
// the walk of a small one.
template <typename T> class ObjectTable {
public:
    explicit ObjectTable(quint64 count)
    {
        if (count <= kInline) {
            std::fill_n(inlineValues, size_t(count), T(0));
            values = inlineValues;
        } else {
            heap.assign(size_t(count), T(0));
            values = heap.data();
        }
    }
    ObjectTable(const ObjectTable &) = delete;
    ObjectTable &operator=(const ObjectTable &) = delete;
    T &operator[](quint64 i) { return values[i]; }

private:
    static constexpr quint64 kInline = 256;
    T inlineValues[kInline];
    std::vector<T> heap;
    T *values = nullptr;
};

// Depth-first from the top object with an explicit path. Each object's expanded node count and
// height are kept once it is finished, so shared objects cost one visit however often they are
// referenced, and the work stays linear in objects and references.
bool walkWithinBounds(const BinaryPlist &plist)
{
    constexpr quint32 kUnvisited = 0;
    constexpr quint32 kOnPath = ~quint32(0);
    ObjectTable<quint32> nodes(plist.count);
    ObjectTable<quint16> heights(plist.count);
    FramePath path;

    auto open = [&](quint32 object) {
        quint64 refPos = 0;
        quint64 refCount = 0;
        switch (readContainer(plist, plist.offsetOf(object), refPos, refCount)) {
        case ObjectKind::Broken:
            return false;
        case ObjectKind::Leaf:
            nodes[object] = 1;
            heights[object] = 1;
            return true;
        case ObjectKind::Container:
            break;
        }
        if (path.size() >= size_t(kPlistMaxDepth))
            return false;
        if ((plist.data[plist.offsetOf(object)] >> 4) == 0xD) {
            for (quint64 i = 0; i < refCount / 2; ++i) {
                if (isKeyWithZero(plist,
                                  readBigEndian(plist.data + refPos + i * plist.refSize, plist.refSize)))
                    return false;
            }
        }
        nodes[object] = kOnPath;
        path.push({object, refPos, refCount, 0, 1, 1});
        return true;
    };
    // Folds a finished child into the innermost frame; the child sits one level below it.
    auto addChild = [&](quint32 child) {
        Frame &parent = path.back();
        if (path.size() + heights[child] > size_t(kPlistMaxDepth))
            return false;
        parent.nodes += nodes[child];
        if (parent.nodes > kPlistMaxNodes)
            return false;
        parent.height = qMax(parent.height, heights[child] + 1);
        return true;
    };

    if (!open(quint32(plist.top)))
        return false;
    while (!path.empty()) {
        Frame &frame = path.back();
        if (frame.next == frame.refCount) {
            const quint32 done = frame.object;
            nodes[done] = quint32(frame.nodes);
            heights[done] = quint16(frame.height);
            path.pop();
            if (!path.empty() && !addChild(done))
                return false;
            continue;
        }
        const quint64 ref =
            readBigEndian(plist.data + frame.refPos + frame.next * plist.refSize, plist.refSize);
        ++frame.next;
        if (ref >= plist.count)
            return false;
        const quint32 child = quint32(ref);
        // Back to an object still on the path: a cycle, which libplist would follow forever.
        if (nodes[child] == kOnPath)
            return false;
        if (nodes[child] == kUnvisited) {
            if (!open(child))
                return false;
            if (nodes[child] == kOnPath)
                continue;
        }
        if (!addChild(child))
            return false;
    }
    return true;
}

bool binaryWithinBounds(const QByteArray &bytes)
{
    BinaryPlist plist;
    return readTrailer(bytes, plist) && walkWithinBounds(plist);
}

bool startsWith(const char *p, const char *end, const char *prefix)
{
    const size_t size = std::strlen(prefix);
    return size_t(end - p) >= size && std::memcmp(p, prefix, size) == 0;
}

// First occurrence of text in [p, end), or null.
const char *find(const char *p, const char *end, const char *text)
{
    const size_t size = std::strlen(text);
    for (; size_t(end - p) >= size; ++p) {
        p = static_cast<const char *>(std::memchr(p, text[0], size_t(end - p)));
        if (!p || size_t(end - p) < size)
            return nullptr;
        if (std::memcmp(p, text, size) == 0)
            return p;
    }
    return nullptr;
}

// End of a tag, processing instruction or declaration: the first terminator, or null. Markup that
// readers could split differently is refused: a '<' or '[' inside it, an apostrophe, or a quoted
// value holding a bracket. What remains ends at the same place for every reader.
const char *markupEnd(const char *p, const char *end, const char *terminator)
{
    bool quoted = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == '\'' || c == '<' || c == '[' || c == ']')
            return nullptr;
        if (quoted) {
            if (c == '>')
                return nullptr;
            continue;
        }
        if (startsWith(p, end, terminator))
            return p;
    }
    return nullptr;
}

// Name of a start tag "<name ...>" or end tag "</name>", from its first character.
size_t tagNameSize(const char *name, const char *close)
{
    const char *p = name;
    while (p < close && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '/')
        ++p;
    return size_t(p - name);
}

// Every element counts one level, whatever its name; end tags must close the innermost element.
bool xmlWithinBounds(const QByteArray &bytes)
{
    struct Name {
        const char *begin;
        size_t size;
    };
    Name open[kPlistMaxDepth];
    int depth = 0;
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            return true;
        if (startsWith(p, end, "<!--") || startsWith(p, end, "<![CDATA[")) {
            const bool comment = p[2] == '-';
            const char *close = find(p + (comment ? 4 : 9), end, comment ? "-->" : "]]>");
            if (!close)
                return false;
            p = close + 3;
            continue;
        }
        if (startsWith(p, end, "<?")) {
            const char *close = markupEnd(p + 2, end, "?>");
            if (!close)
                return false;
            p = close + 2;
            continue;
        }
        if (startsWith(p, end, "<!")) {
            // Only a plain document type declaration; an internal subset is refused by markupEnd.
            const char *close = startsWith(p, end, "<!DOCTYPE") ? markupEnd(p + 9, end, ">") : nullptr;
            if (!close)
                return false;
            p = close + 1;
            continue;
        }
        const char *close = markupEnd(p + 1, end, ">");
        if (!close)
            return false;
        if (p[1] == '/') {
            const Name name{p + 2, tagNameSize(p + 2, close)};
            if (depth == 0 || name.size != open[depth - 1].size ||
                std::memcmp(name.begin, open[depth - 1].begin, name.size) != 0)
                return false;
            --depth;
        } else if (close[-1] != '/') {
            if (depth == kPlistMaxDepth)
                return false;
            open[depth++] = Name{p + 1, tagNameSize(p + 1, close)};
        }
        p = close + 1;
    }
    return true;
}

} // namespace

bool plistWithinBounds(const QByteArray &bytes)
{
    if (bytes.startsWith("bplist00"))
        return binaryWithinBounds(bytes);
    return xmlWithinBounds(bytes);
}
