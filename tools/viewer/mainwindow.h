// SPDX-License-Identifier: Apache-2.0
// The viewer's window: a start page with the backups found in the usual places, then the tree of
// the open backup with its filter, the preview pane and the commands that write files out.
#ifndef VELDRANE_VIEWER_MAINWINDOW_H
#define VELDRANE_VIEWER_MAINWINDOW_H

#include "viewertypes.h"

#include <QMainWindow>
#include <QThread>

#include <functional>

class QAction;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTreeView;
class QTreeWidget;

namespace viewer {

class BackupWorker;
class FileTreeModel;
class PasswordDialog;
class ProgressDialog;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void openBackup(const QString &folder);
    // The start page; without any backup in the usual places the folder dialog opens at once.
    void showStart();

    BackupWorker *backupWorker() const { return worker; }
    FileTreeModel *treeModel() const { return model; }

signals:
    void recordsShown(int files);
    void previewShown(int kind);
    void summaryShown(const viewer::JobSummary &summary);

private slots:
    void chooseBackupFolder();
    void onOpened(const viewer::BackupSummary &summary);
    void onOpenFailed(const QString &folder, const QString &reason);
    void onUnlockFinished(bool ok);
    void onRecords(const QVector<viewer::RecordRow> &rows);
    void onPreview(const viewer::Preview &preview, int ticket);
    void onExisting(const QString &what, const QString &folder, const QVector<viewer::SaveItem> &items,
                    const QStringList &existing);
    void onJobStarted(const QString &what, int files, qint64 bytes);
    void onProgress(int filesDone, qint64 bytesDone);
    void onJobFinished(const viewer::JobSummary &summary);
    void saveSelected();
    void exportAll();
    void saveDecryptedCopy();
    void saveCurrent();
    void chooseKeyFile();

private:
    void buildStartPage();
    void buildBrowserPage();
    void buildMenus();
    void setBusy(bool busy, const QString &message = QString());
    void currentChanged();
    void applyFilter();
    // Opens a folder dialog; then calls done with the chosen folder.
    void chooseFolder(const QString &title, std::function<void(const QString &)> done);
    void startSave(const QString &what, const QVector<SaveItem> &items);
    QVector<SaveItem> itemsBelow(const QVector<QPair<int, QString>> &files) const;
    void showMessagePage(const QString &title, const QString &text, bool offerSave);

    QThread thread;
    BackupWorker *worker;
    FileTreeModel *model;
    BackupSummary summary;
    bool haveBackup = false;
    int previewTicket = 0;
    QString previewFileID;

    QStackedWidget *pages;
    QTreeWidget *foundList;
    QLabel *startMessage;
    QLabel *backupLabel;
    QLineEdit *filterEdit;
    QLabel *countLabel;
    QTreeView *tree;
    QLabel *previewTitle;
    QStackedWidget *previewStack;
    QLabel *messageText;
    QPushButton *messageSave;
    QScrollArea *imageArea;
    QLabel *imageLabel;
    QPlainTextEdit *textView;
    QTreeWidget *tablesView;
    QAction *saveSelectedAction;
    QAction *exportAllAction;
    QAction *decryptedCopyAction;
    PasswordDialog *passwordDialog;
    ProgressDialog *progressDialog;
    QFileDialog *folderDialog = nullptr;
    bool jobRunning = false;
    bool unlockingWithKey = false;
};

} // namespace viewer

#endif
