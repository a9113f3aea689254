// SPDX-License-Identifier: Apache-2.0
// The named selections of the hosts' --only option ("photos", "messages", ...): one table of
// domain and path patterns, taken from where devices keep these files in their backups.
#ifndef VELDRANE_HOST_SELECTIONS_H
#define VELDRANE_HOST_SELECTIONS_H

#include <QString>
#include <QStringList>

namespace vhost {

// One place of a selection: a domain and a path pattern (glob.h syntax).
struct SelectionRule {
    const char *domain;
    const char *path;
};

struct Selection {
    const char *name;
    const char *summary;
    const SelectionRule *rules;
    int ruleCount;
};

// The table, in the order `help selections` prints it.
const Selection *selections(int &count);
// Null for a name that is not in the table (names are lower case, compared as given).
const Selection *findSelection(const QString &name);
QStringList selectionNames();
// The table as text for people: each name with its summary and its domain and path patterns.
QString selectionsHelp();

} // namespace vhost

#endif
