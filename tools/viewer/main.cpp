// SPDX-License-Identifier: Apache-2.0
// veldrane-viewer [BACKUP]: the desktop viewer of device backups. Without a folder it starts with
// the backups found in the usual places, or with the folder dialog where there are none.
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstring>

namespace {

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Opens a local backup of an iOS device, shows its files by their real names, looks "
                       "inside them without writing anything and saves the files you choose."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("BACKUP"),
                                 QStringLiteral("A backup folder to open; without it the viewer lists the backups "
                                                "found in the usual places."),
                                 QStringLiteral("[BACKUP]"));
}

void name(QCoreApplication &app)
{
    app.setApplicationName(QStringLiteral("veldrane-viewer"));
    app.setApplicationVersion(QStringLiteral(VELDRANE_VERSION));
}

} // namespace

int main(int argc, char *argv[])
{
    // --help and --version answer without a display, as manual-page tools and scripts call them.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-v") == 0 ||
            std::strcmp(arg, "--version") == 0) {
            QCoreApplication core(argc, argv);
            name(core);
            QCommandLineParser parser;
            describe(parser);
            parser.process(core);
        }
    }

    QApplication app(argc, argv);
    name(app);
    QApplication::setDesktopFileName(QStringLiteral("veldrane-viewer"));
    QCommandLineParser parser;
    describe(parser);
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
