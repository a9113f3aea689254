// veldrane-viewer [BACKUP]: the desktop viewer of device backups. Without a folder it starts with
// the backups found in the usual places, or with the folder dialog where there are none.
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("veldrane-viewer"));
    QApplication::setApplicationVersion(QStringLiteral(VELDRANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("veldrane-viewer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Opens a local backup of an iOS device, shows its files by their real names, looks "
                       "inside them without writing anything and saves the files you choose."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("BACKUP"),
                                 QStringLiteral("A backup folder to open; without it the viewer lists the backups "
                                                "found in the usual places."),
                                 QStringLiteral("[BACKUP]"));
    parser.process(app);

    viewer::MainWindow window;
    window.show();
    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        window.showStart();
    else
        window.openBackup(args.first());
    return app.exec();
}
