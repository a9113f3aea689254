// SPDX-License-Identifier: Apache-2.0
// SHA-256 of output files through QCryptographicHash, read in blocks, written one line each.
#include "hashes.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

// Reads errno, so it must be called before anything else that may change it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString escapedPath(const QString &path)
{
    // Doubling the backslash keeps the result unambiguous: a real newline becomes \n, while a
    // backslash followed by n becomes \\n. ESC becomes \x1b.
    QString text;
    text.reserve(path.size());
    for (const QChar c : path) {
        const ushort u = c.unicode();
        if (c == QLatin1Char('\\'))
            text += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            text += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            text += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f)
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

HashList::~HashList()
{
    // Reached with an open file only if close() was not called; errors go unreported here.
    if (file)
        std::fclose(file);
}

QString HashList::create(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_EXCL makes the existence check and the creation one step, so no other file can slip in
    // between.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? QStringLiteral("it already exists; it is never replaced") : systemError();
    file = ::fdopen(fd, "w");
    if (!file) {
        // Taken before close and unlink, which may overwrite errno. The unlink removes only the
        // empty file created above.
        const QString reason = systemError();
        ::close(fd);
        ::unlink(encoded.constData());
        return reason;
    }
    name = path;
    return QString();
}

// The list must be open: file is used without a check, so callers ask isOpen() first.
bool HashList::add(const QString &path, QString &reason)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("%1 cannot be read for its hash: %2").arg(path, input.errorString());
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    // Blocks of 1 MiB keep memory use flat however large the file is.
    while (!input.atEnd()) {
        const QByteArray block = input.read(1 << 20);
        // After a read error atEnd() may stay false, so without this break the loop might not end.
        if (block.isEmpty() && input.error() != QFileDevice::NoError)
            break;
        size += block.size();
        hash.addData(block);
    }
    // Checked before the line is built, so a partly read file never gets a hash.
    if (input.error() != QFileDevice::NoError) {
        reason = QStringLiteral("%1 cannot be read for its hash: %2").arg(path, input.errorString());
        return false;
    }
    const QByteArray line = hash.result().toHex() + "  " + QByteArray::number(size) + "  " +
                            escapedPath(path).toUtf8() + "\n";
    if (std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file) !=
        static_cast<size_t>(line.size())) {
        reason = QStringLiteral("%1: %2").arg(name, systemError());
        return false;
    }
    return true;
}

bool HashList::close(QString &reason)
{
    // A list that was never opened, or is closed already, counts as success.
    if (!file)
        return true;
    // fwrite may only have filled the buffer, so a full disk can first show here; fsync comes
    // after fflush because it sees only what has left that buffer.
    const bool ok = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(::fileno(file)) == 0;
    if (!ok)
        reason = QStringLiteral("%1: %2").arg(name, systemError());
    const bool closed = std::fclose(file) == 0;
    // Cleared even on failure, so the destructor does not close the stream twice.
    file = nullptr;
    return ok && closed;
}

} // namespace cli
