// SPDX-License-Identifier: Apache-2.0
// The window's pages, commands and the answers of the worker thread. The window keeps copies of
// the records only; every library call is a queued call to the worker.
#include "mainwindow.h"

#include "backupsfinder.h"
#include "dialogs.h"
#include "filetree.h"
#include "keyfile.h"
#include "preview.h"
#include "records.h"
#include "worker.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace viewer {

namespace {

// Runs the main window of the viewer: a start page listing found backups, and a browser page with
// a filtered tree beside a preview pane. Opening goes from openBackup to onOpened, then for an
// encrypted backup through the password dialog or a key file, and ends in onRecords, which fills
// the model. Requests go to the worker thread by method name and come back as signals handled on
// the window's thread, so no handler waits for a result. haveBackup, summary, the current page and
// the model's file count together decide in setBusy which save commands are enabled. Previews
// carry a ticket, so late answers can be told from current ones.
enum PreviewPage { MessagePage, ImagePage, TextPage, TablesPage };

// Signals and calls that cross threads store their arguments until the other thread takes them,
// and Qt can do that only for types it knows. The names keep the viewer:: prefix because Q_ARG
// passes its type as text, such as QVector<viewer::SaveItem>, and the spellings have to agree.
void registerTypes()
{
    qRegisterMetaType<viewer::RecordRow>("viewer::RecordRow");
    qRegisterMetaType<QVector<viewer::RecordRow>>("QVector<viewer::RecordRow>");
    qRegisterMetaType<viewer::BackupSummary>("viewer::BackupSummary");
    qRegisterMetaType<QVector<viewer::BackupSummary>>("QVector<viewer::BackupSummary>");
    qRegisterMetaType<viewer::Preview>("viewer::Preview");
    qRegisterMetaType<viewer::SaveItem>("viewer::SaveItem");
    qRegisterMetaType<QVector<viewer::SaveItem>>("QVector<viewer::SaveItem>");
    qRegisterMetaType<viewer::JobSummary>("viewer::JobSummary");
    qRegisterMetaType<viewer::ExistingPolicy>("viewer::ExistingPolicy");
}

// An invalid date gives an empty string, so a missing backup time shows as an empty cell and not
// as a made-up date.
QString dateText(const QDateTime &date)
{
    return date.isValid() ? date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

} // namespace

// The order of the steps matters: the start page must be added first and the browser page second,
// because the rest of the code addresses them as 0 and 1, and buildMenus ends in setBusy, which
// reads pages and model. The worker gets no parent, since Qt refuses to move an object with a
// parent to another thread.
MainWindow::MainWindow() : worker(new BackupWorker), model(new FileTreeModel(this))
{
    registerTypes();
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(tr("Veldrane backup viewer"));
    worker->moveToThread(&thread);
    // The worker has no parent to delete it, so the end of its thread does.
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &BackupWorker::opened, this, &MainWindow::onOpened);
    connect(worker, &BackupWorker::openFailed, this, &MainWindow::onOpenFailed);
    connect(worker, &BackupWorker::unlockFinished, this, &MainWindow::onUnlockFinished);
    connect(worker, &BackupWorker::recordsReady, this, &MainWindow::onRecords);
    connect(worker, &BackupWorker::previewReady, this, &MainWindow::onPreview);
    connect(worker, &BackupWorker::existingFound, this, &MainWindow::onExisting);
    connect(worker, &BackupWorker::jobStarted, this, &MainWindow::onJobStarted);
    connect(worker, &BackupWorker::progress, this, &MainWindow::onProgress);
    connect(worker, &BackupWorker::jobFinished, this, &MainWindow::onJobFinished);
    thread.start();

    pages = new QStackedWidget(this);
    setCentralWidget(pages);
    buildStartPage();
    buildBrowserPage();
    buildMenus();
    passwordDialog = new PasswordDialog(this);
    connect(passwordDialog, &PasswordDialog::keyFileRequested, this, &MainWindow::chooseKeyFile);
    connect(passwordDialog, &QDialog::accepted, this, [this] {
        // onUnlockFinished learns only whether the unlock worked; this flag tells it which of the
        // two ways was tried, so it must be set before the request goes out.
        unlockingWithKey = false;
        setBusy(true, tr("Unlocking the backup (this takes a few seconds)…"));
        QMetaObject::invokeMethod(worker, "unlock", Qt::QueuedConnection,
                                  Q_ARG(QString, passwordDialog->takePassword()));
    });
    // Giving up on the password closes the backup in the worker and returns to the start page. The
    // save commands need no change here: without records setBusy has not enabled them.
    connect(passwordDialog, &QDialog::rejected, this, [this] {
        QMetaObject::invokeMethod(worker, "close", Qt::QueuedConnection);
        haveBackup = false;
        statusBar()->showMessage(tr("The backup was not unlocked."));
        pages->setCurrentIndex(0);
    });
    progressDialog = new ProgressDialog(this);
    // Called directly and not queued: a queued call would wait in the worker's event loop until
    // the running job had ended. requestCancel therefore runs on the window's thread and must stay
    // fit for that.
    connect(progressDialog, &ProgressDialog::cancelRequested, this, [this] { worker->requestCancel(); });
    resize(1100, 700);
}

// The cancel request lets a running job end early, quit stops the event loop once the current call
// returns, and wait blocks until then. Without wait the QThread would be destroyed while still
// running, which Qt treats as a fatal error.
MainWindow::~MainWindow()
{
    worker->requestCancel();
    thread.quit();
    thread.wait();
}

void MainWindow::buildStartPage()
{
    auto *page = new QWidget(pages);
    auto *layout = new QVBoxLayout(page);
    startMessage = new QLabel(page);
    startMessage->setObjectName(QStringLiteral("startMessage"));
    startMessage->setWordWrap(true);
    foundList = new QTreeWidget(page);
    foundList->setObjectName(QStringLiteral("foundBackups"));
    foundList->setHeaderLabels({tr("Device"), tr("Last backup"), tr("System"), tr("Encrypted"), tr("Folder")});
    foundList->setRootIsDecorated(false);
    // The folder is taken from the item's data, not from the visible column, whose text has been
    // through escapeControls and may differ from the real path.
    connect(foundList, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem *item) { openBackup(item->data(0, Qt::UserRole).toString()); });
    auto *openButton = new QPushButton(tr("Open a backup folder…"), page);
    openButton->setObjectName(QStringLiteral("openFolderButton"));
    connect(openButton, &QPushButton::clicked, this, &MainWindow::chooseBackupFolder);
    layout->addWidget(startMessage);
    layout->addWidget(foundList, 1);
    layout->addWidget(openButton, 0, Qt::AlignLeft);
    pages->addWidget(page);
    // Answers the findBackups call of showStart. Naming this as the context object makes the
    // lambda run on the window's thread although the worker emits the signal, which it needs
    // because it changes widgets.
    connect(worker, &BackupWorker::backupsFound, this, [this](const QVector<BackupSummary> &found) {
        foundList->clear();
        for (const BackupSummary &b : found) {
            auto *item = new QTreeWidgetItem(foundList,
                                             {escapeControls(b.deviceName, false), dateText(b.lastBackup),
                                              escapeControls(b.productVersion, false),
                                              b.encrypted ? tr("yes") : tr("no"), escapeControls(b.folder, false)});
            item->setData(0, Qt::UserRole, b.folder);
        }
        startMessage->setText(found.isEmpty() ? tr("No backups were found in the usual places. Open a backup folder.")
                                              : tr("Backups found on this computer. Double-click one to open it."));
        // The search runs in the background, so a backup may have been opened before its answer
        // comes; the folder dialog then stays away.
        if (found.isEmpty() && !haveBackup)
            chooseBackupFolder();
    });
}

// Builds the tree side and the preview side. The last call fills the message page, so it has to
// come after the title, the message label, its button and the stack exist.
void MainWindow::buildBrowserPage()
{
    auto *page = new QWidget(pages);
    auto *layout = new QVBoxLayout(page);
    backupLabel = new QLabel(page);
    backupLabel->setObjectName(QStringLiteral("backupLabel"));
    // Device and file names come from the backup; as plain text, a name with angle brackets is
    // shown as it is and not read as markup.
    backupLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(backupLabel);

    auto *splitter = new QSplitter(page);
    auto *left = new QWidget(splitter);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    filterEdit = new QLineEdit(left);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setPlaceholderText(tr("Filter by name, or a pattern such as *.jpg"));
    filterEdit->setClearButtonEnabled(true);
    connect(filterEdit, &QLineEdit::textChanged, this, &MainWindow::applyFilter);
    countLabel = new QLabel(left);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    tree = new QTreeView(left);
    tree->setObjectName(QStringLiteral("fileTree"));
    tree->setModel(model);
    // Lets the view take one row's height for all rows instead of measuring each, which matters
    // with large backups. It holds only while no row is taller than the others.
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(FileTreeModel::NameColumn, QHeaderView::Stretch);
    tree->setColumnWidth(FileTreeModel::SizeColumn, 80);
    tree->setColumnWidth(FileTreeModel::ModifiedColumn, 150);
    tree->setColumnWidth(FileTreeModel::ClassColumn, 110);
    tree->setColumnWidth(FileTreeModel::FileIDColumn, 120);
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would be to the wrong object or to none.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { currentChanged(); });
    leftLayout->addWidget(filterEdit);
    leftLayout->addWidget(tree, 1);
    leftLayout->addWidget(countLabel);

    auto *right = new QWidget(splitter);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    previewTitle = new QLabel(right);
    previewTitle->setObjectName(QStringLiteral("previewTitle"));
    previewTitle->setTextFormat(Qt::PlainText);
    previewTitle->setWordWrap(true);
    previewStack = new QStackedWidget(right);
    previewStack->setObjectName(QStringLiteral("previewStack"));

    // The four pages are added in the order of PreviewPage: message, image, text, tables. The enum
    // values are used as stack indexes, so a new page needs its place in both.
    auto *messagePage = new QWidget(previewStack);
    auto *messageLayout = new QVBoxLayout(messagePage);
    messageText = new QLabel(messagePage);
    messageText->setObjectName(QStringLiteral("previewMessage"));
    messageText->setTextFormat(Qt::PlainText);
    messageText->setWordWrap(true);
    messageSave = new QPushButton(tr("Save…"), messagePage);
    messageSave->setObjectName(QStringLiteral("previewSave"));
    connect(messageSave, &QPushButton::clicked, this, &MainWindow::saveCurrent);
    messageLayout->addWidget(messageText);
    messageLayout->addWidget(messageSave, 0, Qt::AlignLeft);
    messageLayout->addStretch(1);
    previewStack->addWidget(messagePage);

    imageArea = new QScrollArea(previewStack);
    imageLabel = new QLabel(imageArea);
    imageLabel->setObjectName(QStringLiteral("previewImage"));
    imageLabel->setAlignment(Qt::AlignCenter);
    imageArea->setWidget(imageLabel);
    imageArea->setWidgetResizable(true);
    previewStack->addWidget(imageArea);

    textView = new QPlainTextEdit(previewStack);
    textView->setObjectName(QStringLiteral("previewText"));
    textView->setReadOnly(true);
    textView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    previewStack->addWidget(textView);

    tablesView = new QTreeWidget(previewStack);
    tablesView->setObjectName(QStringLiteral("previewTables"));
    tablesView->setHeaderLabels({tr("Table"), tr("Kind"), tr("Rows")});
    tablesView->setRootIsDecorated(false);
    previewStack->addWidget(tablesView);

    rightLayout->addWidget(previewTitle);
    rightLayout->addWidget(previewStack, 1);
    splitter->addWidget(left);
    splitter->addWidget(right);
    // Extra width is shared 3 to 2: of 100 more pixels about 60 go to the tree and 40 to the
    // preview.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);
    pages->addWidget(page);
    showMessagePage(QString(), tr("Select a file to look inside it."), false);
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QAction *open = file->addAction(tr("&Open backup folder…"), this, &MainWindow::chooseBackupFolder);
    open->setShortcut(QKeySequence::Open);
    file->addSeparator();
    saveSelectedAction = file->addAction(tr("&Save selected…"), this, &MainWindow::saveSelected);
    saveSelectedAction->setShortcut(QKeySequence::Save);
    saveSelectedAction->setObjectName(QStringLiteral("saveSelectedAction"));
    exportAllAction = file->addAction(tr("&Export all…"), this, &MainWindow::exportAll);
    exportAllAction->setObjectName(QStringLiteral("exportAllAction"));
    decryptedCopyAction = file->addAction(tr("Save a &decrypted copy…"), this, &MainWindow::saveDecryptedCopy);
    decryptedCopyAction->setObjectName(QStringLiteral("decryptedCopyAction"));
    file->addSeparator();
    QAction *quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    // Puts the three save actions in their disabled starting state; it must come after they are
    // created, because setBusy uses them all.
    setBusy(false);
}

// Sets the commands and the cursor from the current state, so callers change haveBackup, the page,
// summary or the model first and call this afterwards. An empty message leaves the status bar as
// it was.
void MainWindow::setBusy(bool busy, const QString &message)
{
    // An encrypted backup that is open but still locked has haveBackup set and page 1 shown, yet
    // no files, so the count keeps the commands disabled until onRecords.
    const bool ready = !busy && haveBackup && pages->currentIndex() == 1 && model->fileCount() > 0;
    saveSelectedAction->setEnabled(ready);
    exportAllAction->setEnabled(ready);
    decryptedCopyAction->setEnabled(ready && summary.encrypted);
    if (!message.isEmpty())
        statusBar()->showMessage(message);
    // Each busy call pushes one more override cursor, and opening a plain backup does so twice, in
    // openBackup and in onOpened. The loop removes them all, so a single setBusy(false) is enough.
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
}

// Returns at once with the message in place; the list is filled when the worker emits
// backupsFound.
void MainWindow::showStart()
{
    pages->setCurrentIndex(0);
    startMessage->setText(tr("Looking for backups in the usual places…"));
    QMetaObject::invokeMethod(worker, "findBackups", Qt::QueuedConnection,
                              Q_ARG(QStringList, cli::defaultBackupLocations()));
}

void MainWindow::chooseBackupFolder()
{
    chooseFolder(tr("Open a backup folder"), [this](const QString &folder) { openBackup(folder); });
}

// Shows the dialog without blocking and calls done with the chosen folder; on cancel done is not
// called. The callback is copied into the connection because this method has returned by then. It
// must not open another folder or key file dialog directly, as that would delete this one while
// its signal is being delivered.
void MainWindow::chooseFolder(const QString &title, std::function<void(const QString &)> done)
{
    // The window keeps one file dialog at a time, shared with chooseKeyFile; the former one is
    // deleted only when the next is needed.
    delete folderDialog;
    folderDialog = new QFileDialog(this, title);
    folderDialog->setObjectName(QStringLiteral("folderDialog"));
    folderDialog->setFileMode(QFileDialog::Directory);
    folderDialog->setOption(QFileDialog::ShowDirsOnly, true);
    folderDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    folderDialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(folderDialog, &QFileDialog::fileSelected, this, [done](const QString &folder) { done(folder); });
    folderDialog->open();
}

// Drops the state of the former backup before asking for the new one, so its files cannot be saved
// while the new one loads. The model is cleared before the filter, since clearing the filter text
// can run applyFilter, which then has an empty tree to work on.
void MainWindow::openBackup(const QString &folder)
{
    haveBackup = false;
    model->clear();
    filterEdit->clear();
    showMessagePage(QString(), tr("Select a file to look inside it."), false);
    setBusy(true, tr("Opening %1…").arg(escapeControls(folder, false)));
    QMetaObject::invokeMethod(worker, "open", Qt::QueuedConnection, Q_ARG(QString, folder));
}

// summary, haveBackup and the page are set first because setBusy reads them. A plain backup needs
// no further request from here: the busy state lasts until recordsReady arrives. An encrypted one
// waits for the password dialog.
void MainWindow::onOpened(const BackupSummary &opened)
{
    summary = opened;
    haveBackup = true;
    pages->setCurrentIndex(1);
    // All five values go into one arg call, which replaces the markers in a single pass. With
    // chained calls, a device name holding "%2" would have that part replaced by the version.
    QString text = tr("%1 — iOS %2 (%3), backed up %4, %5")
                       .arg(escapeControls(summary.deviceName.isEmpty() ? tr("Unnamed device") : summary.deviceName, false),
                            escapeControls(summary.productVersion, false), summary.formatName,
                            dateText(summary.lastBackup),
                            summary.encrypted ? tr("encrypted") : tr("not encrypted"));
    backupLabel->setText(text);
    setWindowTitle(tr("%1 — Veldrane backup viewer").arg(escapeControls(summary.deviceName, false)));
    if (summary.encrypted) {
        setBusy(false, tr("The backup is encrypted."));
        passwordDialog->ask(summary.deviceName, QString());
    } else {
        setBusy(true, tr("Reading the file list…"));
    }
}

// openBackup has already reset haveBackup, so leaving the busy state here does not enable the save
// commands.
void MainWindow::onOpenFailed(const QString &folder, const QString &reason)
{
    setBusy(false, tr("Not opened: %1").arg(escapeControls(folder, false)));
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Not opened"), reason, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("openFailedBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Success keeps the busy cursor, since the records are still to come and onRecords ends the wait.
// Failure ends it and asks again, with the text chosen by unlockingWithKey.
void MainWindow::onUnlockFinished(bool ok)
{
    if (ok) {
        statusBar()->showMessage(tr("Unlocked."));
        return;
    }
    setBusy(false, unlockingWithKey ? tr("The key file does not open this backup.") : tr("Wrong password."));
    passwordDialog->ask(summary.deviceName, unlockingWithKey
                                                ? tr("That key file does not open this backup. Try a password or another key file.")
                                                : tr("That password does not open this backup. Try again."));
}

void MainWindow::chooseKeyFile()
{
    delete folderDialog;
    folderDialog = new QFileDialog(this, tr("Unlock with a key file"));
    folderDialog->setObjectName(QStringLiteral("keyFileDialog"));
    folderDialog->setFileMode(QFileDialog::ExistingFile);
    folderDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // Cancelling the file choice leads back to the password dialog, so the locked backup is not
    // left without a way to unlock it or give up.
    connect(folderDialog, &QFileDialog::rejected, this, [this] { passwordDialog->ask(summary.deviceName, QString()); });
    connect(folderDialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        cli::KeyFile keyFile;
        QString warning;
        // An empty result means the key was read. Otherwise its text is shown in the password
        // dialog and the worker is not called. A warning does not stop the unlock; it only appears
        // in the status message.
        const QString problem = cli::readKeyFile(path, keyFile, warning);
        if (!problem.isEmpty()) {
            passwordDialog->ask(summary.deviceName, tr("%1: %2").arg(escapeControls(path, false), problem));
            return;
        }
        unlockingWithKey = true;
        setBusy(true, warning.isEmpty() ? tr("Unlocking with the key file…") : tr("Unlocking with the key file (%1)…").arg(warning));
        QMetaObject::invokeMethod(worker, "unlockWithKey", Qt::QueuedConnection, Q_ARG(QByteArray, keyFile.key));
    });
    folderDialog->open();
}

// Last step of opening, for plain and unlocked backups alike. The filter is applied again because
// text may have been typed while the list was being read. setBusy comes after setRecords, as it
// enables the commands only if the file count is above zero.
void MainWindow::onRecords(const QVector<RecordRow> &rows)
{
    model->setRecords(rows);
    tree->expandToDepth(0);
    applyFilter();
    setBusy(false, tr("%1 files.").arg(model->fileCount()));
    emit recordsShown(model->fileCount());
}

// Runs on each change of the filter text and after new records. Without a filter only the top
// level is opened, which shows the domains under their groups.
void MainWindow::applyFilter()
{
    const int shown = model->setFilter(filterEdit->text());
    if (filterEdit->text().isEmpty()) {
        tree->expandToDepth(0);
        countLabel->setText(tr("%1 files").arg(model->fileCount()));
    } else {
        // Opening every folder of a large result would cost more than the filter itself.
        if (shown <= 2000)
            tree->expandAll();
        countLabel->setText(tr("%1 of %2 files match").arg(shown).arg(model->fileCount()));
    }
}

// Also used as the waiting and the empty state of the preview pane, so it sets title, text and
// button together and nothing of the former file remains.
void MainWindow::showMessagePage(const QString &title, const QString &text, bool offerSave)
{
    previewTitle->setText(title);
    messageText->setText(text);
    messageSave->setVisible(offerSave);
    previewStack->setCurrentIndex(MessagePage);
}

// Asks the worker for a preview of the current file and shows a waiting text until onPreview. row
// points into the model's records, which setRecords replaces, so it must not be kept after this
// call; the request takes copies.
void MainWindow::currentChanged()
{
    const QModelIndex index = tree->currentIndex();
    const RecordRow *row = model->recordAt(index);
    // Raised before the early return, so moving to a folder also makes a pending answer out of
    // date. If file A was asked for with ticket 7 and B with 8, the answer for A is dropped.
    ++previewTicket;
    // A folder can have a record of its own, so a record alone does not make the item a file.
    if (!row || model->kindAt(index) != FileTreeModel::File) {
        previewFileID.clear();
        showMessagePage(QString(), tr("Select a file to look inside it."), false);
        return;
    }
    previewFileID = row->fileID;
    showMessagePage(escapeControls(row->relativePath, false), tr("Decrypting for the preview…"), false);
    // The section call passes on the last part of the path: "Media/DCIM/a.jpg" gives "a.jpg".
    QMetaObject::invokeMethod(worker, "preview", Qt::QueuedConnection, Q_ARG(QString, row->fileID),
                              Q_ARG(qint64, row->size), Q_ARG(QString, row->relativePath.section(QLatin1Char('/'), -1)),
                              Q_ARG(int, previewTicket));
}

// Shows the answer on the page for its kind. previewShown is emitted only for answers that were
// really shown, not for those dropped by ticket.
void MainWindow::onPreview(const Preview &preview, int ticket)
{
    if (ticket != previewTicket)
        return;
    switch (preview.kind) {
    case Preview::Image: {
        previewTitle->setText(preview.title);
        // The worker sends a QImage because a QPixmap belongs to the window's thread; the
        // conversion happens here.
        QPixmap pixmap = QPixmap::fromImage(preview.image);
        // The pane's own size: the image page's viewport has none while another page is shown.
        const QSize room = previewStack->size() - QSize(8, 8);
        // Images are only made smaller, never larger. With a stack of 800 by 600 the room is 792
        // by 592, and an image of 1584 by 592 becomes 792 by 296.
        if (pixmap.width() > room.width() || pixmap.height() > room.height())
            pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        imageLabel->setPixmap(pixmap);
        previewStack->setCurrentIndex(ImagePage);
        break;
    }
    case Preview::Text:
    case Preview::Hex:
        previewTitle->setText(preview.title);
        textView->setPlainText(preview.text);
        previewStack->setCurrentIndex(TextPage);
        break;
    case Preview::Tables:
        previewTitle->setText(preview.title);
        tablesView->clear();
        for (const QStringList &table : preview.tables)
            new QTreeWidgetItem(tablesView, table);
        tablesView->resizeColumnToContents(0);
        previewStack->setCurrentIndex(TablesPage);
        break;
    case Preview::Empty:
    case Preview::TooLarge:
    case Preview::Failed:
        // Only a file too large to preview gets the Save button; for an empty or failed one the
        // text stands alone.
        showMessagePage(preview.title, preview.text, preview.kind == Preview::TooLarge);
        break;
    }
    emit previewShown(preview.kind);
}

// Turns pairs of record index and target path into save requests. The indexes must belong to the
// model's present records. The values are copied, so the result stays usable while a folder dialog
// is open. Where a target occurs twice, the first pair is kept and later ones are skipped, so a
// job holds each target once.
QVector<SaveItem> MainWindow::itemsBelow(const QVector<QPair<int, QString>> &files) const
{
    QVector<SaveItem> items;
    QSet<QString> targets;
    for (const auto &file : files) {
        const RecordRow &row = model->records().at(file.first);
        if (targets.contains(file.second))
            continue;
        targets.insert(file.second);
        SaveItem item;
        item.fileID = row.fileID;
        item.domain = row.domain;
        item.relativePath = row.relativePath;
        item.target = file.second;
        item.size = row.size;
        item.modified = row.modified;
        items.append(item);
    }
    return items;
}

void MainWindow::saveSelected()
{
    QVector<QPair<int, QString>> files;
    // selectedRows gives one index for each selected row; selectedIndexes would give one for each
    // of its five columns and collect the same files again.
    for (const QModelIndex &index : tree->selectionModel()->selectedRows())
        model->filesBelow(index, files);
    const QVector<SaveItem> items = itemsBelow(files);
    if (items.isEmpty()) {
        statusBar()->showMessage(tr("Select the files or folders to save first."));
        return;
    }
    chooseFolder(tr("Save %n file(s) into", nullptr, items.size()),
                 [this, items](const QString &folder) {
                     // The first request uses Ask; if files are already there, the worker can
                     // answer with existingFound, and onExisting sends the request again with a
                     // decision.
                     QMetaObject::invokeMethod(worker, "save", Qt::QueuedConnection, Q_ARG(QString, tr("Save selected")),
                                               Q_ARG(QString, folder), Q_ARG(QVector<viewer::SaveItem>, items),
                                               Q_ARG(viewer::ExistingPolicy, ExistingPolicy::Ask));
                 });
}

void MainWindow::saveCurrent()
{
    const QModelIndex index = tree->currentIndex();
    if (!index.isValid())
        return;
    // saveSelected works on the selection, which can differ from the current item, so the current
    // row is made the whole selection first. This does not change the current item and so starts
    // no new preview.
    tree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    saveSelected();
}

// Goes through the records and not the tree, so an active filter does not limit the export. Folder
// and link records are left out.
void MainWindow::exportAll()
{
    QVector<QPair<int, QString>> files;
    const QVector<RecordRow> &rows = model->records();
    for (int i = 0; i < rows.size(); ++i) {
        const cli::ItemKind kind = cli::itemKind(rows.at(i).mode);
        if (kind == cli::ItemKind::Folder || kind == cli::ItemKind::Link)
            continue;
        // A record whose name is not known is written under its fileID.
        const QString &path = rows.at(i).relativePath;
        // The domain comes first, which keeps equal paths of different domains apart: "HomeDomain"
        // with "Library/a.db" gives "HomeDomain/Library/a.db", and with an empty path and fileID
        // "ab12" it gives "HomeDomain/ab12".
        files.append({i, rows.at(i).domain + QLatin1Char('/') + (path.isEmpty() ? rows.at(i).fileID : path)});
    }
    const QVector<SaveItem> items = itemsBelow(files);
    chooseFolder(tr("Export every file into"), [this, items](const QString &folder) {
        QMetaObject::invokeMethod(worker, "save", Qt::QueuedConnection, Q_ARG(QString, tr("Export all")),
                                  Q_ARG(QString, folder), Q_ARG(QVector<viewer::SaveItem>, items),
                                  Q_ARG(viewer::ExistingPolicy, ExistingPolicy::Ask));
    });
}

// Passes only the destination, as the worker holds the open backup. setBusy enables this command
// for encrypted backups only.
void MainWindow::saveDecryptedCopy()
{
    chooseFolder(tr("Save a decrypted copy, which opens without a password, into (a new or empty folder)"), [this](const QString &folder) {
        QMetaObject::invokeMethod(worker, "decryptedCopy", Qt::QueuedConnection, Q_ARG(QString, folder));
    });
}

// Asks what to do with files already in the destination. The box does not block; the answer comes
// through the button handler.
void MainWindow::onExisting(const QString &what, const QString &folder, const QVector<SaveItem> &items,
                            const QStringList &existing)
{
    QStringList shown;
    // At most five names are listed: for seven existing files the box shows five and a line for 2
    // more.
    for (int i = 0; i < existing.size() && i < 5; ++i)
        shown << escapeControls(existing.at(i), false);
    if (existing.size() > 5)
        shown << tr("… and %n more", nullptr, existing.size() - 5);
    auto *box = new QMessageBox(QMessageBox::Question, what,
                                tr("%n file(s) of the %1 to write are already in %2:", nullptr, existing.size())
                                        .arg(items.size())
                                        .arg(escapeControls(folder, false)) +
                                    QStringLiteral("\n\n") + shown.join(QLatin1Char('\n')),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("existingBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *replace = box->addButton(tr("Replace them"), QMessageBox::DestructiveRole);
    replace->setObjectName(QStringLiteral("replaceButton"));
    QPushButton *skip = box->addButton(tr("Keep them, write the others"), QMessageBox::AcceptRole);
    skip->setObjectName(QStringLiteral("skipButton"));
    box->addButton(QMessageBox::Cancel);
    // Captures by value, since the arguments are references that end with this call while the box
    // stays open. Replace and keep send the same items again with their policy; Cancel sends
    // nothing, so no job starts.
    connect(box, &QMessageBox::buttonClicked, this, [=](QAbstractButton *button) {
        if (button != replace && button != skip)
            return;
        QMetaObject::invokeMethod(worker, "save", Qt::QueuedConnection, Q_ARG(QString, what), Q_ARG(QString, folder),
                                  Q_ARG(QVector<viewer::SaveItem>, items),
                                  Q_ARG(viewer::ExistingPolicy, button == replace ? ExistingPolicy::Replace : ExistingPolicy::Skip));
    });
    box->open();
}

// Disables the save commands for the length of the job, so a second one cannot be started from the
// menu. onJobFinished enables them again.
void MainWindow::onJobStarted(const QString &what, int files, qint64 bytes)
{
    jobRunning = true;
    setBusy(true);
    progressDialog->start(what, files, bytes);
}

void MainWindow::onProgress(int filesDone, qint64 bytesDone)
{
    progressDialog->update(filesDone, bytesDone);
}

void MainWindow::onJobFinished(const JobSummary &job)
{
    jobRunning = false;
    progressDialog->hide();
    setBusy(false);
    QString text;
    // A refused job wrote nothing, so its reasons go straight into the text. Otherwise the text
    // gives counts, and the single failures go into the box's details below.
    if (job.refused) {
        text = tr("Nothing was written.") + QStringLiteral("\n\n") + job.failures.join(QLatin1Char('\n'));
    } else {
        text = tr("%1 into %2:").arg(job.what, escapeControls(job.folder, false)) + QLatin1Char('\n');
        text += tr("%n file(s) written", nullptr, job.written) + tr(" (%1)").arg(humanSize(job.bytes)) + QLatin1Char('\n');
        if (job.existing > 0)
            text += tr("%n file(s) already there, left as they were", nullptr, job.existing) + QLatin1Char('\n');
        if (!job.failures.isEmpty())
            text += tr("%n file(s) failed", nullptr, job.failures.size()) + QLatin1Char('\n');
        if (job.cancelled)
            text += tr("Cancelled: the files not yet written were left out.") + QLatin1Char('\n');
    }
    auto *box = new QMessageBox(job.failures.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, job.what,
                                text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("summaryBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!job.refused && !job.failures.isEmpty())
        box->setDetailedText(job.failures.join(QLatin1Char('\n')));
    box->open();
    // The status bar gets the first two lines as one: "Export all into /out:" and the line with
    // the number written. For a refused job the second line is empty, so only "Nothing was
    // written." appears.
    statusBar()->showMessage(text.section(QLatin1Char('\n'), 0, 1).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    emit summaryShown(job);
}

} // namespace viewer
