// SPDX-License-Identifier: Apache-2.0
// Matching a record's domain and relative path against the chosen patterns and selections.
#include "recordfilter.h"

namespace vhost {

namespace {

bool anyMatches(const QVector<Glob> &globs, const QString &name)
{
    // No pattern of this kind means no limit from it. Without this early return, a run that gave
    // only --domain would fail on the empty paths list.
    if (globs.isEmpty())
        return true;
    for (const Glob &glob : globs) {
        if (glob.matches(name))
            return true;
    }
    return false;
}

} // namespace

bool RecordFilter::addSelection(const QString &name)
{
    const Selection *selection = findSelection(name);
    if (!selection)
        return false;
    // The pointers lead into one fixed table, so equal pointers mean the same selection. A
    // repeated name still succeeds but does not compile its rules twice.
    if (chosen.contains(selection))
        return true;
    chosen.append(selection);
    for (int i = 0; i < selection->ruleCount; ++i)
        rules.append({Glob(QString::fromLatin1(selection->rules[i].domain)),
                      Glob(QString::fromLatin1(selection->rules[i].path))});
    return true;
}

bool RecordFilter::matches(const QString &domain, const QString &relativePath) const
{
    if (!anyMatches(domains, domain) || !anyMatches(paths, relativePath))
        return false;
    if (chosen.isEmpty())
        return true;
    // Both halves must match within one rule: with "photos" and "notes" chosen, "NoteStore.sqlite"
    // in CameraRollDomain is refused.
    for (const Rule &rule : rules) {
        if (rule.domain.matches(domain) && rule.path.matches(relativePath))
            return true;
    }
    return false;
}

} // namespace vhost
