// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUuid>

#include <chrono>

/**
 * The application's one log sink. Each message becomes one line
 *
 *   [2026-12-10T12:55:52.123Z] [Store] message
 *
 * printed to standard output and appended to the log of the bundle it
 * concerns (<bundle>/Logs/duvuzodovevav.log) or, without a bundle, to
 * app.log in the application's Logs folder. Control characters in the
 * message (a folder name may hold a line feed) are written as escapes, so
 * one message is always one line; a line longer than 1 MiB is cut, and
 * ends with "…". Logging never fails towards its caller: a line that cannot
 * be written is reported on standard output and dropped. Any thread may log.
 * Standard output is printed through ConsoleEcho, which never waits: a
 * terminal paused with Ctrl+S or a pipe nobody reads holds up no thread, and
 * the lines it could not take are counted on it once it takes lines again.
 * The lines reach their files through LogLineWriter, in the order they were
 * logged. A line in the pipe to the writer process survives a kill of the
 * application; while that pipe is full, lines wait in memory (2 MiB at most)
 * and a kill loses them. No thread
 * waits for the log beyond a small bound: the GUI thread not at all (a line
 * it logs while the disk has fallen far behind is dropped and counted), any
 * other thread until its line is written, at most waitLimit() (2 s), after
 * which a line that found no room is dropped and counted too. The bundle's
 * log and its folders are reached as LogFileAppender says. An application
 * log that cannot be written at all is also told to the window
 * (UnwritableLogNotice), once for each Logs folder.
 */
struct VMBundle;

class LoggingService
{
public:
    /// `bundleURL` is the bundle folder's path for a message about one VM, empty otherwise.
    void log(const QString &message, const QString &category, const QString &bundleURL = {}) const noexcept;
    /// A message about the VM `bundle`: it goes to that VM's log only while its folder holds that VM.
    void log(const QString &message, const QString &category, const VMBundle &bundle) const noexcept;

    /// The line as it is printed and written, line feed included.
    static QString formatLine(const QString &message, const QString &category);

    /**
     * Waits until every line logged so far, from any thread, is in its file, at most waitLimit(), and not at all
     * once a wait has run out and the log has written nothing since; meanwhile, and as long, standard output and
     * error take what they are still to print (ConsoleEcho::waitLimit, with its own running out). Answers whether
     * every line is in its file and printed.
     */
    static bool flush();
    /// The same, waiting at most `limit` whatever waits ran out before.
    static bool flush(std::chrono::milliseconds limit);

    static std::chrono::milliseconds waitLimit();
    /// The tests shorten the limit.
    static void setWaitLimit(std::chrono::milliseconds limit);

private:
    static void logAbout(const QString &message, const QString &category, const QString &bundleURL, const QUuid &vm) noexcept;
};
