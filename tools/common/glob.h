// SPDX-License-Identifier: Apache-2.0
// Name patterns of the hosts' --domain and --path options: "*" and "?" stay within one folder
// level, "**" crosses "/", "[...]" is a set of characters; matched case-sensitively in NFC.
#ifndef VELDRANE_HOST_GLOB_H
#define VELDRANE_HOST_GLOB_H

#include <QRegularExpression>
#include <QString>

namespace vhost {

// One compiled pattern. Syntax:
//   *      any run of characters without "/"
//   **     any run of characters, "/" included; "**/" also matches no folder at all, so that
//          "a/**/b" matches "a/b"
//   ?      one character other than "/"
//   [abc]  one of the characters, [a-z] a range, [!abc] or [^abc] none of them (never "/")
//   \c     the character c itself
// Everything else stands for itself, with the letter case as written. Both the pattern and the
// name are put in NFC first, so that a name stored decomposed matches a pattern typed composed.
// A name equal to the pattern's text matches too, so that a name as `list` prints it selects
// its record even when it holds "*", "?" or "[".
class Glob {
public:
    explicit Glob(const QString &pattern);

    bool matches(const QString &name) const;
    // A pattern whose "[" has no closing "]" takes that "[" as itself; valid() is false only when
    // the regular expression could not be built, which the translation avoids.
    bool valid() const { return expression.isValid(); }
    QString pattern() const { return text; }

private:
    QString text;
    QString composed;
    QRegularExpression expression;
};

} // namespace vhost

#endif
