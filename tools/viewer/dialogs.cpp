// SPDX-License-Identifier: Apache-2.0
// The password and progress dialogs. Neither blocks the event loop: both are opened window-modal
// and report through signals, while the worker thread does the work.
#include "dialogs.h"

#include "preview.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace viewer {

// Builds two dialogs: one asks for a backup's password, the other shows the counts and an
// estimated time left for running work. A caller opens the first with ask() and reads the entry
// through takePassword(), or hears keyFileRequested() instead. The second is opened by start(),
// which stores the totals and starts the clock that later update() calls calculate with. Both are
// reused: ask() and start() reset what the previous round left on screen.
PasswordDialog::PasswordDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("passwordDialog"));
    setWindowTitle(tr("Backup password"));
    auto *layout = new QVBoxLayout(this);
    prompt = new QLabel(this);
    prompt->setWordWrap(true);
    message = new QLabel(this);
    message->setObjectName(QStringLiteral("passwordMessage"));
    message->setStyleSheet(QStringLiteral("color: #b00020"));
    message->setWordWrap(true);
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("passwordEdit"));
    edit->setEchoMode(QLineEdit::Password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Unlock"));
    QPushButton *keyFile = buttons->addButton(tr("Use a key file…"), QDialogButtonBox::ActionRole);
    keyFile->setObjectName(QStringLiteral("keyFileButton"));
    // hide() closes the dialog without emitting accepted or rejected, so a listener to those
    // signals doesn't take the switch to a key file for an answer or a cancel.
    connect(keyFile, &QPushButton::clicked, this, [this] {
        hide();
        emit keyFileRequested();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(prompt);
    layout->addWidget(edit);
    layout->addWidget(message);
    layout->addWidget(buttons);
    setWindowModality(Qt::WindowModal);
}

void PasswordDialog::ask(const QString &deviceName, const QString &problem)
{
    prompt->setText(tr("The backup of %1 is encrypted. Enter the password that was set for its backups, "
                       "or use a key file that \"veldrane key\" saved.")
                        .arg(escapeControls(deviceName, false)));
    message->setText(problem);
    // An empty label would still take up a row in the layout, so it is hidden when there is no
    // problem to report.
    message->setVisible(!problem.isEmpty());
    edit->clear();
    edit->setFocus();
    open();
}

QString PasswordDialog::takePassword()
{
    // The text must be copied before clear(). A second call without new input returns an empty
    // string.
    const QString password = edit->text();
    edit->clear();
    return password;
}

ProgressDialog::ProgressDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("progressDialog"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    title = new QLabel(this);
    filesLabel = new QLabel(this);
    filesLabel->setObjectName(QStringLiteral("progressFiles"));
    bytesLabel = new QLabel(this);
    bytesLabel->setObjectName(QStringLiteral("progressBytes"));
    timeLabel = new QLabel(this);
    timeLabel->setObjectName(QStringLiteral("progressTime"));
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("progressCancel"));
    // The disabled button also serves as the "stopping" flag: update() sees it and leaves this
    // text in place, and start() enables the button again for the next run.
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        cancelButton->setEnabled(false);
        timeLabel->setText(tr("Stopping after the current file…"));
        emit cancelRequested();
    });
    for (QWidget *w : {static_cast<QWidget *>(title), static_cast<QWidget *>(filesLabel),
                       static_cast<QWidget *>(bytesLabel), static_cast<QWidget *>(timeLabel)})
        layout->addWidget(w);
    layout->addWidget(cancelButton, 0, Qt::AlignRight);
    setMinimumWidth(380);
}

void ProgressDialog::start(const QString &what, int files, qint64 bytes)
{
    setWindowTitle(what);
    title->setText(what);
    totalFiles = files;
    totalBytes = bytes;
    // The button, the totals and the clock must be set before update(0, 0), which reads all of
    // them. With the button still disabled from a cancelled run, the old "Stopping" text would
    // stay.
    cancelButton->setEnabled(true);
    clock.start();
    update(0, 0);
    open();
}

void ProgressDialog::update(int filesDone, qint64 bytesDone)
{
    filesLabel->setText(tr("Files: %1 of %2").arg(filesDone).arg(totalFiles));
    bytesLabel->setText(tr("Bytes: %1 of %2").arg(humanSize(bytesDone), humanSize(totalBytes)));
    if (!cancelButton->isEnabled())
        return;
    const qint64 elapsed = clock.elapsed();
    // With no bytes done the rate would be zero and the division below meaningless; in the first
    // half second it would be too erratic to show.
    if (bytesDone <= 0 || elapsed < 500 || totalBytes <= 0) {
        timeLabel->setText(tr("Time left: estimating…"));
        return;
    }
    // The rate is in bytes per millisecond. With 50,000,000 of 200,000,000 bytes done after 2,000
    // ms it is 25,000, so the remaining 150,000,000 need 6,000 ms, shown as 6 s.
    const double rate = double(bytesDone) / elapsed;
    const qint64 left = qint64((totalBytes - bytesDone) / rate / 1000.0);
    // Minutes are rounded up: 60 s gives 119 / 60 = 1 min, 61 s gives 120 / 60 = 2 min.
    timeLabel->setText(left < 60 ? tr("Time left: about %1 s").arg(left)
                                 : tr("Time left: about %1 min").arg((left + 59) / 60));
}

} // namespace viewer
