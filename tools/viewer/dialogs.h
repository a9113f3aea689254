// SPDX-License-Identifier: Apache-2.0
// The viewer's own dialogs: the password of an encrypted backup (which says when a password was
// wrong and asks again) and the progress of a save, export or decrypted copy.
#ifndef VELDRANE_VIEWER_DIALOGS_H
#define VELDRANE_VIEWER_DIALOGS_H

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace viewer {

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(QWidget *parent);
    // Opens the dialog; problem (when not empty) says why the last try did not unlock.
    void ask(const QString &deviceName, const QString &problem);
    // The password, taken out of the field (which is cleared).
    QString takePassword();

signals:
    // The user wants to unlock with a key file of `veldrane key` instead.
    void keyFileRequested();

private:
    QLabel *prompt;
    QLabel *message;
    QLineEdit *edit;
};

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget *parent);
    void start(const QString &what, int files, qint64 bytes);
    void update(int filesDone, qint64 bytesDone);

signals:
    void cancelRequested();

private:
    QLabel *title;
    QLabel *filesLabel;
    QLabel *bytesLabel;
    QLabel *timeLabel;
    QPushButton *cancelButton;
    QElapsedTimer clock;
    int totalFiles = 0;
    qint64 totalBytes = 0;
};

} // namespace viewer

#endif
