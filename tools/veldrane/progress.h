// SPDX-License-Identifier: Apache-2.0
// Progress of a run on standard error: on a terminal one line redrawn in place (percent, bytes,
// files, rate, time left), otherwise a plain line every few seconds, nothing when quiet. advance
// returns false once Ctrl-C was pressed, which makes the library stop after the current file.
#ifndef VELDRANE_TOOL_PROGRESS_H
#define VELDRANE_TOOL_PROGRESS_H

#include <veldrane.h>

#include <QElapsedTimer>

#include <functional>

namespace cli {

class ConsoleProgress : public DecryptProgress {
public:
    // files: how many advance calls a whole run makes, for the "files done" count.
    ConsoleProgress(int files, bool quiet);
    ~ConsoleProgress() override;

    void setTotal(qint64 total) override;
    bool advance(qint64 bytes) override;

    // Called after each advance with the number of calls so far (1 for the first).
    void onAdvance(std::function<void(int)> hook) { afterAdvance = std::move(hook); }
    // Ends the redrawn line before other lines are written.
    void finish();
    // Writes a line on standard error without tearing the redrawn progress line.
    void message(const QString &line);

    int calls() const { return advanced; }
    qint64 seconds() const { return clock.isValid() ? clock.elapsed() / 1000 : 0; }
    double elapsedSeconds() const { return clock.isValid() ? clock.elapsed() / 1000.0 : 0.0; }

private:
    void draw(bool force);
    QString statusText() const;

    enum class Mode { Terminal, Plain, Silent } mode;
    int files;
    qint64 total = 0;
    qint64 done = 0;
    int advanced = 0;
    bool lineOpen = false;
    bool finished = false;
    QElapsedTimer clock;
    qint64 lastDraw = -1;
    std::function<void(int)> afterAdvance;
};

} // namespace cli

#endif
