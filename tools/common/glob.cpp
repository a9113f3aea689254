// SPDX-License-Identifier: Apache-2.0
// The translation of a name pattern into an anchored regular expression, and the match in NFC.
#include "glob.h"

namespace vhost {

namespace {

QString nfc(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

// A "[...]" set starting at pattern[at] ("[" itself); returns the index after its "]" and the
// expression in set, or -1 when the set is not closed.
int translateSet(const QString &pattern, int at, QString &set)
{
    int i = at + 1;
    bool negated = false;
    if (i < pattern.size() && (pattern.at(i) == QLatin1Char('!') || pattern.at(i) == QLatin1Char('^'))) {
        negated = true;
        ++i;
    }
    QString body;
    bool first = true;
    for (; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char(']') && !first) {
            // A set never matches "/": a negated one leaves it out, a plain one takes it away.
            set = negated ? QStringLiteral("[^/%1]").arg(body) : QStringLiteral("(?!/)[%1]").arg(body);
            return i + 1;
        }
        first = false;
        if (c == QLatin1Char('-') && !body.isEmpty() && i + 1 < pattern.size() &&
            pattern.at(i + 1) != QLatin1Char(']')) {
            body += c;
            continue;
        }
        if (c == QLatin1Char('\\') && i + 1 < pattern.size())
            body += QRegularExpression::escape(QString(pattern.at(++i)));
        else
            body += QRegularExpression::escape(QString(c));
    }
    return -1;
}

QString translate(const QString &pattern)
{
    QString expression;
    // Literal characters are escaped as one run, so that a surrogate pair stays whole.
    QString literal;
    const auto flush = [&]() {
        expression += QRegularExpression::escape(literal);
        literal.clear();
    };
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*')) {
            flush();
            if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('*')) {
                ++i;
                while (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('*'))
                    ++i;
                if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('/')) {
                    ++i;
                    expression += QStringLiteral("(?:.*/)?");
                } else {
                    expression += QStringLiteral(".*");
                }
            } else {
                expression += QStringLiteral("[^/]*");
            }
        } else if (c == QLatin1Char('?')) {
            flush();
            expression += QStringLiteral("[^/]");
        } else if (c == QLatin1Char('[')) {
            QString set;
            const int next = translateSet(pattern, i, set);
            if (next < 0) {
                literal += c;
            } else {
                flush();
                expression += set;
                i = next - 1;
            }
        } else if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            literal += pattern.at(++i);
        } else {
            literal += c;
        }
    }
    flush();
    return expression;
}

} // namespace

Glob::Glob(const QString &pattern)
    : text(pattern), composed(nfc(pattern)),
      expression(QRegularExpression::anchoredPattern(translate(composed)),
                 QRegularExpression::DotMatchesEverythingOption)
{
}

bool Glob::matches(const QString &name) const
{
    const QString candidate = nfc(name);
    if (candidate == composed)
        return true;
    return expression.isValid() && expression.match(candidate).hasMatch();
}

} // namespace vhost
