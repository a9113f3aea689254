// SPDX-License-Identifier: Apache-2.0
// veldrane-mkbackup: writes a realistic encrypted backup of the given layout for the benchmarks.
//   veldrane-mkbackup --layout {10,24,30} --files N --total-bytes B --password-file F
//                     [--iter N] [--dpic N] [--seed S] [--plain-db PATH] [--list-out PATH] OUT
#include "content.h"
#include "layouts.h"
#include "plan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

// Turns the command line into a Target and plan parameters, draws the plan once and passes it to
// one of three layout writers. The options, the password file, the output folder and the list file
// are checked before the plan is drawn, so a refused run leaves the output folder as it was. Usage
// errors return 2 and the file problems found here return 1. A finished run prints one summary
// line to standard output.
void usage()
{
    std::fprintf(stderr,
                 "usage: veldrane-mkbackup --layout {10,24,30} --files N --total-bytes B --password-file F\n"
                 "                         [--iter N] [--dpic N] [--seed S] [--plain-db PATH]\n"
                 "                         [--list-out PATH] OUT\n"
                 "  --files        number of records (about 10%% folders and 1%% links among them, layouts\n"
                 "                 24 and 30)\n"
                 "  --total-bytes  sum of the file sizes\n"
                 "  --iter, --dpic key bag iteration counts (default 10 and 0; a real device: 10000 and\n"
                 "                 10000000)\n"
                 "  --plain-db     layout 30: keep the plain Manifest.db at PATH, outside the backup\n"
                 "  --list-out     write the relative name of every stored file to PATH, in the order of\n"
                 "                 the backup's file list\n");
}

// Accepts decimal text with nothing after the digits and no negative value: "12" gives 12, while
// "12k" and "-1" are refused and leave out unchanged.
bool number(const char *text, qint64 &out)
{
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (!end || *end || value < 0)
        return false;
    out = value;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 layout = 0;
    // -1 means not given: number() cannot produce it, and the range check after the loop rejects
    // it, which makes --files and --total-bytes required. A layout of 0 works the same way.
    qint64 files = -1;
    qint64 totalBytes = -1;
    qint64 iterations = 10;
    qint64 dpIterations = 0;
    qint64 seed = 1;
    QString passwordFile;
    QString listPath;
    mkbackup::Target target;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // An option that is the last word has no value; it matches no option branch, fails the
        // test for a leading dash and is refused.
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (std::strcmp(arg, "--layout") == 0 && hasValue)
            ok = number(argv[++i], layout);
        else if (std::strcmp(arg, "--files") == 0 && hasValue)
            ok = number(argv[++i], files);
        else if (std::strcmp(arg, "--total-bytes") == 0 && hasValue)
            ok = number(argv[++i], totalBytes);
        else if (std::strcmp(arg, "--iter") == 0 && hasValue)
            ok = number(argv[++i], iterations);
        else if (std::strcmp(arg, "--dpic") == 0 && hasValue)
            ok = number(argv[++i], dpIterations);
        else if (std::strcmp(arg, "--seed") == 0 && hasValue)
            ok = number(argv[++i], seed);
        else if (std::strcmp(arg, "--password-file") == 0 && hasValue)
            passwordFile = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(arg, "--plain-db") == 0 && hasValue)
            target.plainDatabase = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(arg, "--list-out") == 0 && hasValue)
            listPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg[0] != '-' && target.folder.isEmpty())
            target.folder = QString::fromLocal8Bit(arg);
        else
            ok = false;
        // An unknown option, a missing value, a bad number or a second output folder all end here.
        if (!ok) {
            usage();
            return 2;
        }
    }
    // The bounds protect later casts: up to 10,000,000 records fit the int that sizes the plan,
    // and iteration counts up to 0x7fffffff fit quint32 unchanged.
    if ((layout != 10 && layout != 24 && layout != 30) || files < 0 || files > 10000000 || totalBytes < 0 ||
        passwordFile.isEmpty() || target.folder.isEmpty() || iterations < 1 || iterations > 0x7fffffff ||
        dpIterations > 0x7fffffff) {
        usage();
        return 2;
    }
    QFile password(passwordFile);
    if (!password.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "veldrane-mkbackup: cannot read the password file\n");
        return 1;
    }
    // Only the first line counts. The loop strips its line ending, so "abc \r\n" gives "abc " with
    // the space kept.
    QByteArray line = password.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    target.password = QString::fromUtf8(line);
    target.iterations = static_cast<quint32>(iterations);
    target.dpIterations = static_cast<quint32>(dpIterations);
    target.seed = static_cast<quint64>(seed);
    // A missing or an empty folder is accepted; files from an earlier run would otherwise mix with
    // the new backup.
    if (QDir(target.folder).exists() &&
        !QDir(target.folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        std::fprintf(stderr, "veldrane-mkbackup: %s is not empty\n", argv[argc - 1]);
        return 1;
    }

    // Lives in main because the target holds only a bare pointer to it, which the layout writers
    // use. It stays closed when no path was given.
    QFile list(listPath);
    if (!listPath.isEmpty()) {
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "veldrane-mkbackup: cannot create the list of stored files\n");
            return 1;
        }
        target.storedList = &list;
    }

    mkbackup::PlanParams params;
    params.records = files;
    params.totalBytes = totalBytes;
    params.seed = static_cast<quint64>(seed);
    // Layout 10 gets a plan of files only.
    params.foldersAndLinks = layout != 10;
    const QVector<mkbackup::PlannedRecord> plan = mkbackup::makePlan(params);
    // The default case is layout 30, as other values were refused above.
    switch (layout) {
    case 10:
        mkbackup::writeLayout10(target, plan);
        break;
    case 24:
        mkbackup::writeLayout24(target, plan);
        break;
    default:
        mkbackup::writeLayout30(target, plan);
        break;
    }
    // Names may still sit in QFile's buffer, so a failed write can surface here, before the
    // summary reports a finished run.
    if (target.storedList && !list.flush())
        mkbackup::die("cannot write the list of stored files");
    // Folders and links have size 0, so they cannot affect the largest size. The summary's
    // "records" is the number asked for, while "files" leaves folders and links out.
    qint64 largest = 0;
    int fileRecords = 0;
    for (const mkbackup::PlannedRecord &r : plan) {
        largest = qMax(largest, r.size);
        fileRecords += r.kind == mkbackup::Kind::File ? 1 : 0;
    }
    std::printf("layout=%lld records=%lld files=%d bytes=%lld largest=%lld\n", static_cast<long long>(layout),
                static_cast<long long>(files), fileRecords, static_cast<long long>(totalBytes),
                static_cast<long long>(largest));
    return 0;
}
