// SPDX-License-Identifier: Apache-2.0
// Streams "Manifest.mbdb" record by record into a save file beside it, writing an empty
// encryption key in place of each wrapped key, and renames the result over the original.
#include "mbdb/plainmbdb.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <memory>

namespace {

const char kHeader[] = {'m', 'b', 'd', 'b', 5, 0};
const int kFixedBlockSize = 40;
const char kEmptyField[] = {'\xff', '\xff'};

enum class Step { Ok, End, Short, ReadError, WriteError };

class MbdbCopier {
public:
    MbdbCopier(QIODevice &in, QIODevice &out) : in(in), out(out) {}

    // Reads exactly size bytes; End only when nothing at all was left and allowEnd is set.
    Step read(char *data, qint64 size, bool allowEnd = false)
    {
        qint64 done = 0;
        while (done < size) {
            const qint64 n = in.read(data + done, size - done);
            if (n < 0)
                return Step::ReadError;
            if (n == 0)
                return done == 0 && allowEnd ? Step::End : Step::Short;
            done += n;
        }
        return Step::Ok;
    }

    Step write(const char *data, qint64 size)
    {
        return out.write(data, size) == size ? Step::Ok : Step::WriteError;
    }

    // A length-prefixed field: 0xFFFF stands for empty and has no bytes after it.
    Step field(bool copy, bool allowEnd = false, bool *hadBytes = nullptr)
    {
        uchar length[2];
        Step step = read(reinterpret_cast<char *>(length), 2, allowEnd);
        if (step != Step::Ok)
            return step;
        const bool empty = length[0] == 0xff && length[1] == 0xff;
        const int size = empty ? 0 : length[0] * 256 + length[1];
        if (hadBytes)
            *hadBytes = size > 0;
        if (size > 0) {
            step = read(buffer, size);
            if (step != Step::Ok)
                return step;
        }
        if (!copy)
            return write(kEmptyField, 2);
        step = write(reinterpret_cast<const char *>(length), 2);
        return step == Step::Ok ? write(buffer, size) : step;
    }

    // One record; End when the file ended right before it.
    Step record(int &clearedKeys)
    {
        Step step = field(true, true);
        for (int i = 0; step == Step::Ok && i < 3; ++i) // relative path, target, digest
            step = field(true);
        bool hadKey = false;
        if (step == Step::Ok)
            step = field(false, false, &hadKey);
        if (step != Step::Ok)
            return step;
        if (hadKey)
            ++clearedKeys;
        step = read(buffer, kFixedBlockSize);
        if (step == Step::Ok)
            step = write(buffer, kFixedBlockSize);
        const int count = static_cast<uchar>(buffer[kFixedBlockSize - 1]);
        for (int i = 0; step == Step::Ok && i < 2 * count; ++i) // name, value
            step = field(true);
        return step;
    }

private:
    QIODevice &in;
    QIODevice &out;
    char buffer[0xffff];
};

} // namespace

FileListRewrite clearMbdbKeys(const QString &path)
{
    FileListRewrite result;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        result.problem = QStringLiteral("%1 cannot be read: %2").arg(path, in.errorString());
        return result;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        result.problem = QStringLiteral("%1 cannot be written: %2").arg(path, out.errorString());
        return result;
    }
    // The record buffer is as large as the longest field, so it lives on the heap.
    auto copier = std::make_unique<MbdbCopier>(in, out);
    char header[sizeof kHeader];
    Step step = copier->read(header, sizeof header);
    if (step == Step::ReadError) {
        result.problem = QStringLiteral("%1 cannot be read: %2").arg(path, in.errorString());
        return result;
    }
    if (step != Step::Ok || std::memcmp(header, kHeader, sizeof header) != 0) {
        result.damaged = true;
        result.problem = QStringLiteral("%1 is damaged: it does not start like a file list").arg(path);
        return result;
    }
    step = copier->write(header, sizeof header);
    int cleared = 0;
    int records = 0;
    while (step == Step::Ok) {
        step = copier->record(cleared);
        if (step == Step::Ok)
            ++records;
    }
    switch (step) {
    case Step::End:
        break;
    case Step::Short:
        result.damaged = true;
        result.problem = QStringLiteral("%1 is damaged: record %2 is cut short").arg(path).arg(records + 1);
        break;
    case Step::ReadError:
        result.problem = QStringLiteral("%1 cannot be read: %2").arg(path, in.errorString());
        break;
    case Step::WriteError:
    case Step::Ok:
        result.problem = QStringLiteral("%1 cannot be written: %2").arg(path, out.errorString());
        break;
    }
    // Without any key there is nothing to change, and the library's copy stays as it is.
    if (!result.problem.isEmpty() || cleared == 0) {
        out.cancelWriting();
        return result;
    }
    in.close();
    if (!out.commit())
        result.problem = QStringLiteral("%1 cannot be written: %2").arg(path, out.errorString());
    return result;
}
