// SPDX-License-Identifier: Apache-2.0
// The choice of records of --domain, --path and --only: repeated options are alternatives, and
// the three kinds combine with AND. An empty filter takes every record.
#ifndef VELDRANE_HOST_RECORDFILTER_H
#define VELDRANE_HOST_RECORDFILTER_H

#include "glob.h"
#include "selections.h"

#include <QString>
#include <QVector>

namespace vhost {

class RecordFilter {
public:
    void addDomain(const QString &pattern) { domains.append(Glob(pattern)); }
    void addPath(const QString &pattern) { paths.append(Glob(pattern)); }
    // False for a name that the selections table does not hold.
    bool addSelection(const QString &name);

    bool isEmpty() const { return domains.isEmpty() && paths.isEmpty() && chosen.isEmpty(); }
    bool hasSelections() const { return !chosen.isEmpty(); }
    bool matches(const QString &domain, const QString &relativePath) const;

private:
    QVector<Glob> domains;
    QVector<Glob> paths;
    QVector<const Selection *> chosen;
    struct Rule {
        Glob domain;
        Glob path;
    };
    QVector<Rule> rules; // of every chosen selection, compiled once
};

} // namespace vhost

#endif
