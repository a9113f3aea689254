// SPDX-License-Identifier: Apache-2.0
// Where the backup password comes from: --password-file (first line, "-" for standard input), the
// environment variable VELDRANE_PASSWORD, or a prompt without echo when standard input is a
// terminal. There is deliberately no way to pass it as an argument, where other users could see it.
#ifndef VELDRANE_TOOL_PASSWORD_H
#define VELDRANE_TOOL_PASSWORD_H

#include <QString>

namespace cli {

struct PasswordResult {
    enum Status { Ok, Missing, Unreadable } status = Missing;
    QString password;
    QString problem; // for Unreadable: what went wrong, without the password
    bool typed = false; // read from the terminal, so that a wrong one may be asked again
};

PasswordResult obtainPassword(const QString &passwordFile, const QString &backupName);
// Overwrites the characters of a password that is no longer needed.
void wipePassword(QString &password);

} // namespace cli

#endif
