// SPDX-License-Identifier: Apache-2.0
// The tree of the viewer: groups (the named selections of the command line, apps by their
// identifiers, then system domains), domains, then folders and files by their real names, built
// from the records alone (folders from the paths), with a filter by name or glob that keeps the
// ancestors of every match.
#ifndef VELDRANE_VIEWER_FILETREE_H
#define VELDRANE_VIEWER_FILETREE_H

#include "viewertypes.h"

#include <QAbstractItemModel>
#include "glob.h"

#include <memory>

#include <vector>

namespace viewer {

class FileTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, ClassColumn, FileIDColumn, ColumnCount };
    enum Kind { Group, Domain, Folder, File };

    explicit FileTreeModel(QObject *parent = nullptr);

    void setRecords(const QVector<RecordRow> &rows);
    void clear();
    // An empty pattern shows everything. A pattern with *, ? or [ is a glob of the command line's
    // syntax, in any letter case (matched against the name, or against the path in the domain
    // when it holds a "/"); otherwise a case-insensitive part of the name. Returns the number of files shown.
    int setFilter(const QString &pattern);
    int fileCount() const { return files; }
    int shownFileCount() const { return shownFiles; }

    const QVector<RecordRow> &records() const { return rows; }
    // The record of a file or folder item; null for groups, domains and folders made from paths.
    const RecordRow *recordAt(const QModelIndex &index) const;
    Kind kindAt(const QModelIndex &index) const;
    // The files shown at or below index, each with its path from index's own name down.
    void filesBelow(const QModelIndex &index, QVector<QPair<int, QString>> &out) const;
    // The item of the record whose fileID is given, or an invalid index (also when filtered out).
    QModelIndex indexOfRecord(const QString &fileID) const;
    // The item whose names from the top are names (as shown), or an invalid index.
    QModelIndex indexOfPath(const QStringList &names) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Node {
        QString name;  // as stored (for paths written out)
        QString shown; // control characters escaped
        QString folded; // name in lower case, for the filter
        QString tip;
        int rank = 0; // the order of groups
        int parent = -1;
        int record = -1;
        Kind kind = Folder;
        int row = 0; // position among the parent's shown children
        bool shownFlag = true;
        std::vector<int> children;
        std::vector<int> shownChildren;
    };

    int addNode(int parent, const QString &name, Kind kind, int rank = 0);
    // Puts record i below group (its domain, its folders); returns its node.
    int place(int group, int i);
    int childFolder(int parent, const QString &name, Kind kind);
    void sortChildren();
    void rebuildShown();
    bool matches(const Node &node, const RecordRow *row) const;
    int nodeOf(const QModelIndex &index) const;
    void collect(int node, const QString &prefix, QVector<QPair<int, QString>> &out) const;

    QVector<RecordRow> rows;
    QVector<QString> foldedPaths; // each record's path in lower case, for a filter on paths
    std::vector<Node> nodes;
    std::vector<int> nodeOfRecord;
    QHash<QString, int> folderIndex; // parent node and name -> child folder node
    int files = 0;
    int shownFiles = 0;
    QString filterText;
    std::unique_ptr<vhost::Glob> filterGlob; // over lower-case names, for a filter with *, ? or [
    bool globOnPath = false;
};

} // namespace viewer

#endif
