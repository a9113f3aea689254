// SPDX-License-Identifier: Apache-2.0
// Building and filtering the viewer's tree. Nodes live in one vector; the model shows each node's
// shown children, recomputed in one pass per filter change so that a keystroke stays cheap on a
// backup of a hundred thousand records.
#include "filetree.h"

#include "preview.h"
#include "recordfilter.h"
#include "selections.h"

#include <QLocale>

#include <algorithm>

namespace viewer {

namespace {

// Turns a flat list of backup records into a tree and answers Qt's model calls from it.
// setRecords() sends each record through place(), which makes the missing domain and folder nodes
// above it, and then places matching files again under the named selections. Nodes refer to each
// other by their position in the vector, which is also the internal id of a model index; node 0 is
// the invisible root. setFilter() only changes the shown flags. rebuildShown() must follow, since
// it derives the child lists and row numbers that the model calls read.
constexpr quint16 kTypeMask = 0170000;
// These are the file type bits of a Unix mode, in octal: 0040755 masked gives 0040000, a folder,
// while 0100644 gives 0100000, which place() treats as a file.
constexpr quint16 kTypeFolder = 0040000;

const char kSelectionsGroup[] = "Selections";
const char kAppsGroup[] = "Apps";
const char kSystemGroup[] = "System domains";
// sortChildren() compares these ranks, so the top groups stand in this order whichever of them was
// made first.
enum GroupRank { SelectionsRank, AppsRank, SystemRank };

// The identifier an app's domains carry after their prefix, with what kind of domain it is.
bool appIdentifier(const QString &domain, QString &shown)
{
    // The hyphen in each prefix keeps "AppDomain-" from matching a group or plug-in domain, so the
    // order of the table doesn't matter. "AppDomainGroup-group.example" is shown as "group.example
    // (group)". A bare prefix with nothing after it is no app, and shown is then left untouched.
    static const struct {
        const char *prefix;
        const char *suffix;
    } kinds[] = {{"AppDomain-", ""}, {"AppDomainGroup-", " (group)"}, {"AppDomainPlugin-", " (plug-in)"}};
    for (const auto &kind : kinds) {
        const QLatin1String prefix(kind.prefix);
        if (domain.startsWith(prefix) && domain.size() > prefix.size()) {
            shown = domain.mid(prefix.size()) + QLatin1String(kind.suffix);
            return true;
        }
    }
    return false;
}

} // namespace

FileTreeModel::FileTreeModel(QObject *parent) : QAbstractItemModel(parent)
{
    clear();
}

void FileTreeModel::clear()
{
    beginResetModel();
    rows.clear();
    foldedPaths.clear();
    nodes.clear();
    nodeOfRecord.clear();
    folderIndex.clear();
    // The root exists even in an empty model, because nodeOf() maps an invalid index to 0 and
    // rowCount() then reads nodes[0] directly.
    nodes.emplace_back();
    nodes[0].kind = Group;
    files = shownFiles = 0;
    filterText.clear();
    endResetModel();
}

// The parent must exist already, so its id is lower than the child's. push_back() may move the
// whole vector: a Node reference held across this call becomes invalid, which is why callers keep
// ids.
int FileTreeModel::addNode(int parent, const QString &name, Kind kind, int rank)
{
    Node node;
    node.rank = rank;
    node.name = name;
    node.shown = escapeControls(name, false);
    node.folded = name.toLower();
    node.parent = parent;
    node.kind = kind;
    nodes.push_back(std::move(node));
    const int id = static_cast<int>(nodes.size()) - 1;
    nodes[static_cast<size_t>(parent)].children.push_back(id);
    return id;
}

int FileTreeModel::childFolder(int parent, const QString &name, Kind kind)
{
    // The parent's id makes the key unique per place in the tree: "12/Documents" and
    // "40/Documents" are different folders. The digits end at the first slash, so the name can't
    // blur the two parts.
    const QString key = QString::number(parent) + QLatin1Char('/') + name;
    const auto found = folderIndex.constFind(key);
    if (found != folderIndex.constEnd())
        return found.value();
    const int id = addNode(parent, name, kind);
    folderIndex.insert(key, id);
    return id;
}

// Hangs record i below group, which is a top group or a selection, and returns its node. Since the
// domain is looked up under group, the same record can be placed in several groups, each with its
// own branch.
int FileTreeModel::place(int group, int i)
{
    const RecordRow &row = rows.at(i);
    QString identifier;
    int domain;
    if (appIdentifier(row.domain, identifier)) {
        domain = childFolder(group, row.domain, Domain);
        nodes[static_cast<size_t>(domain)].shown = escapeControls(identifier, false);
    } else {
        domain = childFolder(group, row.domain.isEmpty() ? QStringLiteral("(no domain)") : row.domain, Domain);
    }
    const bool folder = (row.mode & kTypeMask) == kTypeFolder;
    // Mode 0 with an empty path also counts as the domain itself. An empty path with another type
    // of mode goes on and becomes a file named by its fileID.
    if (row.relativePath.isEmpty() && (folder || row.mode == 0)) {
        // The domain's own folder record.
        nodes[static_cast<size_t>(domain)].record = i;
        return domain;
    }
    const QStringList parts = row.relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int parent = domain;
    for (int p = 0; p + 1 < parts.size(); ++p)
        parent = childFolder(parent, parts.at(p), Folder);
    // A record whose name is not known shows by its fileID.
    const QString leaf = parts.isEmpty() ? row.fileID : parts.last();
    int node;
    // Records may come in any order: a folder that an earlier file already caused to be made is
    // found again and only receives its record. Files are not looked up, so two records with the
    // same path give two nodes.
    if (folder) {
        node = childFolder(parent, leaf, Folder);
    } else {
        node = addNode(parent, leaf, File);
    }
    nodes[static_cast<size_t>(node)].record = i;
    return node;
}

void FileTreeModel::setRecords(const QVector<RecordRow> &newRows)
{
    beginResetModel();
    rows = newRows;
    nodes.clear();
    nodes.emplace_back();
    nodes[0].kind = Group;
    folderIndex.clear();
    nodeOfRecord.assign(static_cast<size_t>(rows.size()), -1);
    foldedPaths.clear();
    foldedPaths.reserve(rows.size());
    // Lower-cased once here, at the same positions as rows, so that matches() needn't do it for
    // each node on every filter change.
    for (const RecordRow &row : rows)
        foldedPaths.append(row.relativePath.toLower());
    files = 0;
    int apps = -1;
    int system = -1;
    for (int i = 0; i < rows.size(); ++i) {
        const RecordRow &row = rows.at(i);
        QString identifier;
        const bool app = appIdentifier(row.domain, identifier);
        // The reference picks which of the two ids is tested and set, so a group is made at its
        // first record and doesn't appear when it would be empty.
        int &group = app ? apps : system;
        if (group < 0)
            group = addNode(0, QString::fromLatin1(app ? kAppsGroup : kSystemGroup), Group, app ? AppsRank : SystemRank);
        const int node = place(group, i);
        nodeOfRecord[static_cast<size_t>(i)] = node;
        if (nodes[static_cast<size_t>(node)].kind == File)
            ++files;
    }
    // The named selections of the command line, each with the records it chooses.
    int count = 0;
    const vhost::Selection *table = vhost::selections(count);
    int selectionsGroup = -1;
    for (int s = 0; s < count; ++s) {
        vhost::RecordFilter filter;
        filter.addSelection(QString::fromLatin1(table[s].name));
        int selection = -1;
        for (int i = 0; i < rows.size(); ++i) {
            const RecordRow &row = rows.at(i);
            if ((row.mode & kTypeMask) == kTypeFolder || !filter.matches(row.domain, row.relativePath))
                continue;
            if (selectionsGroup < 0)
                selectionsGroup = addNode(0, QString::fromLatin1(kSelectionsGroup), Group, SelectionsRank);
            // A selection also waits for its first matching file. Its position in the table is its
            // rank, which keeps the table's order on screen.
            if (selection < 0) {
                QString name = QString::fromLatin1(table[s].name);
                name[0] = name.at(0).toUpper();
                selection = addNode(selectionsGroup, name, Group, s);
                nodes[static_cast<size_t>(selection)].tip = QString::fromUtf8(table[s].summary);
            }
            // The returned node is dropped on purpose: nodeOfRecord must keep pointing at the node
            // under the domain, which rebuildShown() counts and indexOfRecord() returns.
            place(selection, i);
        }
    }
    folderIndex.clear();
    // Sorting comes before rebuildShown(), which copies the order of children. Only the child
    // lists are rearranged, so the ids in nodeOfRecord stay valid.
    sortChildren();
    filterText.clear();
    for (Node &node : nodes)
        node.shownFlag = true;
    rebuildShown();
    endResetModel();
}

void FileTreeModel::sortChildren()
{
    const auto before = [this](int a, int b) {
        const Node &x = nodes[static_cast<size_t>(a)];
        const Node &y = nodes[static_cast<size_t>(b)];
        // Groups keep the order they were made in; below them folders come before files.
        if (x.kind == Group || y.kind == Group)
            return x.kind == Group && y.kind == Group ? x.rank < y.rank : x.kind == Group;
        if ((x.kind == File) != (y.kind == File))
            return x.kind != File;
        const int c = x.shown.compare(y.shown, Qt::CaseInsensitive);
        // Names that differ only in case compare as equal, and std::sort doesn't keep the order of
        // equals, so the lower id decides and the result is the same each time.
        return c != 0 ? c < 0 : a < b;
    };
    for (Node &node : nodes)
        std::sort(node.children.begin(), node.children.end(), before);
}

void FileTreeModel::rebuildShown()
{
    shownFiles = 0;
    for (Node &node : nodes) {
        node.shownChildren.clear();
        for (int child : node.children) {
            Node &c = nodes[static_cast<size_t>(child)];
            if (!c.shownFlag)
                continue;
            // The row is the position among the shown siblings, kept so that parent() and
            // indexOfRecord() needn't search for it. A hidden node keeps an outdated row and must
            // not be given an index.
            c.row = static_cast<int>(node.shownChildren.size());
            node.shownChildren.push_back(child);
            // A file in a selection is the same record again: counted once, where its domain is.
            if (c.kind == File && nodeOfRecord[static_cast<size_t>(c.record)] == child)
                ++shownFiles;
        }
    }
}

// A glob with a slash is tested against the record's whole path, so a folder without a record of
// its own can't match it. Other patterns are tested against the node's name alone.
bool FileTreeModel::matches(const Node &node, const RecordRow *row) const
{
    if (filterGlob) {
        if (globOnPath)
            return row && filterGlob->matches(foldedPaths.at(node.record));
        return filterGlob->matches(node.folded);
    }
    return node.folded.contains(filterText);
}

int FileTreeModel::setFilter(const QString &pattern)
{
    beginResetModel();
    filterText = pattern.toLower();
    filterGlob.reset();
    globOnPath = false;
    if (pattern.isEmpty()) {
        for (Node &node : nodes)
            node.shownFlag = true;
    } else {
        if (pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?')) ||
            pattern.contains(QLatin1Char('['))) {
            globOnPath = pattern.contains(QLatin1Char('/'));
            filterGlob.reset(new vhost::Glob(filterText));
            // An unusable glob is dropped, and matches() then looks for the typed text literally,
            // which keeps a half-typed pattern working.
            if (!filterGlob->valid())
                filterGlob.reset();
        }
        for (Node &node : nodes)
            node.shownFlag = false;
        nodes[0].shownFlag = true;
        for (size_t i = 1; i < nodes.size(); ++i) {
            Node &node = nodes[i];
            // Groups and domains are not tested themselves; they appear only when something below
            // them matches.
            if (node.kind == Group || node.kind == Domain || node.shownFlag)
                continue;
            const RecordRow *row = node.record >= 0 ? &rows.at(node.record) : nullptr;
            if (!matches(node, row))
                continue;
            // Shows the match and its ancestors up to the first one already shown, whose own
            // ancestors are shown too. After a match in Library/Preferences, a second file there
            // marks only itself. Nothing is marked downwards, so a matching folder doesn't bring
            // its contents along.
            for (int n = static_cast<int>(i); n >= 0 && !nodes[static_cast<size_t>(n)].shownFlag;
                 n = nodes[static_cast<size_t>(n)].parent)
                nodes[static_cast<size_t>(n)].shownFlag = true;
        }
    }
    rebuildShown();
    endResetModel();
    return shownFiles;
}

int FileTreeModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<int>(index.internalId()) : 0;
}

// The pointer leads into rows and is valid only until the next setRecords() or clear(). Groups,
// and folders known only from the paths of their files, give null.
const RecordRow *FileTreeModel::recordAt(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const int record = nodes[static_cast<size_t>(nodeOf(index))].record;
    return record >= 0 ? &rows.at(record) : nullptr;
}

FileTreeModel::Kind FileTreeModel::kindAt(const QModelIndex &index) const
{
    return nodes[static_cast<size_t>(nodeOf(index))].kind;
}

// Paths are built from name, not from the escaped shown text, and start with the chosen node's own
// name. Walking shownChildren leaves out what the filter hides.
void FileTreeModel::collect(int id, const QString &prefix, QVector<QPair<int, QString>> &out) const
{
    const Node &node = nodes[static_cast<size_t>(id)];
    const QString path = prefix.isEmpty() ? node.name : prefix + QLatin1Char('/') + node.name;
    if (node.kind == File) {
        out.append({node.record, path});
        return;
    }
    for (int child : node.shownChildren)
        collect(child, path, out);
}

void FileTreeModel::filesBelow(const QModelIndex &index, QVector<QPair<int, QString>> &out) const
{
    // For the whole tree the paths start with the group names, and a file that is also in a
    // selection is listed once for each of its nodes. Results are appended to out.
    if (!index.isValid()) {
        for (int child : nodes[0].shownChildren)
            collect(child, QString(), out);
        return;
    }
    collect(nodeOf(index), QString(), out);
}

// Searches the records in order, and the first with this fileID decides. If the filter hides its
// node under the domain, the result is invalid.
QModelIndex FileTreeModel::indexOfRecord(const QString &fileID) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).fileID != fileID)
            continue;
        const int node = nodeOfRecord[static_cast<size_t>(i)];
        if (node < 0 || !nodes[static_cast<size_t>(node)].shownFlag)
            return QModelIndex();
        return createIndex(nodes[static_cast<size_t>(node)].row, 0, quintptr(node));
    }
    return QModelIndex();
}

QModelIndex FileTreeModel::indexOfPath(const QStringList &names) const
{
    int node = 0;
    for (const QString &name : names) {
        int found = -1;
        for (int child : nodes[static_cast<size_t>(node)].shownChildren) {
            // Names are compared as displayed, so an app is found by its identifier without the
            // domain prefix. An empty list ends at the root and gives an invalid index.
            if (nodes[static_cast<size_t>(child)].shown == name) {
                found = child;
                break;
            }
        }
        if (found < 0)
            return QModelIndex();
        node = found;
    }
    return node == 0 ? QModelIndex() : createIndex(nodes[static_cast<size_t>(node)].row, 0, quintptr(node));
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const Node &p = nodes[static_cast<size_t>(nodeOf(parent))];
    if (row < 0 || column < 0 || column >= ColumnCount || row >= static_cast<int>(p.shownChildren.size()))
        return QModelIndex();
    return createIndex(row, column, quintptr(p.shownChildren[static_cast<size_t>(row)]));
}

QModelIndex FileTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    const int parent = nodes[static_cast<size_t>(nodeOf(child))].parent;
    // Top-level nodes have the root as parent, which Qt expects as an invalid index.
    if (parent <= 0)
        return QModelIndex();
    return createIndex(nodes[static_cast<size_t>(parent)].row, 0, quintptr(parent));
}

int FileTreeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only the first column has children; the other cells of a row carry the
    // same node id and would otherwise repeat the branch.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(nodes[static_cast<size_t>(nodeOf(parent))].shownChildren.size());
}

int FileTreeModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const Node &node = nodes[static_cast<size_t>(nodeOf(index))];
    const RecordRow *row = node.record >= 0 ? &rows.at(node.record) : nullptr;
    // A node's own tip goes first; it is set for selections, which have no record to describe.
    if (role == Qt::ToolTipRole && !node.tip.isEmpty())
        return node.tip;
    if (role == Qt::ToolTipRole && row)
        return escapeControls(row->domain + QLatin1Char('/') + row->relativePath, false);
    if (role == Qt::TextAlignmentRole && index.column() == SizeColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case NameColumn:
        return node.shown;
    case SizeColumn:
        return node.kind == File && row ? QVariant(humanSize(row->size)) : QVariant();
    case ModifiedColumn:
        return row && row->modified.isValid() ? QVariant(row->modified.toLocalTime().toString(Qt::ISODate).replace(QLatin1Char('T'), QLatin1Char(' ')))
                                              : QVariant();
    case ClassColumn:
        return node.kind == File && row ? QVariant(row->protectionClass) : QVariant();
    case FileIDColumn:
        return row ? QVariant(row->fileID) : QVariant();
    }
    return QVariant();
}

QVariant FileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return tr("Name");
    case SizeColumn:
        return tr("Size");
    case ModifiedColumn:
        return tr("Modified");
    case ClassColumn:
        return tr("Protection class");
    case FileIDColumn:
        return tr("File ID");
    }
    return QVariant();
}

} // namespace viewer
