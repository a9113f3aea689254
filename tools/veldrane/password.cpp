// SPDX-License-Identifier: Apache-2.0
// Reading the backup password from a file, the environment or the terminal. The password is
// never echoed, printed or logged; buffers that held it are overwritten before release.
#include "password.h"

#include "console.h"

#include "interrupt.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace cli {

namespace {

// A password file is small; the limit keeps a wrong path (a disk image, say) from being read whole.
constexpr qint64 kMaxPasswordLine = 64 * 1024;

// Decodes up to the first newline, or everything when there is none, and zeroes the caller's
// buffer. In "abc\r\n" the newline is at 4 and the carriage return at 3, so end becomes 3 and
// "abc" remains.
QString firstLine(QByteArray &bytes)
{
    int end = bytes.indexOf('\n');
    if (end < 0)
        end = bytes.size();
    if (end > 0 && bytes.at(end - 1) == '\r')
        --end;
    QString line = QString::fromUtf8(bytes.constData(), end);
    bytes.fill('\0');
    return line;
}

PasswordResult fromTerminal(const QString &backupName);

PasswordResult fromFile(const QString &name, const QString &backupName)
{
    // "-" on a terminal: typed, so read without echo.
    if (name == QLatin1String("-") && isatty(STDIN_FILENO))
        return fromTerminal(backupName);
    PasswordResult result;
    QFile file;
    bool opened = false;
    if (name == QLatin1String("-"))
        opened = file.open(stdin, QIODevice::ReadOnly);
    else {
        file.setFileName(name);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        result.status = PasswordResult::Unreadable;
        result.problem = QStringLiteral("cannot read the password file %1: %2").arg(name, file.errorString());
        return result;
    }
    QByteArray bytes = file.readLine(kMaxPasswordLine);
    // An empty read fails only when the file reports an error; an empty file gives an empty
    // password with status Ok.
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
        result.status = PasswordResult::Unreadable;
        result.problem = QStringLiteral("cannot read the password file %1: %2").arg(name, file.errorString());
        return result;
    }
    result.password = firstLine(bytes);
    result.status = PasswordResult::Ok;
    return result;
}

// Prompts on standard error, so standard output stays free for results, and restores the terminal
// before it looks at the outcome. Only this source sets typed.
PasswordResult fromTerminal(const QString &backupName)
{
    PasswordResult result;
    struct termios original;
    if (tcgetattr(STDIN_FILENO, &original) != 0) {
        result.status = PasswordResult::Unreadable;
        result.problem = QStringLiteral("cannot read the password from the terminal");
        return result;
    }
    // With ECHO off the typing is hidden, while ECHONL still shows the newline, so later output
    // starts on a fresh line.
    struct termios silent = original;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ECHONL;
    // Registered before echo goes off and withdrawn once the settings are restored: the pointer is
    // to a local variable and must not outlive this call.
    rememberTerminal(&original);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    std::fprintf(stderr, "Password for %s: ", printable(backupName).toUtf8().constData());
    std::fflush(stderr);

    QByteArray bytes;
    bool ok = true;
    for (;;) {
        char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of input after some bytes still counts as an entry; with none it is a failure.
            // Enter alone leaves ok true and gives an empty password.
            ok = !bytes.isEmpty();
            break;
        }
        if (c == '\n')
            break;
        bytes.append(c);
        if (bytes.size() > kMaxPasswordLine)
            break;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &original);
    rememberTerminal(nullptr);
    if (!ok) {
        result.status = PasswordResult::Unreadable;
        result.problem = QStringLiteral("no password was entered");
        return result;
    }
    result.password = firstLine(bytes);
    result.status = PasswordResult::Ok;
    result.typed = true;
    return result;
}

} // namespace

// The first source that applies decides: a password file that cannot be read is reported, not
// passed over for the environment or the prompt.
PasswordResult obtainPassword(const QString &passwordFile, const QString &backupName)
{
    if (!passwordFile.isEmpty())
        return fromFile(passwordFile, backupName);
    if (qEnvironmentVariableIsSet("VELDRANE_PASSWORD")) {
        // The value is taken whole, with no newline cut off; a variable that is set but empty
        // gives an empty password with status Ok.
        QByteArray bytes = qgetenv("VELDRANE_PASSWORD");
        PasswordResult result;
        result.status = PasswordResult::Ok;
        result.password = QString::fromUtf8(bytes);
        bytes.fill('\0');
        return result;
    }
    if (isatty(STDIN_FILENO))
        return fromTerminal(backupName);
    // status keeps its default here, Missing.
    return PasswordResult();
}

void wipePassword(QString &password)
{
    password.fill(QChar(0));
    password.clear();
}

} // namespace cli
