// SPDX-License-Identifier: Apache-2.0
// The small things of the command line, one line of a table each: short options, suggestions,
// the style of messages, the terminal prompt, progress and summaries, output checks before the
// unlock, failed writes of the list, and the exit codes each command's help names.
#include "cli_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace clitest;

namespace {

// Runs veldrane with standard input on a new terminal; each line of lines is typed once the
// program has asked for the password that many times (the prompt flushes earlier input).
Result runOnTerminal(const QStringList &args, const QStringList &lines)
{
    Result result;
    // The test keeps the master side, to type on and to read the echo from; the program opens the
    // slave side by its name as standard input. Its standard output and error remain pipes of
    // QProcess.
    int master = -1;
    int slave = -1;
    char name[256] = {0};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        // ADD_FAILURE with a return, because the ASSERT macros work only in functions that return
        // void.
        ADD_FAILURE() << "no terminal for the test";
        return result;
    }
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardInputFile(QString::fromLocal8Bit(name));
    process.start(QStringLiteral(VELDRANE_CLI), args);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "veldrane did not start";
        ::close(master);
        ::close(slave);
        return result;
    }
    // Lines typed so far. It never runs ahead of the prompts seen, so each answer belongs to its
    // own prompt.
    int typed = 0;
    QByteArray err;
    while (process.state() != QProcess::NotRunning) {
        // This waits on standard output, the default read channel of QProcess, while the prompts
        // come on standard error. The 200 ms limit brings the loop round to read them even if
        // standard output stays silent.
        process.waitForReadyRead(200);
        err += process.readAllStandardError();
        // Counted over everything received so far, so a prompt that arrives in two pieces is
        // counted once it is complete. With four lines and three prompts the fourth line is never
        // typed.
        const int prompts = err.count("Password for ");
        while (typed < prompts && typed < lines.size()) {
            const QByteArray line = lines.at(typed++).toUtf8() + "\n";
            if (::write(master, line.constData(), static_cast<size_t>(line.size())) != line.size())
                ADD_FAILURE() << "could not type";
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    process.waitForFinished(60000);
    // Collects what was written between the last read in the loop and the exit, such as a final
    // error message.
    err += process.readAllStandardError();
    result.out = process.readAllStandardOutput();
    result.err = err;
    // A crash becomes -1, which none of the expected codes equals.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // What the terminal shows: nothing that was typed may be echoed.
    ::close(slave);
    char buffer[4096];
    ssize_t n;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // Non-blocking, so the loop ends when nothing is left instead of waiting for more. The text is
    // added to out under a mark, which lets callers look for an echoed password in out alone.
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
        result.out += QByteArray("\n[terminal] ") + QByteArray(buffer, static_cast<int>(n));
    ::close(master);
    return result;
}

// One run of the program with the backup's password. Both texts are looked for in output and error
// joined together, so a case does not tell which of the two streams carried them.
struct Case {
    const char *name;
    QStringList args;
    int exitCode;
    const char *says;    // in standard error or output; null: nothing to look for
    const char *notSays; // in neither; null: nothing
};

// Runs the table first, then the checks that need their own set-up: another standard output,
// parsed JSON or a terminal.
TEST(SmallThings, EachOneLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const WrittenBackup backup = writeBackup(Layout::ManifestDb, dir.filePath(QStringLiteral("backup")), true);
    const WrittenBackup mbdb = writeBackup(Layout::Mbdb, dir.filePath(QStringLiteral("mbdb")), true);
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // Read and search permission without write: the folder can be entered, but nothing can be
    // created in it.
    ASSERT_TRUE(QFile(locked).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool root = ::geteuid() == 0; // permissions do not stop root
    // An ordinary file where a parent folder would have to be. This stops root as well, so its
    // case needs no separate expectation for root.
    const QString plainFile = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString X = QStringLiteral("export");

    // Cases that may write an output use a folder of their own, o2, o3 and so on, so none meets
    // the files of another. In the refusal cases "unlocking" as notSays is what proves the order:
    // the exit code alone would also fit a refusal after the unlock. As root the locked folder can
    // be written to, so that case then expects success and looks for no text.
    const Case cases[] = {
        {"-V is --version", {QStringLiteral("-V")}, 0, "veldrane 0.", nullptr},
        {"a typo gets a suggestion", {QStringLiteral("lsit"), backup.folder}, 1,
         "unknown command lsit; did you mean list?", nullptr},
        {"no suggestion for something else", {QStringLiteral("frobnicate"), backup.folder}, 1,
         "unknown command frobnicate", "did you mean"},
        {"Qt's parser in the program's style", {X, QStringLiteral("--bogus"), backup.folder, dir.filePath(QStringLiteral("o1"))}, 1,
         "veldrane: unknown option 'bogus'\n", "Unknown option"},
        {"the summary says what skipped means",
         {X, backup.folder, dir.filePath(QStringLiteral("o2"))}, 0,
         "skipped (folders, links, empty records)", nullptr},
        {"off a terminal the progress prints its last line", {X, backup.folder, dir.filePath(QStringLiteral("o3"))}, 0,
         "progress: 100%", nullptr},
        {"extract's summary has the form of the others",
         {QStringLiteral("extract"), backup.folder, dir.filePath(QStringLiteral("o4")), backup.files.at(0).fileID}, 0,
         "extracted into ", nullptr},
        {"an output folder that cannot be created is refused before the unlock",
         {X, backup.folder, QDir(locked).filePath(QStringLiteral("out"))}, root ? 0 : 1,
         root ? nullptr : "cannot be created", root ? nullptr : "unlocking"},
        {"an output folder below a file is refused before the unlock",
         {X, backup.folder, QDir(plainFile).filePath(QStringLiteral("out"))}, 1, "is not a folder", "unlocking"},
        {"help of list names only its exit codes", {QStringLiteral("help"), QStringLiteral("list")}, 0,
         "the output could not be written", "interrupted (Ctrl-C)"},
        {"help of backups has no password codes", {QStringLiteral("help"), QStringLiteral("backups")}, 0,
         "not a backup", "wrong password"},
        {"the unlock says its rounds, not \"a while\"", {X, backup.folder, dir.filePath(QStringLiteral("o7"))}, 0,
         " rounds of the password's key derivation", "this takes a while"},
        {"help of export names Ctrl-C", {QStringLiteral("help"), X}, 0, "130", "closed pipe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = runWith(backup.password, c.args);
        // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.constData();
        const QByteArray both = result.out + result.err;
        if (c.says) {
            EXPECT_TRUE(both.contains(c.says)) << both.constData();
        }
        if (c.notSays) {
            EXPECT_FALSE(both.contains(c.notSays)) << both.constData();
        }
    }

    // list into a full disk is a failure.
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        // /dev/full opens normally and fails every write with "no space left", so the error first
        // appears while the list is being written.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(VELDRANE_CLI), {QStringLiteral("list"), mbdb.folder});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 4) << process.readAllStandardError().constData();
    }
    // mode as octal text in the JSON.
    {
        const Result result = run({QStringLiteral("list"), QStringLiteral("--json"), mbdb.folder});
        ASSERT_EQ(result.exitCode, 0);
        const QJsonObject first = QJsonDocument::fromJson(result.out).array().first().toObject();
        // Six octal digits, padded with zeros: mode 33188 must read 100644 and 16877 must read
        // 040755. An empty list fails too, since a missing modeOctal gives "" against "000000".
        EXPECT_EQ(first.value(QStringLiteral("modeOctal")).toString(),
                  QStringLiteral("%1").arg(first.value(QStringLiteral("mode")).toInt(), 6, 8, QLatin1Char('0')));
    }
    // The prompt: a wrong password is asked again, three times in all; "-" on a terminal reads
    // without echo.
    {
        const QStringList decrypt{QStringLiteral("decrypt"), backup.folder, dir.filePath(QStringLiteral("o5"))};
        // Two wrong answers bring two "try again" messages, and the third answer still unlocks.
        Result result = runOnTerminal(decrypt, {QStringLiteral("wrong one"), QStringLiteral("wrong two"), backup.password});
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        EXPECT_EQ(result.err.count("wrong password; try again"), 2) << result.err.constData();
        EXPECT_FALSE(result.out.contains(backup.password.toUtf8())) << "echoed";

        // The fourth answer is there to be left over. If the program asked once more it would be
        // typed, and the count of prompts would be 4 instead of 3.
        result = runOnTerminal(decrypt, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        EXPECT_EQ(result.exitCode, 3) << result.err.constData();
        EXPECT_EQ(result.err.count("Password for "), 3) << result.err.constData();

        // The password is typed only after "Password for " has appeared, so success here also
        // shows that --quiet does not suppress the prompt.
        result = runOnTerminal({QStringLiteral("--password-file"), QStringLiteral("-"), QStringLiteral("decrypt"),
                                QStringLiteral("--quiet"), backup.folder, dir.filePath(QStringLiteral("o6"))},
                               {backup.password});
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        EXPECT_FALSE(result.out.contains(backup.password.toUtf8())) << "echoed: " << result.out.constData();
    }
}

} // namespace
