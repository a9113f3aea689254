// SPDX-License-Identifier: Apache-2.0
// Writing and reading key files with POSIX calls, so that the file is created with its final
// mode and never through a link; every buffer that held key bytes is overwritten.
#include "keyfile.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Turns a KeyFile into a short text and back. Writing builds the text, creates a new file, writes
// and syncs it, and removes it if a later step fails; reading checks the opened file, loads it,
// matches the first line and picks fields by prefix. Both return a failure as text, empty for
// success.
const char kFirstLine[] = "veldrane key file 1";
// A key file is a few hundred bytes; anything much larger is not one.
constexpr qint64 kMaxKeyFileSize = 4096;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

KeyFile::~KeyFile()
{
    wipeKeyBytes(key);
}

void wipeKeyBytes(QByteArray &bytes)
{
    // begin() on a shared array would detach it and zero only the new copy, so bytes still shared
    // are just released here.
    if (!bytes.isEmpty() && bytes.isDetached())
        std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

QString writeKeyFile(const QString &path, const KeyFile &keyFile)
{
    QByteArray encoded = keyFile.key.toBase64();
    QByteArray text = QByteArray(kFirstLine) + "\nbackup: " + keyFile.identifier.toUtf8() +
                      "\nlayout: " + keyFile.layout.toUtf8() + "\nkey: " + encoded + "\n";
    wipeKeyBytes(encoded);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // runKey searches this text for "already exists" to choose its exit code, so the two
        // wordings must stay in step.
        const QString reason = errno == EEXIST ? QStringLiteral("it already exists; a key file is never replaced")
                                               : systemError();
        wipeKeyBytes(text);
        return reason;
    }
    qint64 done = 0;
    QString problem;
    // write may take only part of the text: if 100 of 150 bytes go out, the next round starts at
    // offset 100.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = systemError();
            break;
        }
        done += n;
    }
    wipeKeyBytes(text);
    if (problem.isEmpty() && ::fsync(fd) != 0)
        problem = systemError();
    if (::close(fd) != 0 && problem.isEmpty())
        problem = systemError();
    // O_EXCL means this call created the file, so no earlier file is removed.
    if (!problem.isEmpty())
        ::unlink(name.constData());
    return problem;
}

QString readKeyFile(const QString &path, KeyFile &keyFile, QString &warning)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return systemError();
    struct stat status;
    // fstat looks at the opened file, so the one checked is the one read; the size limit also
    // keeps the int cast below in range.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaxKeyFileSize) {
        ::close(fd);
        return QStringLiteral("not a key file");
    }
    if (status.st_mode & (S_IRGRP | S_IROTH))
        warning = QStringLiteral("%1 can be read by group or others; a key file is as secret as the password "
                                 "(chmod 600 it)")
                      .arg(path);
    QByteArray text(static_cast<int>(status.st_size), '\0');
    qint64 done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    text.truncate(static_cast<int>(done));
    QList<QByteArray> lines = text.split('\n');
    wipeKeyBytes(text);
    QString problem;
    if (lines.isEmpty() || lines.first() != kFirstLine) {
        problem = QStringLiteral("not a veldrane key file (or one of another version)");
    } else {
        // Lines with other prefixes are skipped and a repeated field takes its last value. 8 and 5
        // are the prefix lengths: "key: QUJD" decodes "QUJD" to "ABC".
        for (QByteArray &line : lines) {
            if (line.startsWith("backup: "))
                keyFile.identifier = QString::fromUtf8(line.mid(8));
            else if (line.startsWith("layout: "))
                keyFile.layout = QString::fromUtf8(line.mid(8));
            else if (line.startsWith("key: "))
                keyFile.key = QByteArray::fromBase64(line.mid(5));
        }
        if (keyFile.key.isEmpty())
            problem = QStringLiteral("the key file holds no key");
    }
    // The lines hold key bytes too, so they are wiped on failure as well as success.
    for (QByteArray &line : lines)
        wipeKeyBytes(line);
    return problem;
}

} // namespace cli
