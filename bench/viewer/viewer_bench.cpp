// SPDX-License-Identifier: Apache-2.0
// veldrane-viewer-bench BACKUP PASSWORD-FILE: times the viewer's own window on a backup (meant for
// one of 100,000 records from veldrane-mkbackup): load, unlock and the tree shown, then the filter
// one keystroke at a time, and the process's peak memory. Measures; asserts nothing.
#include "filetree.h"
#include "mainwindow.h"
#include "worker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeView>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

// Drives the viewer's main window through opening, unlocking, showing and filtering a backup, and
// prints the time each stage takes. Signal spies are attached before the backup is opened, so a
// signal that comes early is still counted, and waitFor runs the event loop until the one it needs
// has arrived. Filtering starts only once the tree is shown. A stage that fails or times out ends
// the run with its own message or exit code.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this in KiB, which is why the callers divide by 1024 to print MiB.
    return usage.ru_maxrss;
}

// Returns at once if the signals have already come. It handles events in slices of about 50 ms, so
// queued signals get delivered, and gives up after 600,000 ms, or ten minutes.
bool waitFor(QSignalSpy &spy, int count)
{
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return spy.count() >= count;
}

// Types text into the filter one character at a time; prints each keystroke's time, from the
// change to the tree painted again.
void typeFilter(viewer::MainWindow &window, const QString &text)
{
    auto *filter = window.findChild<QLineEdit *>(QStringLiteral("filterEdit"));
    auto *tree = window.findChild<QTreeView *>(QStringLiteral("fileTree"));
    // Clears the previous pattern and handles its events before timing starts, so the first
    // keystroke does not pay for them.
    filter->clear();
    QCoreApplication::processEvents();
    QVector<double> times;
    for (int i = 1; i <= text.size(); ++i) {
        QElapsedTimer timer;
        timer.start();
        filter->setText(text.left(i));
        // repaint() paints immediately where update() would only schedule it, so painting falls
        // inside the measured time.
        tree->viewport()->repaint();
        QCoreApplication::processEvents();
        // Taken before the printf, so that output is not counted.
        times << timer.nsecsElapsed() / 1e6;
        std::printf("filter \"%s\": %.1f ms, %d files shown\n", qPrintable(text.left(i)), times.last(),
                    window.treeModel()->shownFileCount());
    }
    // The median is the element at size / 2: the third of 5 keystrokes, the fourth of 6. The text
    // must have at least one character, or there is no element to read.
    std::sort(times.begin(), times.end());
    std::printf("filter \"%s\": median keystroke %.1f ms, slowest %.1f ms\n", qPrintable(text),
                times.at(times.size() / 2), times.last());
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to be set before QApplication is built. "offscreen" needs no display, and a platform
    // already chosen in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: veldrane-viewer-bench BACKUP PASSWORD-FILE\n");
        return 1;
    }
    QFile passwordFile(QString::fromLocal8Bit(argv[2]));
    if (!passwordFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "veldrane-viewer-bench: %s cannot be read\n", argv[2]);
        return 1;
    }
    const QString password = QString::fromUtf8(passwordFile.readLine()).trimmed();

    viewer::MainWindow window;
    window.resize(1200, 720);
    window.show();
    QSignalSpy opened(window.backupWorker(), &viewer::BackupWorker::opened);
    QSignalSpy unlocked(window.backupWorker(), &viewer::BackupWorker::unlockFinished);
    QSignalSpy records(window.backupWorker(), &viewer::BackupWorker::recordsReady);
    QSignalSpy shown(&window, &viewer::MainWindow::recordsShown);
    QElapsedTimer total;
    total.start();
    window.openBackup(QString::fromLocal8Bit(argv[1]));
    if (!waitFor(opened, 1)) {
        std::fprintf(stderr, "veldrane-viewer-bench: the backup did not open\n");
        return 2;
    }
    const qint64 openMs = total.elapsed();
    std::printf("load: %lld ms\n", static_cast<long long>(openMs));
    // A backup that is not encrypted skips this stage and goes straight to waiting for the tree.
    if (opened.first().at(0).value<viewer::BackupSummary>().encrypted) {
        QElapsedTimer unlock;
        unlock.start();
        // Queued, so the unlock runs from the event loop of the worker's thread; the time measured
        // includes the wait in that queue.
        QMetaObject::invokeMethod(window.backupWorker(), "unlock", Qt::QueuedConnection, Q_ARG(QString, password));
        // The signal alone is not enough: its first argument tells whether the password worked.
        if (!waitFor(unlocked, 1) || !unlocked.first().at(0).toBool()) {
            std::fprintf(stderr, "veldrane-viewer-bench: the password did not unlock the backup\n");
            return 3;
        }
        std::printf("unlock: %lld ms\n", static_cast<long long>(unlock.elapsed()));
    }
    QElapsedTimer tree;
    tree.start();
    if (!waitFor(shown, 1))
        return 2;
    window.findChild<QTreeView *>(QStringLiteral("fileTree"))->viewport()->repaint();
    QCoreApplication::processEvents();
    std::printf("records to the window and tree shown: %lld ms (%d files)\n", static_cast<long long>(tree.elapsed()),
                window.treeModel()->fileCount());
    // Counted from before openBackup, so this total includes the unlock.
    std::printf("open to tree shown: %lld ms; peak memory %ld MiB\n", static_cast<long long>(total.elapsed()),
                peakKiB() / 1024);

    typeFilter(window, QStringLiteral("IMG_1"));
    typeFilter(window, QStringLiteral("*.jpeg"));
    typeFilter(window, QStringLiteral("Library/SMS/**/*.jpeg"));
    // The peak never goes down, so a figure above the earlier one shows memory added while
    // filtering.
    std::printf("peak memory %ld MiB\n", peakKiB() / 1024);
    return 0;
}
