// SPDX-License-Identifier: Apache-2.0
// The command-line host of the library: parses the command line and runs one command, whose
// result is the exit code.
#include "commands.h"
#include "interrupt.h"
#include "usage.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veldrane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELDRANE_VERSION));
    cli::installInterruptHandler();

    cli::Options options;
    int exitCode = 0;
    if (!cli::parseCommandLine(QCoreApplication::arguments(), options, exitCode))
        return exitCode;
    if (options.command == QLatin1String("info"))
        return cli::runInfo(options);
    if (options.command == QLatin1String("list"))
        return cli::runList(options);
    if (options.command == QLatin1String("decrypt"))
        return cli::runDecrypt(options);
    if (options.command == QLatin1String("backups"))
        return cli::runBackups(options);
    if (options.command == QLatin1String("key"))
        return cli::runKey(options);
    if (options.command == QLatin1String("extract"))
        return cli::runExtract(options);
    return cli::runExport(options);
}
