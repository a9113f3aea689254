// SPDX-License-Identifier: Apache-2.0
// Times the phases of the library separately through its public interface (load, unlock,
// decryptTo, decryptFile) on one backup folder and prints one machine-readable line per phase:
// "phase=NAME seconds=S key=value ...". Messages of the library go to standard error.
#include <veldrane.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

// Command-line options steer a fixed run over one backup object: load, then unlock, whole-folder
// decryption and single-file decryption, the last three only if asked for. The phases share that
// object, so a later one works on the state the earlier ones left. Wall clock and processor time
// are sampled right before a phase, and the wall clock is read right after it, before anything is
// printed. A phase that fails ends the run with exit code 1, while bad arguments give 2.
struct Options {
    QString backup;
    QString passwordFile;
    QString decryptTo;
    QString decryptFileOut;
    QString fileID; // "largest": the record of the largest size
    int quietAfter = 20;
    int threads = 1;
};

// Counts all messages since the start of the process, including those that are not printed.
int messageCount = 0;
int quietAfter = 20;

void logLine(const char *message, void *)
{
    // The increment comes before the test, so with a limit of 20 the 21st message is still counted
    // but no longer printed. Printing a flood of messages would otherwise weigh on the timings.
    if (++messageCount <= quietAfter)
        std::fprintf(stderr, "veldrane: %s\n", message);
}

// Keeps the last announced total, the sum of the reported bytes and the number of reports, so that
// the result line can show total and advanced side by side.
class CountingProgress : public DecryptProgress {
public:
    void setTotal(qint64 value) override { total = value; }
    bool advance(qint64 bytes) override
    {
        advanced += bytes;
        ++calls;
        return true;
    }
    qint64 total = 0;
    qint64 advanced = 0;
    qint64 calls = 0;
};

void usage()
{
    std::fprintf(stderr, "usage: veldrane-benchdriver [--password-file F] [--threads N] [--decrypt-to OUT]\n"
                         "                            [--decrypt-file ID|largest --file-out OUT] BACKUP\n");
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Takes the next argument as the value of the current option and moves i onto it, so the
        // loop does not see it again. For "--threads 4" at i = 1, i becomes 2 here and the loop
        // goes on at 3. A value may therefore start with a dash. It fails when the option is the
        // last argument.
        auto value = [&](QString &target) {
            if (i + 1 >= argc)
                return false;
            target = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        if (std::strcmp(arg, "--password-file") == 0) {
            if (!value(options.passwordFile))
                return false;
        } else if (std::strcmp(arg, "--decrypt-to") == 0) {
            if (!value(options.decryptTo))
                return false;
        } else if (std::strcmp(arg, "--decrypt-file") == 0) {
            if (!value(options.fileID))
                return false;
        } else if (std::strcmp(arg, "--file-out") == 0) {
            if (!value(options.decryptFileOut))
                return false;
        } else if (std::strcmp(arg, "--threads") == 0) {
            QString count;
            if (!value(count))
                return false;
            bool ok = false;
            // toInt() refuses trailing characters, so "4x" fails through ok, while "0" converts
            // and is refused by the range test.
            options.threads = count.toInt(&ok);
            if (!ok || options.threads < 1)
                return false;
        } else if (arg[0] == '-') {
            // Unknown options end here, which also means that a backup path cannot start with a
            // dash; "./-name" works.
            return false;
        } else if (options.backup.isEmpty()) {
            options.backup = QString::fromLocal8Bit(arg);
        } else {
            return false;
        }
    }
    // The file ID and its output path must be given together or not at all: comparing the two
    // isEmpty() results is true in just these two cases.
    return !options.backup.isEmpty() && options.fileID.isEmpty() == options.decryptFileOut.isEmpty();
}

// Uses the first line only and strips its line ending, so "abc\r\n" gives "abc"; spaces are kept
// as part of the password. An empty file gives an empty password and still counts as success.
bool readPassword(const QString &path, QString &password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    password = QString::fromUtf8(line);
    return true;
}

double seconds(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Processor time of the process so far, user and system, for the split of each phase.
struct CpuTimes {
    double user = 0;
    double system = 0;
};

// Stays at zero on Windows or when getrusage() fails, so the differences then print as 0.000.
// RUSAGE_SELF adds up all threads of the process: four threads busy for one second give about 4
// seconds of user time, more than the wall clock shows.
CpuTimes cpuTimes()
{
    CpuTimes t;
#ifndef _WIN32
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        t.user =
            static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
        t.system =
            static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    }
#endif
    return t;
}

// " user=U system=S": the processor time spent since start.
QByteArray cpuSince(const CpuTimes &start)
{
    // The leading space lets callers append the text straight after another value with %s. With
    // 1.25 s of user time at the start and 3.75 s now, the first part reads " user=2.500".
    const CpuTimes now = cpuTimes();
    return QByteArray(" user=") + QByteArray::number(now.user - start.user, 'f', 3) +
           " system=" + QByteArray::number(now.system - start.system, 'f', 3);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }
    quietAfter = options.quietAfter;
    // Declared before the backup, which is given this pointer, so that it is destroyed after the
    // backup: locals go in reverse order.
    std::unique_ptr<Logger, void (*)(Logger *)> logger(Veldrane::createLogger(logLine, nullptr),
                                                       Veldrane::releaseLogger);

    QElapsedTimer timer;
    CpuTimes cpu = cpuTimes();
    timer.start();
    // The count from the start, so that a plain "Manifest.db" is read on the workers too.
    std::unique_ptr<MobileBackup> backup(MobileBackup::loadFromPath(options.backup, logger.get(), options.threads));
    const double loadSeconds = seconds(timer);
    if (!backup) {
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    // The byte arrays behind the constData() pointers are temporaries that live until the end of
    // this full statement, which is long enough for printf.
    std::printf("phase=load seconds=%.6f records=%d%s format=\"%s\"\n", loadSeconds, backup->fileCount(),
                cpuSince(cpu).constData(), backup->formatName().toUtf8().constData());

    if (!options.passwordFile.isEmpty()) {
        QString password;
        if (!readPassword(options.passwordFile, password)) {
            std::fprintf(stderr, "cannot read the password file\n");
            return 1;
        }
        // Sampled again after the password file was read, so that reading it does not count as
        // unlock time.
        cpu = cpuTimes();
        timer.restart();
        const bool unlocked = backup->unlock(password);
        const double unlockSeconds = seconds(timer);
        std::printf("phase=unlock seconds=%.6f ok=%d records=%d%s\n", unlockSeconds, unlocked ? 1 : 0,
                    backup->fileCount(), cpuSince(cpu).constData());
        // The sum leaves out what happened between the two phases: 0.4 s of load and 1.2 s of
        // unlock print as 1.6 s.
        std::printf("phase=load+unlock seconds=%.6f records=%d\n", loadSeconds + unlockSeconds,
                    backup->fileCount());
        // Tested after printing, so that a refused password still leaves its line with ok=0.
        if (!unlocked)
            return 1;
    }

    if (!options.decryptTo.isEmpty()) {
        CountingProgress progress;
        cpu = cpuTimes();
        timer.restart();
        const bool ok = backup->decryptTo(options.decryptTo, &progress);
        const double decryptSeconds = seconds(timer);
        // The files field is the number of advance() calls, and messages is the count since
        // program start, so it includes those from load and unlock.
        std::printf("phase=decryptTo seconds=%.6f ok=%d total=%lld advanced=%lld files=%lld messages=%d%s\n",
                    decryptSeconds, ok ? 1 : 0, static_cast<long long>(progress.total),
                    static_cast<long long>(progress.advanced), static_cast<long long>(progress.calls),
                    messageCount, cpuSince(cpu).constData());
        if (!ok)
            return 1;
    }

    if (!options.fileID.isEmpty()) {
        QString id = options.fileID;
        // Starting below zero lets a record of size 0 be chosen too. The strict comparison in the
        // loop keeps the first of several records of equal size.
        qint64 size = -1;
        if (id == QLatin1String("largest")) {
            for (int i = 0; i < backup->fileCount(); ++i) {
                const MBFile *record = backup->fileAt(i);
                if (record && record->size > size) {
                    size = record->size;
                    id = record->fileID;
                }
            }
        }
        QString written;
        cpu = cpuTimes();
        timer.restart();
        const bool ok = backup->decryptFile(id, options.decryptFileOut, written);
        const double fileSeconds = seconds(timer);
        // Taken before the size lookup and the stored path lookup below, which are not part of the
        // phase.
        const QByteArray fileCpu = cpuSince(cpu);
        // The size comes from the path that decryptFile() put into written; -1 marks a failed
        // decryption, as 0 is a valid size.
        const qint64 bytes = ok ? QFileInfo(written).size() : -1;
        std::printf("phase=decryptFile seconds=%.6f ok=%d bytes=%lld%s fileID=%s stored=%s\n", fileSeconds,
                    ok ? 1 : 0, static_cast<long long>(bytes), fileCpu.constData(), id.toUtf8().constData(),
                    backup->storedFilePath(id).toUtf8().constData());
        if (!ok)
            return 1;
    }
    return 0;
}
