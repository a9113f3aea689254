// SPDX-License-Identifier: Apache-2.0
// Command definitions and help. Each command has its own parser, so that "veldrane help COMMAND"
// and "veldrane COMMAND --help" show exactly the options that the command accepts.
#include "usage.h"

#include "choice.h"
#include "console.h"
#include "selections.h"

#include <veldrane.h>

#include <QCommandLineParser>

#include <cstdio>

namespace cli {

namespace {

// One row drives a command's parser, its help and the check of its argument count, so these cannot
// drift apart. A command's special options are not in the row: they are chosen by name in
// addOptions and read by name in parseCommandLine.
struct Command {
    const char *name;
    // Placeholders with exactly one space between them: addOptions splits here and picks each
    // explanation by the whole word. The text is also shown unchanged in the usage line and in the
    // error about a wrong argument count.
    const char *arguments;
    const char *summary;
    const char *description;
    // Counts the words after the command, options and their values left out. Rules that depend on
    // options, such as extract's identifiers, are checked separately in parseCommandLine.
    int minPositional;
    int maxPositional; // -1: any number
};

// The order here is the order in the general help. A new command also needs its name in the code
// lists of exitText, and in the name tests of addOptions and parseCommandLine where it takes
// special options. "help" has no row, as parseCommandLine answers it before looking a command up.
const Command kCommands[] = {
    {"backups", "[FOLDER]", "the backups in FOLDER or in the desktop software's folders",
     "Lists the backups in FOLDER, or else in the folders where the desktop software keeps them\n"
     "(macOS: ~/Library/Application Support/MobileSync/Backup; Windows: %APPDATA%\\Apple\n"
     "Computer\\MobileSync\\Backup and %USERPROFILE%\\Apple\\MobileSync\\Backup). Each row gives the\n"
     "identifier, device name, system version, last backup date, whether it is encrypted, the layout\n"
     "and the size on disk. Needs no password.",
     0, 1},
    {"info", "BACKUP", "the layout, the device and the number of file records",
     "Shows the backup's layout, the device it came from (name, model, system version, serial number,\n"
     "identifier), the date of the last backup in UTC, whether it is encrypted and how many file\n"
     "records it holds. Needs no password: where the file list itself is encrypted the count is shown\n"
     "as unknown, unless a password or --key-file is given.",
     1, 1},
    {"list", "BACKUP", "one line per file record: fileID, domain, relative path, size, mode, time",
     "Lists the file records, one per line, separated by tabs: fileID, domain, relative path, size in\n"
     "bytes, mode in octal, the modification time in UTC (ISO 8601, \"-\" when none is recorded)\n"
     "and the kind (file, folder or link). Files only, unless --all also lists folders and links.\n"
     "Asks for the password only where the file list itself is encrypted. --domain, --path and\n"
     "--only choose the records shown. With --json, a JSON array of objects with the keys fileID,\n"
     "domain, relativePath, target, size, mode, modeOctal (the mode as octal text), kind,\n"
     "protectionClass, birth, lastModified and lastStatusChange (the numbers as the layout stores\n"
     "them) and birthUtc, lastModifiedUtc and lastStatusChangeUtc (the same times as ISO 8601 UTC\n"
     "text, \"\" when none is recorded).",
     1, 1},
    {"decrypt", "BACKUP OUT", "a decrypted copy of the whole backup, in its own layout",
     "Writes a decrypted copy of the whole backup into OUT (created when missing), in the backup's own\n"
     "layout, with progress on standard error. The copy is a plain backup: its file list loses its\n"
     "per-file keys and Manifest.plist (and each .mdinfo) its key material and says \"unencrypted\", so\n"
     "that info, list, export and other tools open it without a password. With --keep-manifest the\n"
     "output is exactly what the library's decryption writes, whose property lists and file list still\n"
     "describe an encrypted backup. An unencrypted backup needs no decryption: nothing is written.\n"
     "The file list is read and the files are decrypted on one thread per core (--threads N to\n"
     "choose); the output, the messages and their order are the same with any number of threads.",
     2, 2},
    {"extract", "BACKUP OUT [ID...]", "single stored files, by fileID or by --domain, --path, --only",
     "Writes the plain copy of single stored files into OUT, chosen by fileID (any letter case) or by\n"
     "--domain, --path and --only. By fileID a file keeps its stored name. Chosen by name, each file\n"
     "goes to OUT/<domain>/<relative path> with its modification time, as export writes it (with\n"
     "--stored-name under its stored name instead). A name as list prints it selects that record,\n"
     "also when it holds \"*\", \"?\" or \"[\", and a name stored twice (composed and decomposed) gives\n"
     "both records; a leading \"/\" of --path is ignored; a --path that names a folder takes\n"
     "everything below it. An empty file is written empty. Works for unencrypted backups too. Prints\n"
     "the path of each written file. Files chosen by name are decrypted on one thread per core\n"
     "(--threads N to choose), with the same output and messages on any number.",
     2, -1},
    {"export", "BACKUP OUT", "every file under its real name, OUT/<domain>/<relative path>",
     "Writes every file of the backup under its real name, OUT/<domain>/<relative path>, with its\n"
     "modification time, for encrypted and unencrypted backups. Folders and links are skipped; names\n"
     "that are absolute, hold \"..\" or would leave OUT are refused; existing files are never replaced.\n"
     "--domain, --path and --only choose the files written. The files are decrypted on one thread per\n"
     "core (--threads N to choose); the output, the messages and their order are the same with any\n"
     "number of threads.",
     2, 2},
    {"key", "BACKUP FILE", "saves the keys the password derives, for --key-file",
     "Unlocks the backup once and writes the keys that its password derives into FILE, which later\n"
     "runs take with --key-file FILE instead of the password, without the slow password rounds.\n"
     "FILE is created owner-only (mode 0600), is never replaced and may not lie in the backup\n"
     "folder. It is as secret as the password: whoever has it can read the backup. A key file\n"
     "opens only the backup it was written for, and no longer once the backup's password changed.",
     2, 2},
};

// Shared by the general help and the help of each command. It ends with a line break, so callers
// add one more to get an empty line after it.
const char *const kPasswordText =
    "Password: an encrypted backup is opened with --password-file FILE (its first line; \"-\" reads\n"
    "standard input) or else the environment variable VELDRANE_PASSWORD, or else it is asked for\n"
    "without echo when standard input is a terminal. It is never taken from the command line.\n"
    "--key-file FILE (written by 'veldrane key') takes the place of the password.\n";

// Added to a command's help just where takesFilter is true. The part about names that match
// themselves and the part about repeats describe what options.filter is given in parseCommandLine:
// one entry for each repeat.
const char *const kFilterText =
    "Choosing records: --domain GLOB and --path GLOB match a record's domain and relative path; in a\n"
    "GLOB, * and ? do not cross \"/\", ** does, [abc] is one of a set; case-sensitive. A name as\n"
    "`list` prints it always matches itself. --only NAME takes a named selection (see 'veldrane help\n"
    "selections'). Each option may be repeated: repeats are alternatives, and --domain, --path and\n"
    "--only must all match.\n";

// The summary for the general help. A single command's help takes its codes from exitText, so a
// change of meaning has to be made in both places.
const char *const kExitText = "Exit codes:\n"
                              "  0    everything was written (or there was nothing to do)\n"
                              "  1    usage error, including an encrypted backup without a password\n"
                              "  2    not a backup, damaged or not readable\n"
                              "  3    wrong password\n"
                              "  4    finished, but some files could not be written\n"
                              "  130  interrupted (Ctrl-C) after the current file\n";

// Qt's parser writes "Unknown option 'x'."; the program's messages are lower case without a full stop.
QString messageStyle(QString text)
{
    // Trimmed first, since a line break at the end would hide the full stop from the loop below.
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // Guards the access to the first character: a text of nothing but spaces or full stops is
    // empty by now.
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

// The number of single-letter insertions, removals and replacements that turn a into b, computed
// with one row of the usual table instead of the whole of it. Two swapped letters count as two:
// "lits" is 2 away from "list".
int editDistance(const QString &a, const QString &b)
{
    QVector<int> row(b.size() + 1);
    // The row for an empty a: reaching the first j letters of b takes j insertions.
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value one column to the left, which the single row has already
        // overwritten when it is needed.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            // The cheapest of removing a letter, inserting one, or keeping or replacing one. For
            // "ls" and "list" the row starts as 0 1 2 3 4, becomes 1 0 1 2 3 after "l" and 2 1 1 1
            // 2 after "s", so the distance is 2.
            row[j] = qMin(qMin(row[j] + 1, row[j - 1] + 1), diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1));
            diagonal = above;
        }
    }
    // The last cell compares the whole of both words; with an empty a it is still the length of b.
    return row[b.size()];
}

const Command *findCommand(const QString &name);

// The command nearest to a mistyped word (at most two letters off), or an empty string.
QString closestCommand(const QString &word)
{
    // A word with a leading dash gets here when the search for the command stopped at "--"; no
    // command name would be a sensible guess for it.
    if (word.isEmpty() || word.startsWith(QLatin1Char('-')))
        return QString();
    QString best;
    // One more than the largest distance accepted, so the strict comparison below lets 0, 1 and 2
    // through. On a tie the earlier name stays.
    int bestDistance = 3;
    // Added by hand because it is not in the table, so that "hepl" also gets a suggestion.
    QStringList names{QStringLiteral("help")};
    for (const Command &command : kCommands)
        names.append(QString::fromUtf8(command.name));
    for (const QString &name : names) {
        // Lower-cased for the comparison, while findCommand is exact: "LIST" is refused as a
        // command but has distance 0 here and gets "list" suggested.
        const int distance = editDistance(word.toLower(), name);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

// The exit codes a command can give, with their meaning for it.
QString exitText(const QString &command)
{
    // A code may have several rows with different meanings, provided that no command is named in
    // two rows of the same code; otherwise its help would list that code twice.
    struct Code {
        int code;
        const char *meaning;
        const char *commands; // the commands that can give it; null: every command
    };
    // Codes 0 and 4 are split because their meaning depends on the command: for list, 4 is a
    // failed write of its output, for decrypt it is files that could not be written.
    static const Code kCodes[] = {
        {0, "everything was written (or there was nothing to do)", "decrypt extract export key"},
        {0, "done", "backups info list"},
        {1, "usage error, including an encrypted backup without a password, an output that cannot be "
            "made, or a file that is never replaced",
         nullptr},
        {2, "not a backup, damaged or not readable", nullptr},
        {3, "wrong password, or a key file that does not open the backup", "info list decrypt extract export key"},
        {4, "finished, but some files could not be written", "decrypt extract export key"},
        {4, "the output could not be written (a full disk, a closed pipe)", "list"},
        {130, "interrupted (Ctrl-C) after the current file", "decrypt extract export"},
    };
    QString text = QStringLiteral("Exit codes:\n");
    for (const Code &code : kCodes) {
        // Split into words and compared whole, so that a command whose name is part of another
        // one's would not match by accident.
        if (code.commands &&
            !QString::fromLatin1(code.commands).split(QLatin1Char(' ')).contains(command))
            continue;
        // The negative width pads on the right to four characters, which keeps the meanings in one
        // column for "0" as for "130".
        text += QStringLiteral("  %1 %2\n").arg(code.code, -4).arg(QString::fromUtf8(code.meaning));
    }
    return text;
}

// Exact and case-sensitive. The result points into the constant table, so it stays valid for the
// whole run and is not to be freed. Null stands for an unknown name, which includes an empty one
// and "help".
const Command *findCommand(const QString &name)
{
    for (const Command &command : kCommands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

// Asked when the options are defined, when the help is written and when the values are read.
// Keeping one answer for the three matters, because Qt's parser warns when it is asked for an
// option that was not defined.
bool takesFilter(const QString &command)
{
    return command == QLatin1String("list") || command == QLatin1String("export") ||
           command == QLatin1String("extract");
}

// The options that take a value, so that the command word can be found after them.
bool takesValue(const QString &option)
{
    static const char *const kValued[] = {"--password-file", "--key-file", "--domain", "--path", "--only", "--hashes"};
    for (const char *valued : kValued) {
        // Compared whole, so "--path=GLOB", which carries its value in the same word, does not
        // match and the search steps over that one word.
        if (option == QLatin1String(valued))
            return true;
    }
    return false;
}

// Used for both the help and the real parse, so the help cannot show an option that the parse
// refuses. An option is defined just for the commands that take it; anywhere else the parser
// itself reports it as unknown. Each name test here has its counterpart in parseCommandLine, and
// the two have to be changed together.
void addOptions(QCommandLineParser &parser, const Command &command)
{
    parser.setApplicationDescription(QString::fromUtf8(command.description));
    // Defined as an ordinary option, so that parseCommandLine decides what it prints and which
    // exit code follows, instead of Qt's own help ending the program.
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This text.")});
    // The third text names the value, and its presence is what makes the parser expect one;
    // options without it are plain switches.
    parser.addOption(
        {QStringLiteral("password-file"),
         QStringLiteral("Read the password from the first line of FILE (\"-\": standard input)."),
         QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("key-file"),
                      QStringLiteral("Unlock with the key file FILE of 'veldrane key' instead of a password."),
                      QStringLiteral("FILE")});
    parser.addOption(
        {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("No progress and no summary.")});
    parser.addOption({{QStringLiteral("v"), QStringLiteral("verbose")},
                      QStringLiteral("Also show the library's own messages.")});
    const QString name = QString::fromUtf8(command.name);
    // The parser knows --json for three commands, but list has its own wording, as its output
    // without the option is one line per record. A name meets one of the two tests at most, so the
    // option is not added twice.
    if (name == QLatin1String("list")) {
        parser.addOption({QStringLiteral("json"), QStringLiteral("Write a JSON array instead of lines.")});
        parser.addOption({QStringLiteral("all"), QStringLiteral("Also list folders and links.")});
    }
    if (name == QLatin1String("info") || name == QLatin1String("backups"))
        parser.addOption({QStringLiteral("json"), QStringLiteral("Write JSON instead of lines.")});
    // Of the two options, parseCommandLine reads --keep-manifest; giving --as-plain-backup leaves
    // the options as they are.
    if (name == QLatin1String("decrypt")) {
        parser.addOption({QStringLiteral("keep-manifest"),
                          QStringLiteral("Keep the backup's own Manifest.plist and file list (which still say "
                                         "\"encrypted\") instead of writing a plain backup.")});
        // The plain backup is the default; the option of earlier versions is still understood.
        parser.addOption({QStringLiteral("as-plain-backup"), QStringLiteral("Write a plain backup (the default).")});
    }
    if (name == QLatin1String("decrypt") || name == QLatin1String("extract") || name == QLatin1String("export"))
        parser.addOption({QStringLiteral("threads"),
                          QStringLiteral("Read the file list and decrypt on N threads (default: one per core; 1 starts "
                                         "no worker)."),
                          QStringLiteral("N")});
    if (name == QLatin1String("decrypt") || name == QLatin1String("extract") || name == QLatin1String("export"))
        parser.addOption({QStringLiteral("overwrite"),
                          QStringLiteral("Replace files that are already in the output folder (without "
                                         "it they are left as they are and counted as failed).")});
    if (name == QLatin1String("export") || name == QLatin1String("extract") || name == QLatin1String("decrypt"))
        parser.addOption({QStringLiteral("resume"),
                          QStringLiteral("Count a file already in place with the record's size (and, for "
                                         "export, its time) as already there instead of a failure, to finish "
                                         "an interrupted run.")});
    if (name == QLatin1String("export") || name == QLatin1String("extract") || name == QLatin1String("decrypt"))
        parser.addOption({QStringLiteral("hashes"),
                          QStringLiteral("Write the SHA-256, size and path of every file written or already "
                                         "there into FILE (a new file, outside the backup)."),
                          QStringLiteral("FILE")});
    // Nothing marks an option as repeatable for Qt: the parser collects each occurrence, and
    // parseCommandLine fetches the list with values() where a single option uses value().
    if (takesFilter(name)) {
        parser.addOption({QStringLiteral("domain"),
                          QStringLiteral("Only records whose domain matches GLOB (repeatable)."),
                          QStringLiteral("GLOB")});
        parser.addOption({QStringLiteral("path"),
                          QStringLiteral("Only records whose relative path matches GLOB (repeatable)."),
                          QStringLiteral("GLOB")});
        parser.addOption({QStringLiteral("only"),
                          QStringLiteral("Only the records of the named selection (repeatable; see "
                                         "'veldrane help selections')."),
                          QStringLiteral("NAME")});
    }
    if (name == QLatin1String("extract"))
        parser.addOption({QStringLiteral("stored-name"),
                          QStringLiteral("Write files chosen by --domain, --path or --only under their stored "
                                         "names (fileID) instead of OUT/<domain>/<relative path>.")});
    // For extract, "BACKUP OUT [ID...]" gives three entries. A placeholder that is not named in
    // the chain below gets the text about file identifiers, so a new kind of argument needs its
    // own branch.
    const QStringList arguments = QString::fromUtf8(command.arguments).split(QLatin1Char(' '));
    for (const QString &argument : arguments) {
        QString text;
        if (argument == QLatin1String("[FOLDER]"))
            text = QStringLiteral("The folder that holds backups (only ever read).");
        else if (argument == QLatin1String("BACKUP"))
            text = QStringLiteral("The backup folder (only ever read).");
        else if (argument == QLatin1String("FILE"))
            text = QStringLiteral("The key file to create (never replaced).");
        else if (argument == QLatin1String("OUT"))
            text = QStringLiteral("The output folder, created when missing.");
        else
            text = QStringLiteral("File identifiers (fileID, 40 hexadecimal digits).");
        // The placeholder serves as both name and syntax, so brackets and dots appear in the help
        // as written. This describes the arguments but does not enforce their number;
        // parseCommandLine does that.
        parser.addPositionalArgument(argument, text, argument);
    }
}

// Lets Qt format the option list from the same definitions that the parse uses, then adds the
// shared texts, with an empty line between the parts.
QString commandHelp(const Command &command)
{
    QCommandLineParser parser;
    addOptions(parser, command);
    QString text = parser.helpText();
    // Qt's first line is a usage line with the program's name but without the command word, so it
    // is cut off and replaced. What is kept starts at its line break, and the one added before it
    // leaves an empty line under the new usage line.
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    text = QStringLiteral("Usage: veldrane %1 [options] %2")
               .arg(QString::fromUtf8(command.name), QString::fromUtf8(command.arguments)) +
           QLatin1Char('\n') + text.mid(lineEnd);
    if (takesFilter(QString::fromUtf8(command.name)))
        text += QLatin1Char('\n') + QString::fromUtf8(kFilterText);
    // The exit codes come last and are limited to those that this command can give.
    return text + QLatin1Char('\n') + QString::fromUtf8(kPasswordText) + QLatin1Char('\n') +
           exitText(QString::fromUtf8(command.name));
}

// Built from the table, so a new row appears here without further work; the two forms of help are
// appended by hand.
QString generalHelp()
{
    QString text = QStringLiteral("Usage: veldrane COMMAND [options] ARGUMENTS\n\n"
                                  "Opens local iOS device backups in their three layouts, unlocks encrypted "
                                  "ones with the\nbackup password and writes plain copies.\n\nCommands:\n");
    for (const Command &command : kCommands) {
        const QString call = QStringLiteral("%1 %2").arg(QString::fromUtf8(command.name),
                                                         QString::fromUtf8(command.arguments));
        // Pads the call to 22 characters but does not cut it. "info BACKUP" has 11 and gets 11
        // spaces; "extract BACKUP OUT [ID...]" has 26, so its summary starts four columns further
        // right.
        text += QStringLiteral("  %1  %2\n").arg(call, -22).arg(QString::fromUtf8(command.summary));
    }
    text += QStringLiteral("  %1  %2\n")
                .arg(QStringLiteral("help COMMAND"), -22)
                .arg(QStringLiteral("the options of one command (also: veldrane COMMAND --help)"));
    text += QStringLiteral("  %1  %2\n")
                .arg(QStringLiteral("help selections"), -22)
                .arg(QStringLiteral("the named selections of --only"));
    text += QStringLiteral("\nOptions:\n  -h, --help     this text\n  -V, --version  the version\n\n");
    return text + QString::fromUtf8(kPasswordText) + QLatin1Char('\n') + QString::fromUtf8(kExitText);
}

// Adds no line break, so the text has to bring its own.
void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

// Reports the problem and where to read more, then returns the code, so that a caller can report
// and set exitCode in one statement. An empty command, for errors before a command is known,
// points to the general help.
int usageError(const QString &line, const QString &command)
{
    error(line);
    if (command.isEmpty())
        error(QStringLiteral("see 'veldrane --help'"));
    else
        error(QStringLiteral("see 'veldrane help %1'").arg(command));
    return ExitUsage;
}

} // namespace

// True means that options is filled and the command should run; exitCode is then left alone. False
// means that the run is over and exitCode is set, which is ExitOk after help or version. After
// false, options may be partly filled and should not be used.
bool parseCommandLine(const QStringList &arguments, Options &options, int &exitCode)
{
    const QStringList args = arguments.mid(1);
    // Help that nobody asked for goes to standard error with a failing code, so a script that
    // forgot its arguments notices; help that was asked for goes to standard output with ExitOk.
    if (args.isEmpty()) {
        std::fputs(generalHelp().toUtf8().constData(), stderr);
        exitCode = ExitUsage;
        return false;
    }
    const QString first = args.first();
    // Recognized in the first place only, before any command's parser exists; what follows it is
    // ignored.
    if (first == QLatin1String("--version") || first == QLatin1String("-V")) {
        print(QStringLiteral("veldrane %1\nlibrary %2\n")
                  .arg(QLatin1String(VELDRANE_VERSION), QLatin1String(Veldrane::version())));
        exitCode = ExitOk;
        return false;
    }
    // A leading --help gives the general help even with a command after it, as in "veldrane --help
    // list"; the command's own help needs "list --help" or "help list".
    if (first == QLatin1String("--help") || first == QLatin1String("-h") ||
        (first == QLatin1String("help") && args.size() == 1)) {
        print(generalHelp());
        exitCode = ExitOk;
        return false;
    }
    // Has to come before the general help branch, where "selections" would be looked up as a
    // command and refused.
    if (first == QLatin1String("help") && args.size() == 2 && args.at(1) == QLatin1String("selections")) {
        print(vhost::selectionsHelp());
        exitCode = ExitOk;
        return false;
    }
    if (first == QLatin1String("help")) {
        // Exactly one word may follow: "help list info" is refused like "help nothing", because a
        // count other than two also leaves the pointer null.
        const Command *command = args.size() == 2 ? findCommand(args.at(1)) : nullptr;
        if (!command) {
            exitCode = usageError(
                QStringLiteral("help takes one command (backups, info, list, decrypt, extract, export or key) or "
                               "selections"),
                QString());
            return false;
        }
        print(commandHelp(*command));
        exitCode = ExitOk;
        return false;
    }
    // Options may come before the command word, as in "veldrane --password-file F info B".
    int at = 0;
    // In "--password-file F info B" the first word takes a value, so the index moves from 0 to 2
    // and stops at "info". Without takesValue, F would be taken for the command. A bare "--" ends
    // the search.
    while (at < args.size() && args.at(at).startsWith(QLatin1Char('-')) &&
           args.at(at) != QLatin1String("--")) {
        if (takesValue(args.at(at)))
            ++at;
        ++at;
    }
    // The index may be past the end: a lone "--password-file" moves it to 2 in a list of one.
    // value() then gives an empty string, which is reported as "no command given", where at()
    // would be out of range.
    const QString word = args.value(at);
    const Command *command = findCommand(word);
    if (!command) {
        // Only offered in the message; a near match is not run, since the commands differ in what
        // they write.
        const QString suggestion = closestCommand(word);
        exitCode = usageError(word.isEmpty() ? QStringLiteral("no command given")
                              : suggestion.isEmpty()
                                  ? QStringLiteral("unknown command %1").arg(word)
                                  : QStringLiteral("unknown command %1; did you mean %2?").arg(word, suggestion),
                              QString());
        return false;
    }
    QStringList rest = args;
    // Removes just the command word and keeps the options on both sides of it, so one parser sees
    // them all: "--password-file F info B" becomes "--password-file F B".
    rest.removeAt(at);

    QCommandLineParser parser;
    addOptions(parser, *command);
    // The parser skips the first element as the program's name, so one is put back in front.
    // parse() reports failure to the caller, whereas process() would print Qt's message and end
    // the program itself.
    if (!parser.parse(QStringList{QStringLiteral("veldrane")} + rest)) {
        exitCode = usageError(messageStyle(parser.errorText()), word);
        return false;
    }
    // Comes after the parse but before the checks of values and counts, so "export --help" works
    // without a folder while an unknown option beside --help is still an error.
    if (parser.isSet(QStringLiteral("help"))) {
        print(commandHelp(*command));
        exitCode = ExitOk;
        return false;
    }

    options.command = word;
    options.positional = parser.positionalArguments();
    options.passwordFile = parser.value(QStringLiteral("password-file"));
    options.keyFile = parser.value(QStringLiteral("key-file"));
    // value() is empty both for an absent option and for an empty value; isSet() tells them apart.
    // Without this test an empty name, as from an unset shell variable, would silently fall back
    // to the password.
    if (parser.isSet(QStringLiteral("key-file")) && options.keyFile.isEmpty()) {
        exitCode = usageError(QStringLiteral("--key-file needs a file name"), word);
        return false;
    }
    // Tests the values and not isSet(), so an empty --password-file beside a key file passes here
    // and is stopped by its own check further down.
    if (!options.keyFile.isEmpty() && !options.passwordFile.isEmpty()) {
        exitCode = usageError(QStringLiteral("give either --password-file or --key-file"), word);
        return false;
    }
    options.quiet = parser.isSet(QStringLiteral("quiet"));
    options.verbose = parser.isSet(QStringLiteral("verbose"));
    // Guarded by the same commands as in addOptions; for the others the field keeps its initial
    // value. The tests for the options below follow the same rule.
    if (word == QLatin1String("list") || word == QLatin1String("info") || word == QLatin1String("backups"))
        options.json = parser.isSet(QStringLiteral("json"));
    if (word == QLatin1String("list"))
        options.all = parser.isSet(QStringLiteral("all"));
    if (word == QLatin1String("export") || word == QLatin1String("extract") || word == QLatin1String("decrypt"))
        options.resume = parser.isSet(QStringLiteral("resume"));
    if (word == QLatin1String("export") || word == QLatin1String("extract") || word == QLatin1String("decrypt")) {
        options.hashesFile = parser.value(QStringLiteral("hashes"));
        // An empty name would otherwise count as "no hashes wanted" in Session, and the run would
        // finish without the list that was asked for.
        if (parser.isSet(QStringLiteral("hashes")) && options.hashesFile.isEmpty()) {
            exitCode = usageError(QStringLiteral("--hashes needs a file name"), word);
            return false;
        }
    }
    if ((word == QLatin1String("decrypt") || word == QLatin1String("extract") || word == QLatin1String("export"))
        && parser.isSet(QStringLiteral("threads"))) {
        bool ok = false;
        options.threads = parser.value(QStringLiteral("threads")).toInt(&ok);
        // ok is false for text that is not a whole number, such as "4x". 0 is refused as well,
        // since Session::threads() reads it as "one per core". Without the option the field is not
        // touched.
        if (!ok || options.threads < 1 || options.threads > 64) {
            exitCode = usageError(QStringLiteral("--threads needs a number from 1 to 64"), word);
            return false;
        }
    }
    if (word == QLatin1String("decrypt"))
        options.keepManifest = parser.isSet(QStringLiteral("keep-manifest"));
    if (word == QLatin1String("decrypt") || word == QLatin1String("extract") || word == QLatin1String("export"))
        options.overwrite = parser.isSet(QStringLiteral("overwrite"));
    // The patterns are kept as lists in options and also entered into the filter; the lists of
    // --path are needed again for extract below.
    if (takesFilter(word)) {
        options.domains = parser.values(QStringLiteral("domain"));
        options.paths = parser.values(QStringLiteral("path"));
        options.only = parser.values(QStringLiteral("only"));
        for (const QString &pattern : options.domains)
            options.filter.addDomain(pattern);
        // Relative paths never begin with "/": "/Library/SMS/sms.db" names "Library/SMS/sms.db".
        for (QString &pattern : options.paths) {
            // Works on the stored pattern itself, so the filter and the folder step of extract
            // both get the shortened form. The loop takes several slashes: "//Library" becomes
            // "Library".
            while (pattern.startsWith(QLatin1Char('/')))
                pattern.remove(0, 1);
        }
        for (const QString &pattern : options.paths)
            options.filter.addPath(pattern);
        for (const QString &name : options.only) {
            // The first unknown name ends the parse and the message lists the valid ones; ignoring
            // it could leave a selection wider than the user meant.
            if (!options.filter.addSelection(name)) {
                exitCode = usageError(QStringLiteral("unknown selection %1; the selections are: %2")
                                          .arg(name, vhost::selectionNames().join(QStringLiteral(", "))),
                                      word);
                return false;
            }
        }
    }
    if (word == QLatin1String("extract")) {
        options.storedName = parser.isSet(QStringLiteral("stored-name"));
        // A --path that names a folder takes what lies below it.
        for (QString path : options.paths) {
            // Works on a copy, so the list in options keeps its text. "Library/SMS/" becomes
            // "Library/SMS" here, which avoids a doubled slash in the pattern built next.
            while (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            if (!path.isEmpty() && isPlainName(path))
                options.filter.addPath(path + QStringLiteral("/**"));
        }
        // The first two arguments are BACKUP and OUT, so a third is a file identifier. Identifiers
        // and filters are two ways of choosing, and a mix is refused.
        if (options.hasFilter() && options.positional.size() > 2) {
            exitCode = usageError(
                QStringLiteral("give either file identifiers or --domain, --path and --only"), word);
            return false;
        }
        // The table's minimum of two fits extract with a filter; without one a third argument is
        // needed. Tested before the general count, so that the message can name both ways of
        // choosing.
        if (!options.hasFilter() && options.positional.size() < 3) {
            exitCode = usageError(
                QStringLiteral("extract needs at least one file identifier, or --domain, --path or --only"),
                word);
            return false;
        }
    }
    // Catches an empty file name, which the code after this would take for no password file at all
    // and go on to the environment or the prompt.
    if (parser.isSet(QStringLiteral("password-file")) && options.passwordFile.isEmpty()) {
        exitCode = usageError(QStringLiteral("--password-file needs a file name"), word);
        return false;
    }
    const int count = options.positional.size();
    // A negative maximum switches the upper limit off, as for extract. "key B" has 1 argument,
    // below the minimum of 2, and gets "key takes BACKUP FILE"; "export B O X" has 3, above the
    // maximum of 2.
    if (count < command->minPositional || (command->maxPositional >= 0 && count > command->maxPositional)) {
        exitCode =
            usageError(QStringLiteral("%1 takes %2").arg(word, QString::fromUtf8(command->arguments)), word);
        return false;
    }
    return true;
}

} // namespace cli
