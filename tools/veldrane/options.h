// SPDX-License-Identifier: Apache-2.0
// The parsed command line of one run of the host: the command, its positional arguments and the
// options that every command understands.
#ifndef VELDRANE_TOOL_OPTIONS_H
#define VELDRANE_TOOL_OPTIONS_H

#include "recordfilter.h"

#include <QString>
#include <QStringList>

namespace cli {

struct Options {
    QString command;
    QStringList positional;
    QString passwordFile; // empty: not given
    QString keyFile;      // empty: not given
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    bool keepManifest = false; // decrypt: the library's exact output instead of a plain backup
    // --overwrite of decrypt, extract and export: replace files already in the output.
    bool overwrite = false;
    bool all = false; // list: folders and links too
    bool resume = false; // export, extract: files already in place count as done
    QString hashesFile;  // export, extract, decrypt: --hashes FILE; empty: not given
    // decrypt, export, extract: worker threads of the library's load, unlock and decryption; 0
    // until set (every core; the other commands load and unlock on every core too).
    int threads = 0;
    // --domain, --path and --only of list, export and extract, as given and as a filter.
    QStringList domains;
    QStringList paths;
    QStringList only;
    vhost::RecordFilter filter;
    bool hasFilter() const { return !filter.isEmpty(); }
    // extract by --domain, --path or --only: stored names instead of OUT/<domain>/<path>.
    bool storedName = false;
};

} // namespace cli

#endif
