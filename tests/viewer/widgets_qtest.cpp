// SPDX-License-Identifier: Apache-2.0
// The viewer driven as a person would, on the offscreen platform: a written backup of each layout
// opened, a wrong then the right password, the tree filtered, files previewed, saved and compared
// byte for byte with their dates, a second save that asks before replacing, an export cancelled
// after its first file, and outputs refused inside the backup folder.
#include "filetree.h"
#include "keyfile.h"
#include "mainwindow.h"
#include "viewerfixture.h"
#include "preview.h"
#include "worker.h"

#include "mbdbwriter.h"

#include "foldersnapshot.h"

#include <veldrane.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

using namespace viewertest;
using viewer::FileTreeModel;
using viewer::MainWindow;

// Drives MainWindow through its object names: a test opens a backup, sends keys, clicks and
// actions, then waits for the window's signals and for dialogs found among the top-level widgets.
// initTestCase writes one backup per layout into a temporary root that later tests share, so they
// must leave those folders unchanged. Results are compared with fixtureFiles or with what the
// library gives when used directly. A signal spy has to exist before the command whose signal it
// counts. The layout enum is registered as a metatype because test data columns carry it between
// the data functions and the tests.
Q_DECLARE_METATYPE(viewertest::Layout)

namespace {

// A label without a picture has a null pixmap. The two branches exist because Qt 6 returns the
// pixmap by value, while Qt 5 needs the tag argument to do so.
bool shows(const QLabel *label)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return !label->pixmap().isNull();
#else
    return !label->pixmap(Qt::ReturnByValue).isNull();
#endif
}

// Milliseconds, as an upper bound: the waiting macros return as soon as their condition holds, so
// a generous value costs time only when a test fails.
constexpr int kWait = 30000;

// Hidden widgets are passed over, since a closed dialog may still exist under the same name. The
// result is null both when nothing matches and when the first match is not a T.
template <typename T> T *visibleTopLevel(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return qobject_cast<T *>(w);
    }
    return nullptr;
}

// Lists what an export left behind, relative to folder. Hidden files count too, and the result is
// sorted because a directory iterator promises no order, so callers can compare it with a fixed
// list.
QStringList filesIn(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    // The first pass sees files only, so an empty staging folder would go unnoticed. This one adds
    // such folders with a trailing slash, which makes a comparison with the expected files fail if
    // one was left.
    QDirIterator dirs(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext()) {
        const QString dir = dirs.next();
        if (QFileInfo(dir).fileName().startsWith(QLatin1String(".veldrane-staging")))
            names << QDir(folder).relativeFilePath(dir) + QLatin1Char('/');
    }
    names.sort();
    return names;
}

// A file that cannot be opened reads as empty. The comparisons still catch that, because none of
// the contents they expect is empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The modification date the library gives a record, from an object of the test's own.
QDateTime libraryTime(const QString &folder, const QString &domain, const QString &path)
{
    Veldrane facade;
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(folder, nullptr));
    // A failed load, a failed unlock and a record that is not found all give an invalid date, so
    // the caller checks isValid before it compares.
    if (!backup || !backup->unlock(QString::fromLatin1(kPassword)))
        return QDateTime();
    for (int i = 0; i < backup->fileCount(); ++i) {
        const MBFile *record = backup->fileAt(i);
        if (record->domain == domain && record->relativePath == path)
            return backup->modifiedTime(*record);
    }
    return QDateTime();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first. A slot
// ending in _data fills the table for the test of the same name, which then runs once per row.
class ViewerWidgets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openFilterPreviewSave_data() { layouts(); }
    void openFilterPreviewSave();
    void cancelledExportLeavesNoPartialFile_data() { layouts(); }
    void cancelledExportLeavesNoPartialFile();
    void nothingIsWrittenIntoTheBackup();
    void filterByGlob();
    void previewOfHostileBytes_data();
    void previewOfHostileBytes();
    void aFileAboveThePreviewLimitIsNotDecrypted();
    void keyFileOfAnotherBackupThenItsOwn();
    void decryptedCopyOpensWithoutAPassword_data() { layouts(); }
    void decryptedCopyOpensWithoutAPassword();
    void startWithoutBackupsInTheUsualPlacesOpensTheFolderDialog();
    void startPageListsTheBackupsOfAFolder();

private:
    // Not a slot, or Qt Test would run it as a test of its own; the _data slots call it to get one
    // row per layout.
    void layouts();
    // Opens folder in window, answers the password dialog with a wrong password and then with the
    // right one, and waits for the tree.
    void unlockWithWrongThenRight(MainWindow &window, const QString &folder);
    void select(MainWindow &window, const QString &domain, const QString &path);
    // Answers the folder dialog that the last command opened with folder.
    void chooseFolder(const QString &folder);
    viewer::JobSummary waitForSummary(QSignalSpy &spy);

    // Lives as long as the test object, so the backups in it serve every test and are removed at
    // the end. Some tests add folders of their own here.
    QTemporaryDir root;
    QMap<Layout, QString> backups;
};

// If this fails, Qt Test runs none of the tests. Each folder takes its layout's name, for example
// "v24", and startPageListsTheBackupsOfAFolder looks for these names.
void ViewerWidgets::initTestCase()
{
    QVERIFY(root.isValid());
    for (Layout layout : {Layout::V10, Layout::V24, Layout::V30}) {
        const QString folder = root.filePath(QString::fromLatin1(layoutName(layout)));
        writeFixture(layout, folder);
        backups.insert(layout, folder);
    }
}

void ViewerWidgets::layouts()
{
    QTest::addColumn<Layout>("layout");
    for (Layout layout : {Layout::V10, Layout::V24, Layout::V30})
        QTest::newRow(layoutName(layout)) << layout;
}

void ViewerWidgets::unlockWithWrongThenRight(MainWindow &window, const QString &folder)
{
    // Set up before the backup is opened, so that a signal sent early is not missed.
    QSignalSpy shown(&window, &MainWindow::recordsShown);
    window.openBackup(folder);
    QDialog *dialog = nullptr;
    // The assignment sits inside the condition so that each poll looks the dialog up again, and
    // the pointer is set once the wait ends.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = visibleTopLevel<QDialog>("passwordDialog")) != nullptr, kWait);
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    auto *message = dialog->findChild<QLabel *>(QStringLiteral("passwordMessage"));
    QVERIFY(edit && message);
    QVERIFY(message->isHidden());
    QTest::keyClicks(edit, QStringLiteral("not the password"));
    QTest::keyClick(edit, Qt::Key_Return);
    // The password is checked while the test keeps polling, so the refusal is awaited and not read
    // at once. The same dialog has to be on screen with it, ready for another try.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible() && message->isVisible(), kWait);
    QVERIFY(message->text().contains(QLatin1String("does not open")));
    // The field has to be cleared after a refusal: the keys sent next are added to what it holds,
    // and the right password would otherwise follow the wrong one.
    QVERIFY(edit->text().isEmpty());
    // No records may be shown before a password opens the backup. The count then goes from 0 to 1
    // with the right one.
    QCOMPARE(shown.count(), 0);
    QTest::keyClicks(edit, QString::fromLatin1(kPassword));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kWait);
    QVERIFY(!dialog->isVisible());
}

void ViewerWidgets::select(MainWindow &window, const QString &domain, const QString &path)
{
    FileTreeModel *model = window.treeModel();
    QString fileID;
    // Finds the record by domain and path, because the tests know those and not the ID the backup
    // gave it. An empty fileID after the loop means no record matched.
    for (const viewer::RecordRow &row : model->records()) {
        if (row.domain == domain && row.relativePath == path)
            fileID = row.fileID;
    }
    QVERIFY2(!fileID.isEmpty(), qPrintable(path));
    const QModelIndex index = model->indexOfRecord(fileID);
    QVERIFY2(index.isValid(), qPrintable(path));
    auto *tree = window.findChild<QTreeView *>(QStringLiteral("fileTree"));
    tree->setCurrentIndex(index);
    // ClearAndSelect drops the earlier selection, so a following save concerns this record alone,
    // and Rows takes in all its columns.
    tree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ViewerWidgets::chooseFolder(const QString &folder)
{
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = visibleTopLevel<QFileDialog>("folderDialog")) != nullptr, kWait);
    // With nothing selected, a folder dialog's choice is the folder it shows. QFileDialog's own
    // accept, which checks the choice, is reached through QDialog's public one.
    dialog->setDirectory(folder);
    static_cast<QDialog *>(dialog)->accept();
}

viewer::JobSummary ViewerWidgets::waitForSummary(QSignalSpy &spy)
{
    // On failure the waiting macro executes a plain return, which would not compile in a function
    // that returns a value. The lambda takes that return, and the test below then gives back a
    // default summary in place of reading an empty spy.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWait); }();
    if (spy.isEmpty())
        return viewer::JobSummary();
    // Taking the entry out brings the spy back to 0, so one spy can serve several commands in a
    // row, each waiting for a count of 1.
    const viewer::JobSummary summary = spy.takeFirst().at(0).value<viewer::JobSummary>();
    // Closes the summary if it is on screen, so that the next command does not start behind it.
    if (QMessageBox *box = visibleTopLevel<QMessageBox>("summaryBox"))
        box->accept();
    return summary;
}

void ViewerWidgets::openFilterPreviewSave()
{
    QFETCH(Layout, layout);
    const QString folder = backups.value(layout);
    // Taken before the window touches the backup and compared at the very end, so it covers
    // opening, the refused password, previews and saves together.
    const FolderSnapshot before = FolderSnapshot::take(folder);
    const QVector<FixtureFile> files = fixtureFiles();
    MainWindow window;
    window.show();
    unlockWithWrongThenRight(window, folder);
    // A failed check inside a helper returns from the helper only. Without this test the function
    // would go on with a window that has no records.
    if (QTest::currentTestFailed())
        return;
    FileTreeModel *model = window.treeModel();
    QCOMPARE(model->fileCount(), files.size());
    // The tree holds the real names: apps by identifier, system domains, folders from the paths.
    QVERIFY(model->indexOfPath({QStringLiteral("Apps"), QStringLiteral("com.example.notes"), QStringLiteral("Documents"),
                                QStringLiteral("data.bin")})
                .isValid());
    QVERIFY(model->indexOfPath({QStringLiteral("System domains"), QStringLiteral("CameraRollDomain"), QStringLiteral("Media"),
                                QStringLiteral("DCIM"), QStringLiteral("100APPLE"), QStringLiteral("IMG_0001.PNG")})
                .isValid());

    // The command line's named selections come first, each with the records it chooses.
    const QModelIndex selections = model->index(0, 0);
    QCOMPARE(selections.data().toString(), QStringLiteral("Selections"));
    QVERIFY(model->indexOfPath({QStringLiteral("Selections"), QStringLiteral("Photos"), QStringLiteral("CameraRollDomain"),
                                QStringLiteral("Media"), QStringLiteral("DCIM"), QStringLiteral("100APPLE"),
                                QStringLiteral("IMG_0001.PNG")})
                .isValid());
    QVERIFY(model->indexOfPath({QStringLiteral("Selections"), QStringLiteral("Contacts"), QStringLiteral("HomeDomain"),
                                QStringLiteral("Library"), QStringLiteral("AddressBook"),
                                QStringLiteral("AddressBook.sqlitedb")})
                .isValid());
    // Only selections that choose something are listed. The photo falls under Photos and the
    // address book under Contacts; the note and the app's file belong to neither, so there are two
    // rows and not four.
    QCOMPARE(model->rowCount(selections), 2);
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("Apps"));
    QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("System domains"));

    // Filter as typed: one keystroke at a time.
    auto *filter = window.findChild<QLineEdit *>(QStringLiteral("filterEdit"));
    // Upper case on purpose: the filter has to find "note.txt" whatever the case.
    QTest::keyClicks(filter, QStringLiteral("NOTE"));
    // One and not two, although the domain AppDomain-com.example.notes holds the same letters: the
    // plain filter does not look at the domain. The count is read without waiting, so the model
    // must follow each keystroke at once.
    QCOMPARE(model->shownFileCount(), 1);
    QVERIFY(model->indexOfPath({QStringLiteral("System domains"), QStringLiteral("HomeDomain"), QStringLiteral("Library"),
                                QStringLiteral("Notes"), QStringLiteral("note.txt")})
                .isValid());
    // A branch whose files are all filtered out goes as a whole, heading included.
    QVERIFY(!model->indexOfPath({QStringLiteral("Apps")}).isValid());

    // One spy serves the four previews below. takeFirst empties it after each, so every wait
    // expects exactly one new signal.
    QSignalSpy previews(&window, &MainWindow::previewShown);
    select(window, files[0].domain, files[0].relativePath);
    QTRY_COMPARE_WITH_TIMEOUT(previews.count(), 1, kWait);
    QCOMPARE(previews.takeFirst().at(0).toInt(), int(viewer::Preview::Text));
    QCOMPARE(window.findChild<QPlainTextEdit *>(QStringLiteral("previewText"))->toPlainText(),
             QString::fromUtf8(files[0].content));

    filter->clear();
    // An empty filter brings all four files back; the next selections need this, as the photo does
    // not match the note's filter.
    QCOMPARE(model->shownFileCount(), files.size());
    select(window, files[1].domain, files[1].relativePath);
    QTRY_COMPARE_WITH_TIMEOUT(previews.count(), 1, kWait);
    QCOMPARE(previews.takeFirst().at(0).toInt(), int(viewer::Preview::Image));
    // Decoded whole, then fitted to the pane.
    QVERIFY(shows(window.findChild<QLabel *>(QStringLiteral("previewImage"))));
    // The title gives the picture's own size, whatever size it is drawn at in the pane.
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("previewTitle"))->text().contains(QStringLiteral("48 \u00d7 32")));

    select(window, files[2].domain, files[2].relativePath);
    QTRY_COMPARE_WITH_TIMEOUT(previews.count(), 1, kWait);
    QCOMPARE(previews.takeFirst().at(0).toInt(), int(viewer::Preview::Tables));
    auto *tables = window.findChild<QTreeWidget *>(QStringLiteral("previewTables"));
    QMap<QString, QString> counts;
    // Column 0 holds the table's name and column 2 its row count as text. Going through a map
    // keeps the check free of the order in which tables are listed, and a missing table shows up
    // as an empty string.
    for (int i = 0; i < tables->topLevelItemCount(); ++i)
        counts.insert(tables->topLevelItem(i)->text(0), tables->topLevelItem(i)->text(2));
    QCOMPARE(counts.value(QStringLiteral("person")), QStringLiteral("3"));
    QCOMPARE(counts.value(QStringLiteral("odd \"name")), QStringLiteral("1"));
    QCOMPARE(counts.value(QStringLiteral("everyone")), QStringLiteral("(not counted)"));

    select(window, files[3].domain, files[3].relativePath);
    QTRY_COMPARE_WITH_TIMEOUT(previews.count(), 1, kWait);
    QCOMPARE(previews.takeFirst().at(0).toInt(), int(viewer::Preview::Hex));

    // Save the photo and compare bytes and date.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QSignalSpy summaries(&window, &MainWindow::summaryShown);
    select(window, files[1].domain, files[1].relativePath);
    window.findChild<QAction *>(QStringLiteral("saveSelectedAction"))->trigger();
    chooseFolder(out.path());
    viewer::JobSummary summary = waitForSummary(summaries);
    QCOMPARE(summary.written, 1);
    QVERIFY2(summary.failures.isEmpty(), qPrintable(summary.failures.join('\n')));
    // A file selected by itself is saved under its bare name, without domain or folders. The exact
    // list also proves that no staging folder stayed behind.
    QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("IMG_0001.PNG")});
    const QString saved = out.filePath(QStringLiteral("IMG_0001.PNG"));
    QCOMPARE(readAll(saved), files[1].content);
    const QDateTime expected = libraryTime(folder, files[1].domain, files[1].relativePath);
    QVERIFY(expected.isValid());
    // Both times are turned to UTC, so the machine's time zone plays no part in the comparison.
    QCOMPARE(QFileInfo(saved).lastModified().toUTC(), expected.toUTC());

    // The same again: the file is there, so the viewer asks; keeping it leaves it as it is.
    QVERIFY(QFile::remove(saved));
    {
        // Different content from the photo's, so that a kept file and a replaced one can be told
        // apart. The block ends the file object's life, which writes out and closes the file
        // before the viewer sees it.
        QFile mine(saved);
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
    }
    window.findChild<QAction *>(QStringLiteral("saveSelectedAction"))->trigger();
    chooseFolder(out.path());
    QMessageBox *ask = nullptr;
    // The question comes in the middle of the job, so the summary can be awaited only after it has
    // been answered.
    QTRY_VERIFY_WITH_TIMEOUT((ask = visibleTopLevel<QMessageBox>("existingBox")) != nullptr, kWait);
    QTest::mouseClick(ask->findChild<QPushButton *>(QStringLiteral("skipButton")), Qt::LeftButton);
    summary = waitForSummary(summaries);
    QCOMPARE(summary.written, 0);
    // A skipped file is counted as existing, neither as written nor among the failures.
    QCOMPARE(summary.existing, 1);
    QCOMPARE(readAll(saved), QByteArray("mine"));
    // And replacing it, when asked to.
    window.findChild<QAction *>(QStringLiteral("saveSelectedAction"))->trigger();
    chooseFolder(out.path());
    QTRY_VERIFY_WITH_TIMEOUT((ask = visibleTopLevel<QMessageBox>("existingBox")) != nullptr, kWait);
    QTest::mouseClick(ask->findChild<QPushButton *>(QStringLiteral("replaceButton")), Qt::LeftButton);
    summary = waitForSummary(summaries);
    QCOMPARE(summary.written, 1);
    QCOMPARE(readAll(saved), files[1].content);
    QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("IMG_0001.PNG")});

    // A folder: everything below it under its real names.
    QTemporaryDir folderOut;
    // Taken from the domain's own branch and not from Selections, where Contacts also has a
    // Library folder that holds the address book alone.
    const QModelIndex library = model->indexOfPath({QStringLiteral("System domains"), QStringLiteral("HomeDomain"),
                                                    QStringLiteral("Library")});
    QVERIFY(library.isValid());
    auto *tree = window.findChild<QTreeView *>(QStringLiteral("fileTree"));
    tree->selectionModel()->select(library, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window.findChild<QAction *>(QStringLiteral("saveSelectedAction"))->trigger();
    chooseFolder(folderOut.path());
    summary = waitForSummary(summaries);
    // Both HomeDomain files lie below Library. The selected folder's own name is kept in the
    // output, while the domain above it is not.
    QCOMPARE(summary.written, 2);
    QCOMPARE(filesIn(folderOut.path()), (QStringList{QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"),
                                                     QStringLiteral("Library/Notes/note.txt")}));
    QCOMPARE(readAll(folderOut.filePath(QStringLiteral("Library/Notes/note.txt"))), files[0].content);
    QCOMPARE(readAll(folderOut.filePath(QStringLiteral("Library/AddressBook/AddressBook.sqlitedb"))), files[2].content);

    // The differences are printed on failure, so the report names what changed in the backup.
    const FolderSnapshot after = FolderSnapshot::take(folder);
    QVERIFY2(after == before, qPrintable(after.differences(before)));
}

void ViewerWidgets::cancelledExportLeavesNoPartialFile()
{
    QFETCH(Layout, layout);
    const QVector<FixtureFile> files = fixtureFiles();
    MainWindow window;
    window.show();
    unlockWithWrongThenRight(window, backups.value(layout));
    if (QTest::currentTestFailed())
        return;
    // Cancel is pressed while the first file is written: the export stops after it. The press
    // lands on the worker's thread as the first file is done, so the test knows when it was.
    viewer::BackupWorker *worker = window.backupWorker();
    // With a direct connection the lambda runs inside the emit, before the worker turns to its
    // next file. A queued call would wait on the worker's thread until the job had ended, and all
    // four files would be written.
    QObject::connect(worker, &viewer::BackupWorker::progress, worker,
                     [worker](int, qint64) { worker->requestCancel(); }, Qt::DirectConnection);
    QTemporaryDir out;
    QSignalSpy summaries(&window, &MainWindow::summaryShown);
    window.findChild<QAction *>(QStringLiteral("exportAllAction"))->trigger();
    chooseFolder(out.path());
    const viewer::JobSummary summary = waitForSummary(summaries);
    QVERIFY(summary.cancelled);
    QCOMPARE(summary.written, 1);
    // A cancel is reported by its own flag and does not count as a failure.
    QVERIFY(summary.failures.isEmpty());
    // Whichever file came first is whole, and nothing else is there: no staging folder, no part.
    const QStringList written = filesIn(out.path());
    // Checked before first() is used below, which needs a list that is not empty.
    QCOMPARE(written.size(), 1);
    bool known = false;
    for (const FixtureFile &f : files) {
        // Exporting everything puts each file under its domain, for example
        // HomeDomain/Library/Notes/note.txt. The test accepts any of the four, as it does not
        // depend on the order of export.
        if (written.first() == f.domain + QLatin1Char('/') + f.relativePath) {
            known = true;
            QCOMPARE(readAll(out.filePath(written.first())), f.content);
        }
    }
    QVERIFY2(known, qPrintable(written.first()));
}

void ViewerWidgets::nothingIsWrittenIntoTheBackup()
{
    const QString folder = backups.value(Layout::V30);
    const FolderSnapshot before = FolderSnapshot::take(folder);
    MainWindow window;
    window.show();
    unlockWithWrongThenRight(window, folder);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy summaries(&window, &MainWindow::summaryShown);
    // The backup folder itself, a folder inside it, and the backup by another name (a link).
    const QString link = root.filePath(QStringLiteral("backup-link"));
    QVERIFY(QFile::link(folder, link));
    // A real subfolder of the backup is taken, so the second target exists and can be refused only
    // for where it lies.
    const QStringList inside = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY(!inside.isEmpty());
    for (const QString &target : {folder, folder + QLatin1Char('/') + inside.first(), link}) {
        window.findChild<QAction *>(QStringLiteral("exportAllAction"))->trigger();
        chooseFolder(target);
        // A refusal also arrives through summaryShown, so both commands are awaited in the same
        // way as one that succeeds.
        const viewer::JobSummary summary = waitForSummary(summaries);
        QVERIFY2(summary.refused, qPrintable(target));
        QCOMPARE(summary.written, 0);
        window.findChild<QAction *>(QStringLiteral("decryptedCopyAction"))->trigger();
        chooseFolder(target);
        const viewer::JobSummary copy = waitForSummary(summaries);
        QVERIFY2(copy.refused, qPrintable(target));
    }
    const FolderSnapshot after = FolderSnapshot::take(folder);
    QVERIFY2(after == before, qPrintable(after.differences(before)));
    // The root is shared, and the start page test later searches it for backups, so the link is
    // not left there.
    QFile::remove(link);
}

void ViewerWidgets::filterByGlob()
{
    MainWindow window;
    window.show();
    unlockWithWrongThenRight(window, backups.value(Layout::V24));
    if (QTest::currentTestFailed())
        return;
    FileTreeModel *model = window.treeModel();
    auto *filter = window.findChild<QLineEdit *>(QStringLiteral("filterEdit"));
    const struct {
        const char *pattern;
        int shown;
    } cases[] = {{"*.png", 1}, {"*.txt", 1}, {"*.*", 4}, {"Library/*", 0}, {"Library/*/*", 2},
                 {"data.bi?", 1}, {"[ni]*", 2}, {"zzz", 0}, {"", 4}};
    for (const auto &c : cases) {
        // Keys are added to the text already there, so each pattern needs an empty field.
        filter->clear();
        QTest::keyClicks(filter, QString::fromLatin1(c.pattern));
        QVERIFY2(model->shownFileCount() == c.shown, c.pattern);
    }
}

namespace {

// Makes a real 8 by 8 JPEG and then overwrites only the size in its header. The file stays small
// while a reader of the header sees the declared size.
QByteArray jpegDeclaring(int width, int height)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    // The frame header (FF C0): length, precision, then height and width, big-endian.
    const int sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    // Without the marker the result is empty. The row that uses it then fails, since an empty file
    // previews as Empty and not as Failed.
    if (sof < 0)
        return QByteArray();
    // Offsets count from the marker: 2 bytes of marker, 2 of length and 1 of precision put the
    // height at 5 and the width at 7. For 30000, which is 0x7530, the bytes are 75 and 30. Two
    // bytes hold at most 65535.
    bytes[sof + 5] = static_cast<char>(height >> 8);
    bytes[sof + 6] = static_cast<char>(height & 0xff);
    bytes[sof + 7] = static_cast<char>(width >> 8);
    bytes[sof + 8] = static_cast<char>(width & 0xff);
    return bytes;
}

QByteArray binaryPlist()
{
    plist_t dict = plist_new_dict();
    // The dictionary takes over each value set in it, so freeing the dictionary below frees them
    // too.
    plist_dict_set_item(dict, "DeviceName", plist_new_string("Zo\xc3\xab\xe2\x80\x99s iPhone"));
    plist_dict_set_item(dict, "Count", plist_new_uint(42));
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    plist_free(dict);
    // The byte array copies the data, so the library's buffer can be freed right after.
    QByteArray bytes(bin, static_cast<int>(length));
    std::free(bin);
    return bytes;
}

} // namespace

void ViewerWidgets::previewOfHostileBytes_data()
{
    // Each row gives the bytes, the kind of preview expected and a piece of text it has to
    // contain. An empty piece means that the text is not compared.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shows");
    QTest::newRow("empty") << QByteArray() << int(viewer::Preview::Empty) << QString();
    // Line feeds stay as they are, while a carriage return is escaped: shown raw it could make the
    // end of a line cover its beginning.
    QTest::newRow("terminal escapes in text are shown, not obeyed")
        << QByteArray("plain \x1b[31mred\x07 and a\rline\n") << int(viewer::Preview::Text)
        << QStringLiteral("plain \\x1b[31mred\\x07 and a\\x0dline\n");
    // U+202E turns the reading direction, so the name would appear with its end moved. The preview
    // has to write the character out as an escape.
    QTest::newRow("text that reorders itself is shown escaped")
        << QStringLiteral("abc\u202edcba.exe\n").toUtf8() << int(viewer::Preview::Text)
        << QStringLiteral("abc\\u{202e}dcba.exe\n");
    // 30000 * 30000 is 900 million pixels, about 3.6 GB at four bytes each, so the refusal has to
    // come from the header, before any decoding.
    QTest::newRow("small image declaring a huge one is not decoded")
        << jpegDeclaring(30000, 30000) << int(viewer::Preview::Failed)
        << QStringLiteral("The image declares 30000 \u00d7 30000 pixels, more than a preview decodes.");
    QTest::newRow("binary property list as XML text") << binaryPlist() << int(viewer::Preview::Text)
                                                      << QStringLiteral("<key>DeviceName</key>");
    // Well-formed XML, but 2000 arrays deep. The expected result is the hex view, so giving up on
    // the property list must not end in a failed preview.
    QTest::newRow("property list nested beyond bounds")
        << (QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\">") + QByteArray("<array>").repeated(2000) +
            QByteArray("</array>").repeated(2000) + QByteArray("</plist>"))
        << int(viewer::Preview::Hex) << QString();
    // The length 16 is given so that the header's closing zero byte is kept. The start then looks
    // like a database while the rest is not one, and the preview has to fall back to hex.
    QTest::newRow("SQLite header on garbage")
        << (QByteArray("SQLite format 3\0", 16) + QByteArray(2000, '\x5a')) << int(viewer::Preview::Hex) << QString();
    // The length is given here as well, since the first byte is zero and would end a C string at
    // once.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff", 4) << int(viewer::Preview::Hex)
                            << QStringLiteral("00000000  00 01 02 ff");
}

void ViewerWidgets::previewOfHostileBytes()
{
    QFETCH(QByteArray, data);
    QFETCH(int, kind);
    QFETCH(QString, shows);
    // Called directly, with no window or backup, so the rows test the choice of preview alone.
    const viewer::Preview preview = viewer::makePreview(data, QStringLiteral("name"));
    QCOMPARE(int(preview.kind), kind);
    if (!shows.isEmpty())
        QVERIFY2(preview.text.contains(shows), qPrintable(preview.text));
    // Holds for every row, whatever its kind: a raw escape character must not reach the text
    // shown.
    QVERIFY(!preview.text.contains(QChar(0x1b)));
}

void ViewerWidgets::aFileAboveThePreviewLimitIsNotDecrypted()
{
    // A record that says it is larger than the limit; its stored file is never read for a preview.
    const QString folder = root.filePath(QStringLiteral("large"));
    vtest::MbdbBackupSpec params;
    params.password = QString::fromLatin1(kPassword);
    vtest::MbdbItem item;
    item.record.path = QStringLiteral("Media/big.mov");
    item.record.protectionClass = 3;
    // One byte over the limit, the smallest size that has to be refused. The record must keep this
    // figure although its content is only 1000 bytes, which spares the test from writing a file
    // that large.
    item.record.size = viewer::kPreviewLimit + 1;
    item.keepSize = true;
    item.content = QByteArray(1000, 'm');
    params.items = {item};
    vtest::writeMbdbBackup(folder, params);
    MainWindow window;
    window.show();
    unlockWithWrongThenRight(window, folder);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy previews(&window, &MainWindow::previewShown);
    // The record's domain was left at its default above, and this lookup counts on that being
    // HomeDomain.
    select(window, QStringLiteral("HomeDomain"), item.record.path);
    QTRY_COMPARE_WITH_TIMEOUT(previews.count(), 1, kWait);
    QCOMPARE(previews.first().at(0).toInt(), int(viewer::Preview::TooLarge));
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("previewMessage"))->text().contains(QLatin1String("64 MiB")));
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("previewSave"))->isVisible());
    // The pane's Save writes it as "Save selected…" does.
    QTemporaryDir out;
    QSignalSpy summaries(&window, &MainWindow::summaryShown);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("previewSave")), Qt::LeftButton);
    chooseFolder(out.path());
    const viewer::JobSummary summary = waitForSummary(summaries);
    QCOMPARE(summary.written, 1);
    // What is saved is the stored content of 1000 bytes, not the larger size the record declares.
    // The preview limit does not hold for saving.
    QCOMPARE(readAll(out.filePath(QStringLiteral("big.mov"))), item.content);
}

namespace {

// A key file of `veldrane key` for the backup in folder.
QString keyFileFor(const QString &folder, const QString &path)
{
    // Returns an empty string on success and a message otherwise, so a caller compares the result
    // with QString() and a failure prints its reason.
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(folder, nullptr));
    if (!backup || !backup->unlock(QString::fromLatin1(kPassword)))
        return QStringLiteral("not unlocked");
    cli::KeyFile keyFile;
    keyFile.identifier = backup->backupInfo().uniqueIdentifier;
    keyFile.layout = backup->formatName();
    keyFile.key = backup->derivedKey();
    return cli::writeKeyFile(path, keyFile);
}

// The counterpart of chooseFolder for dialogs that pick a file: the file's folder is shown first,
// then the file is selected in it. A failed wait returns from here only.
void chooseFile(const char *dialogName, const QString &path)
{
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = visibleTopLevel<QFileDialog>(dialogName)) != nullptr, kWait);
    dialog->setDirectory(QFileInfo(path).absolutePath());
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept();
}

} // namespace

void ViewerWidgets::keyFileOfAnotherBackupThenItsOwn()
{
    QTemporaryDir keys;
    const QString other = keys.filePath(QStringLiteral("other.key"));
    const QString own = keys.filePath(QStringLiteral("own.key"));
    // The V24 backup supplies a key file that is valid in itself but made for another backup, so
    // the refusal below is about the match and not about a damaged file.
    QCOMPARE(keyFileFor(backups.value(Layout::V24), other), QString());
    QCOMPARE(keyFileFor(backups.value(Layout::V30), own), QString());
    MainWindow window;
    window.show();
    QSignalSpy shown(&window, &MainWindow::recordsShown);
    window.openBackup(backups.value(Layout::V30));
    QDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = visibleTopLevel<QDialog>("passwordDialog")) != nullptr, kWait);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("keyFileButton")), Qt::LeftButton);
    chooseFile("keyFileDialog", other);
    auto *message = dialog->findChild<QLabel *>(QStringLiteral("passwordMessage"));
    // The password dialog has to be back with its message before the second key file is offered
    // through the same button.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible() && message->isVisible(), kWait);
    QVERIFY2(message->text().contains(QLatin1String("key file does not open")), qPrintable(message->text()));
    // The key file of another backup must not have shown any records; its own then has to give
    // exactly one signal.
    QCOMPARE(shown.count(), 0);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("keyFileButton")), Qt::LeftButton);
    chooseFile("keyFileDialog", own);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kWait);
    QCOMPARE(window.treeModel()->fileCount(), fixtureFiles().size());
}

void ViewerWidgets::decryptedCopyOpensWithoutAPassword()
{
    QFETCH(Layout, layout);
    const QVector<FixtureFile> files = fixtureFiles();
    MainWindow window;
    window.show();
    unlockWithWrongThenRight(window, backups.value(layout));
    if (QTest::currentTestFailed())
        return;
    QTemporaryDir out;
    QSignalSpy summaries(&window, &MainWindow::summaryShown);
    // A folder that is not empty is refused: nothing in it is replaced.
    {
        QFile mine(out.filePath(QStringLiteral("mine.txt")));
        // Opening for writing is enough to create the file. Even an empty file makes the folder
        // count as not empty.
        QVERIFY(mine.open(QIODevice::WriteOnly));
    }
    window.findChild<QAction *>(QStringLiteral("decryptedCopyAction"))->trigger();
    chooseFolder(out.path());
    QVERIFY(waitForSummary(summaries).refused);
    // With the file gone, the same folder is accepted, which shows that its content was the reason
    // for the refusal.
    QVERIFY(QFile::remove(out.filePath(QStringLiteral("mine.txt"))));

    window.findChild<QAction *>(QStringLiteral("decryptedCopyAction"))->trigger();
    chooseFolder(out.path());
    const viewer::JobSummary summary = waitForSummary(summaries);
    QVERIFY2(summary.failures.isEmpty(), qPrintable(summary.failures.join('\n')));
    QCOMPARE(summary.written, files.size());
    // Loaded by the library itself and never unlocked, so the reads below succeed only if the copy
    // needs no password.
    std::unique_ptr<MobileBackup> copy(MobileBackup::loadFromPath(out.path(), nullptr));
    QVERIFY(copy);
    QVERIFY(!copy->backupInfo().isEncrypted);
    for (const FixtureFile &f : files) {
        const QList<MBFile *> found = copy->findFiles(f.domain, f.relativePath);
        // Exactly one record per file: the copy may neither lose an entry nor hold it twice. It
        // also guards the first() that follows.
        QCOMPARE(found.size(), 1);
        QByteArray data;
        QVERIFY(copy->readFileData(found.first()->fileID, 1 << 20, data));
        QCOMPARE(data, f.content);
    }
}

void ViewerWidgets::startWithoutBackupsInTheUsualPlacesOpensTheFolderDialog()
{
    MainWindow window;
    window.show();
    window.showStart();
    // Linux has no usual place: the start page says so and the folder dialog opens by itself.
    QTRY_VERIFY_WITH_TIMEOUT(visibleTopLevel<QFileDialog>("folderDialog") != nullptr, kWait);
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("startMessage"))->text().contains(QLatin1String("No backups")));
    // A folder chosen here has to lead to the same password dialog as openBackup does. The test
    // stops there, as unlocking is covered elsewhere.
    chooseFolder(backups.value(Layout::V24));
    QTRY_VERIFY_WITH_TIMEOUT(visibleTopLevel<QDialog>("passwordDialog") != nullptr, kWait);
}

void ViewerWidgets::startPageListsTheBackupsOfAFolder()
{
    MainWindow window;
    window.show();
    // The finder of the start page over the folder that holds this test's backups, as it goes
    // over the usual places on systems that have them.
    QMetaObject::invokeMethod(window.backupWorker(), "findBackups", Qt::QueuedConnection,
                              Q_ARG(QStringList, QStringList{root.path()}));
    auto *list = window.findChild<QTreeWidget *>(QStringLiteral("foundBackups"));
    // At least three and not exactly three, because the root may also hold the "large" backup that
    // an earlier test wrote there.
    QTRY_VERIFY_WITH_TIMEOUT(list->topLevelItemCount() >= 3, kWait);
    QStringList folders;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = list->topLevelItem(i);
        // The row keeps the backup's whole path as user data; its last part is the layout's name,
        // such as "v30".
        folders << QFileInfo(item->data(0, Qt::UserRole).toString()).fileName();
        // Checked for every row, so any further backup written under the root has to be encrypted
        // and carry this device name as well.
        QCOMPARE(item->text(0), QStringLiteral("Zo\u00eb\u2019s iPhone"));
        QCOMPARE(item->text(3), QStringLiteral("yes"));
    }
    for (Layout layout : {Layout::V10, Layout::V24, Layout::V30})
        QVERIFY2(folders.contains(QString::fromLatin1(layoutName(layout))), qPrintable(folders.join(' ')));
    // Opening one from the list asks for its password.
    emit list->itemActivated(list->topLevelItem(0), 0);
    // Only the dialog's appearance is checked, for whichever backup is listed first.
    QTRY_VERIFY_WITH_TIMEOUT(visibleTopLevel<QDialog>("passwordDialog") != nullptr, kWait);
}

int main(int argc, char *argv[])
{
    // Set before the application object is made, since that is when Qt picks its platform plugin.
    // A value already in the environment wins, so the tests can also be run on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Made after the application and so destroyed before it, together with the temporary root.
    ViewerWidgets test;
    // The result is the number of failed tests, so the process ends with 0 when all of them pass.
    return QTest::qExec(&test, argc, argv);
}

#include "widgets_qtest.moc"
