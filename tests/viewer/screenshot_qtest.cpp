// SPDX-License-Identifier: Apache-2.0
// The viewer on a real X server (Xvfb) with the bundled sample backup: unlocked, its photo
// selected and shown, the window saved as build/viewer-screenshot.png, and what the window says
// (the device name, the five files by their real names) read back from the widget tree.
#include "filetree.h"
#include "mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

using viewer::FileTreeModel;
using viewer::MainWindow;

namespace {

// True if the label holds a picture. Qt 6 returns the pixmap by value; for Qt 5 the ReturnByValue
// tag picks the overload that does the same, so no pointer needs checking.
bool shows(const QLabel *label)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return !label->pixmap().isNull();
#else
    return !label->pixmap(Qt::ReturnByValue).isNull();
#endif
}

// Upper limit in milliseconds for each wait; the QTRY macros go on as soon as their condition
// holds.
constexpr int kWait = 60000;

// Walks the model depth first through column 0, each name followed by those below it. Folders are
// included, so the length of the list is not a number of files.
QStringList namesBelow(const QAbstractItemModel *model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        names << index.data().toString();
        names << namesBelow(model, index);
    }
    return names;
}

} // namespace

// The Q_OBJECT class is defined in a source file, so the moc output has to be included at the end.
// QTest finds the test through the private slot.
class ViewerScreenshot : public QObject {
    Q_OBJECT
private slots:
    void sampleWithItsPhotoSelected();
};

void ViewerScreenshot::sampleWithItsPhotoSelected()
{
    MainWindow window;
    window.resize(1200, 720);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Created before the backup is opened, as a spy counts only the signals sent after it exists.
    QSignalSpy shown(&window, &MainWindow::recordsShown);
    window.openBackup(QStringLiteral(VELDRANE_SOURCE_DIR "/examples/sample-backup"));
    QWidget *dialog = nullptr;
    // The assignment is repeated at each try, so dialog ends up as the widget that passed. The
    // null check comes first because no modal window may be open yet.
    QTRY_VERIFY_WITH_TIMEOUT((dialog = QApplication::activeModalWidget()) != nullptr &&
                                 dialog->objectName() == QLatin1String("passwordDialog"),
                             kWait);
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    QVERIFY(edit);
    QTest::keyClicks(edit, QStringLiteral("veldrane-sample"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kWait);

    FileTreeModel *model = window.treeModel();
    QString photo;
    for (const viewer::RecordRow &row : model->records()) {
        if (row.relativePath.endsWith(QLatin1String("IMG_0001.JPG")))
            photo = row.fileID;
    }
    QVERIFY(!photo.isEmpty());
    auto *tree = window.findChild<QTreeView *>(QStringLiteral("fileTree"));
    tree->expandAll();
    // Created just before the selection, so the one preview it waits for comes from selecting the
    // photo.
    QSignalSpy previews(&window, &MainWindow::previewShown);
    tree->setCurrentIndex(model->indexOfRecord(photo));
    QTRY_COMPARE_WITH_TIMEOUT(previews.count(), 1, kWait);
    QCOMPARE(previews.first().at(0).toInt(), int(viewer::Preview::Image));
    QVERIFY(shows(window.findChild<QLabel *>(QStringLiteral("previewImage"))));

    // What the window says, from its widgets.
    const QString header = window.findChild<QLabel *>(QStringLiteral("backupLabel"))->text();
    QVERIFY2(header.contains(QLatin1String("Veldrane Sample iPhone")), qPrintable(header));
    const QStringList names = namesBelow(tree->model(), QModelIndex());
    for (const QString &name : {QStringLiteral("welcome.txt"), QStringLiteral("contacts.sqlite"),
                                QStringLiteral("IMG_0001.JPG"), QStringLiteral("empty.txt"), QStringLiteral("Notiz.txt"),
                                QStringLiteral("Reisen \u2013 Z\u00fcrich")})
        QVERIFY2(names.contains(name), qPrintable(names.join(QLatin1String(", "))));
    QCOMPARE(model->fileCount(), 5);

    // The pixels as the X server has them, once the window has painted the preview.
    QApplication::processEvents();
    // Reads the window from the screen; if that yields nothing, grab below has the widget paint
    // itself into a pixmap.
    QPixmap shot = window.screen()->grabWindow(window.winId());
    if (shot.isNull())
        shot = window.grab();
    const QString path = QStringLiteral(VELDRANE_BINARY_DIR "/viewer-screenshot.png");
    QVERIFY(shot.save(path, "PNG"));
    qInfo("screenshot: %s (%dx%d)", qPrintable(path), shot.width(), shot.height());
}

QTEST_MAIN(ViewerScreenshot)
#include "screenshot_qtest.moc"
