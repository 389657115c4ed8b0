// SPDX-License-Identifier: MIT
#include "LogLineWriter.h"

#include "ConsoleEcho.h"
#include "CrashSignalFlush.h"
#include "GuiThreadDiskAllowance.h"
#include "LogFileAppender.h"
#include "LoggingService.h"
#include "UnwritableLogNotice.h"
#include "WrittenPieces.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/eventfd.h>

namespace {

constexpr std::size_t readBufferSize = 256 * 1024;
/// Notes of the log's own kept while no application log is known yet.
constexpr qsizetype notesKept = 16;

std::atomic<LogLineWriter *> instance{nullptr};
std::atomic<std::int64_t> waitLimitMilliseconds{LogLineWriter::defaultWaitLimit.count()};

/// The log's own news on standard output, without waiting for it (ConsoleEcho).
void print(const QByteArray &line) { ConsoleEcho::standardOutput().printNote(line); }

/// What the log could not take, on standard error, without waiting for it.
void printError(const QByteArray &line) { ConsoleEcho::standardError().printNote(line); }

std::int64_t monotonicMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

QString linesText(std::uint64_t count)
{
    const QString number = QLocale(QLocale::English, QLocale::UnitedStates).toString(qulonglong(count));
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(number);
}

/**
 * Writes `pieces` whole to the pipe from a crash handler: waits for room while the pipe takes bytes, and gives up
 * once it has taken none for `idleLimit` milliseconds. Async-signal-safe. Answers whether all went.
 */
bool writeOnCrash(int pipe, iovec *pieces, int count, std::int64_t idleLimit, std::uint64_t *handed = nullptr)
{
    std::int64_t lastProgress = monotonicMilliseconds();
    while (count > 0) {
        const ssize_t written = ::writev(pipe, pieces, count);
        if (written > 0) {
            lastProgress = monotonicMilliseconds();
            if (handed)
                *handed += std::uint64_t(written);
            WrittenPieces::pass(pieces, count, std::size_t(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return false;
        const std::int64_t left = idleLimit - (monotonicMilliseconds() - lastProgress);
        if (left <= 0)
            return false;
        pollfd room{pipe, POLLOUT, 0};
        ::poll(&room, 1, int(left));
    }
    return true;
}

} // namespace

LogLineWriter &LogLineWriter::shared()
{
    // Never destroyed: a line may be logged by the destructor of another static, after this one would have gone.
    static LogLineWriter *const writer = [] {
        auto *made = new LogLineWriter;
        instance.store(made);
        CrashSignalFlush::install(&LogLineWriter::flushOnCrash);
        std::atexit([] { shared().end(); });
        return made;
    }();
    return *writer;
}

std::chrono::milliseconds LogLineWriter::waitLimit() { return std::chrono::milliseconds(waitLimitMilliseconds.load()); }

void LogLineWriter::setWaitLimit(std::chrono::milliseconds limit) { waitLimitMilliseconds.store(limit.count()); }

LogLineWriter::LogLineWriter()
    : m_process(::getpid())
    , m_waiting(waitingCapacity)
    , m_readBuffer(new char[readBufferSize])
    , m_ownWriting({[this](std::uint64_t first, std::uint64_t through) { linesWritten(first, through); },
                    [this](const QByteArray &line, bool ofApplicationLog) { writeFailed(line, ofApplicationLog); }})
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        print(QByteArray("[Logging] The log has no pipe, each line is written as it is logged: ") + std::strerror(errno) + '\n');
        return;
    }
    m_pipeOut.reset(ends[0]);
    m_pipeIn.reset(ends[1]);
    // Only the application's end is non-blocking: the writer process reads the other end and waits there.
    ::fcntl(m_pipeIn.get(), F_SETFL, ::fcntl(m_pipeIn.get(), F_GETFL) | O_NONBLOCK);
    // 1 MiB is the most an unprivileged process may ask for by default; a smaller pipe still works.
    ::fcntl(m_pipeIn.get(), F_SETPIPE_SZ, pipeCapacity);
    m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Started before the first record is handed in, not by the thread once it first runs: a process that crashes or
    // is killed right after logging (its thread not yet scheduled on a busy machine) leaves its lines to a writer.
    startWriter(false);
    m_thread = std::thread([this] { run(); });
    m_thread.detach();
}

// ---- Handing records in -------------------------------------------------------------------------

void LogLineWriter::append(LogRecord record, bool mayWait)
{
    if (::getpid() != m_process || !m_pipeIn.isValid() || !m_wake.isValid())
        return writeHere(record);
    if (mayWait)
        record.flags |= LogRecord::acknowledge;
    QByteArray bytes = record.encoded();
    Lock lock(m_lock);
    if (m_applicationLog != record.applicationLog && !record.applicationLog.isEmpty()) {
        m_applicationLog = record.applicationLog;
        for (const QByteArray &line : std::exchange(m_notesWithoutLog, {})) {
            LogRecord noted;
            noted.applicationLog = m_applicationLog;
            noted.text = line;
            QByteArray encoded = noted.encoded();
            if (!accept(encoded, lineOf(noted), lock, std::nullopt))
                countDropped(noted);
        }
    }
    const Deadline until = mayWait && !hasGivenUp() ? Deadline(Clock::now() + waitLimit()) : std::nullopt;
    // The count of lines dropped before goes in ahead of this one, once the disk has caught up by half.
    if (m_dropped.countOf(record.bundle, record.applicationLog) && m_waiting.room() >= waitingCapacity / 2)
        reportDropped(record.bundle, record.applicationLog, lock, std::nullopt);
    if (!accept(bytes, lineOf(record), lock, until)) {
        countDropped(record);
        if (until)
            giveUp();
        return;
    }
    if (!until)
        return;
    const std::uint64_t mine = m_lastLine;
    if (!m_changed.wait_until(lock, *until, [this, mine] { return m_written >= mine; }))
        giveUp();
}

bool LogLineWriter::flush(std::optional<std::chrono::milliseconds> limit)
{
    if (::getpid() != m_process || !m_pipeIn.isValid() || !m_wake.isValid())
        return true;
    LogRecord marker;
    marker.flags = LogRecord::acknowledge;
    QByteArray bytes = marker.encoded();
    Lock lock(m_lock);
    const Deadline until = Clock::now() + (limit ? *limit : hasGivenUp() ? std::chrono::milliseconds(0) : waitLimit());
    reportAllDropped(lock, until);
    if (!accept(bytes, {}, lock, until)) {
        giveUp();
        return false;
    }
    const std::uint64_t last = m_lastLine;
    if (!m_changed.wait_until(lock, *until, [this, last] { return m_written >= last; })) {
        giveUp();
        return false;
    }
    return true;
}

bool LogLineWriter::accept(QByteArray &bytes, WaitingRecord what, Lock &lock, Deadline until, const std::function<void()> &whenTaken)
{
    const std::uint64_t lines = what.lines;
    const std::size_t count = std::size_t(bytes.size());
    for (;;) {
        const std::uint64_t sequence = lines > 0 ? m_lastLine + 1 : m_lastLine;
        LogRecord::setSequence(bytes, sequence);
        const bool wasEmpty = m_waiting.isEmpty();
        bool taken = false;
        bool whole = false;
        // In one go: a crash handler that took the pipe between the part sent and the rest put in the ring would
        // write its own records into the middle of this one.
        whileThePipeIsOurs([&] {
            const std::size_t sent = wasEmpty ? sendNow(bytes.constData(), count) : 0;
            whole = sent == count;
            // A record fits in the ring whole (LogRecord::maximumSize), so its rest fits in an empty one.
            if (!whole && !m_waiting.add(bytes.constData() + sent, count - sent))
                return;
            if (!whole) {
                what.end = m_waiting.addedSoFar();
                m_waitingRecords.push_back(what);
            }
            if (whenTaken)
                whenTaken();
            taken = true;
        });
        if (taken) {
            m_lastLine = sequence;
            if (!whole && wasEmpty)
                wake();
            if (whole && !what.echo.isEmpty())
                print(what.echo);
            return true;
        }
        if (!until || m_changed.wait_until(lock, *until) == std::cv_status::timeout)
            return false;
    }
}

template <typename Change>
bool LogLineWriter::whileThePipeIsOurs(Change &&change)
{
    int free = 0;
    if (!m_sending.compare_exchange_strong(free, 1))
        return false; // a crash handler has the pipe
    m_sendingThread.store(::gettid());
    change();
    m_sendingThread.store(0);
    m_sending.store(0);
    return true;
}

std::size_t LogLineWriter::sendNow(const char *bytes, std::size_t count)
{
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t written = ::write(m_pipeIn.get(), bytes + sent, count - sent);
        if (written > 0)
            sent += std::size_t(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return sent;
}

void LogLineWriter::sendWaiting()
{
    QList<QByteArray> echoes;
    whileThePipeIsOurs([&] {
        iovec pieces[2];
        while (const int count = m_waiting.waiting(pieces)) {
            const ssize_t written = ::writev(m_pipeIn.get(), pieces, count);
            if (written > 0)
                m_waiting.take(std::size_t(written));
            else if (written < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        while (!m_waitingRecords.empty() && m_waitingRecords.front().end <= m_waiting.takenSoFar()) {
            if (!m_waitingRecords.front().echo.isEmpty())
                echoes.append(m_waitingRecords.front().echo);
            m_waitingRecords.pop_front();
        }
    });
    for (const QByteArray &echo : echoes)
        print(echo);
}

void LogLineWriter::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
}

// ---- Waits that ran out -------------------------------------------------------------------------

bool LogLineWriter::hasGivenUp() const { return m_gaveUpAt && *m_gaveUpAt == m_written; }

void LogLineWriter::giveUp() { m_gaveUpAt = m_written; }

LogLineWriter::WaitingRecord LogLineWriter::lineOf(const LogRecord &record) { return {0, 1, record.bundle, record.applicationLog, {}}; }

void LogLineWriter::end()
{
    // Standard output and error take their lines while the log's wait runs, and not at all once they stopped taking any.
    const ConsoleEcho::Clock::time_point until = ConsoleEcho::Clock::now() + ConsoleEcho::waitLimit;
    const bool written = flush();
    if (!ConsoleEcho::finishUnlessStuck(until))
        tellUnprinted();
    if (!written) {
        tellUnwritten();
        ConsoleEcho::finishUnlessStuck(ConsoleEcho::Clock::now() + ConsoleEcho::waitLimit);
    }
}

void LogLineWriter::tellUnprinted()
{
    if (::getpid() != m_process || !m_pipeIn.isValid())
        return;
    Lock lock(m_lock);
    if (m_applicationLog.isEmpty())
        return;
    for (ConsoleEcho *const echo : ConsoleEcho::made()) {
        const std::uint64_t unprinted = echo ? echo->unprinted() : 0;
        if (unprinted == 0)
            continue;
        // In the application log alone: the descriptor that did not take the lines would not take this one either.
        LogRecord noted;
        noted.applicationLog = m_applicationLog;
        const QString lines = linesText(unprinted) + (unprinted == 1 ? QStringLiteral(" was") : QStringLiteral(" were"));
        const QString message = QStringLiteral("%1 not printed: %2 did not take %3 before the application ended")
                                    .arg(lines, QString::fromLatin1(echo->name()), unprinted == 1 ? QStringLiteral("it") : QStringLiteral("them"));
        noted.text = LoggingService::formatLine(message, QStringLiteral("Logging")).toUtf8();
        QByteArray bytes = noted.encoded();
        if (!accept(bytes, lineOf(noted), lock, std::nullopt))
            countDropped(noted);
    }
}

void LogLineWriter::tellUnwritten()
{
    const Lock lock(m_lock);
    // Each line once: a count of dropped lines that waits in the ring was forgotten as it went in.
    std::map<std::pair<QByteArray, QByteArray>, std::uint64_t> unwritten;
    for (const WaitingRecord &record : m_waitingRecords)
        if (record.end > m_waiting.takenSoFar() && record.lines > 0)
            unwritten[{record.bundle, record.applicationLog}] += record.lines;
    m_dropped.forEachCounted([&](const QByteArray &bundle, const QByteArray &applicationLog, std::uint64_t count) {
        unwritten[{bundle, applicationLog}] += count;
    });
    for (const auto &[log, count] : unwritten) {
        // A bundle's log is named after its folder, without the VM it must hold (LogFileAppender::bundleOf()).
        const qsizetype folderEnd = log.first.indexOf('\0');
        const QString file = log.first.isEmpty() ? QFile::decodeName(log.second)
                                                 : QFile::decodeName(folderEnd < 0 ? log.first : log.first.first(folderEnd))
                                                       + QStringLiteral("/Logs/duvuzodovevav.log");
        printError(LoggingService::formatLine(QStringLiteral("%1 of %2 %3 not written: the log's writer did not take %4 before the application ended")
                                                  .arg(linesText(count), file, count == 1 ? QStringLiteral("was") : QStringLiteral("were"),
                                                       count == 1 ? QStringLiteral("it") : QStringLiteral("them")),
                                              QStringLiteral("Logging"))
                       .toUtf8());
    }
}

// ---- Dropped lines ------------------------------------------------------------------------------

void LogLineWriter::countDropped(const LogRecord &record)
{
    whileThePipeIsOurs([&] { m_dropped.count(record.bundle, record.applicationLog); });
}

void LogLineWriter::reportDropped(const QByteArray &bundle, const QByteArray &applicationLog, Lock &lock, Deadline until)
{
    const std::uint64_t count = m_dropped.countOf(bundle, applicationLog);
    if (count == 0)
        return;
    char line[LogDroppedCounts::lineCapacity];
    LogRecord report;
    report.bundle = bundle;
    report.applicationLog = applicationLog;
    report.text = QByteArray(line, qsizetype(LogDroppedCounts::line(line, count)));
    QByteArray bytes = report.encoded();
    // The count goes from the table to the record as one step: a crash handler sees it in one of them only.
    accept(bytes, {0, count, bundle, applicationLog, report.text}, lock, until, [&] { m_dropped.forget(bundle, applicationLog); });
}

void LogLineWriter::reportAllDropped(Lock &lock, Deadline until)
{
    while (!m_dropped.isEmpty()) {
        const LogDroppedCounts::Log log = m_dropped.first();
        reportDropped(log.bundle, log.applicationLog, lock, until);
        if (m_dropped.countOf(log.bundle, log.applicationLog) != 0)
            return;
    }
}

// ---- Writing without the pipe -------------------------------------------------------------------

void LogLineWriter::writeHere(const LogRecord &record)
{
    const GuiThreadDiskAllowance allowance("a forked child, or a process without the log's pipe, writes its own lines");
    try {
        LogFileAppender::append(record.bundle, record.applicationLog, record.text);
    } catch (const std::exception &error) {
        print(LogFileAppender::failureLine(error.what()));
    }
}

// ---- The thread that hands on what waits, hears the writer and replaces it ----------------------

void LogLineWriter::run()
{
    // Named as itself: a thread inherits the name of the thread that made it, a pool's worker's say.
    ::pthread_setname_np(::pthread_self(), "Log writer");
    for (;;) {
        pollfd watched[3] = {{m_wake.get(), POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        {
            const std::lock_guard lock(m_lock);
            if (!m_waiting.isEmpty())
                watched[1] = {m_pipeIn.get(), POLLOUT, 0};
        }
        watched[2] = m_writer ? pollfd{m_writer->replies(), POLLIN, 0} : pollfd{m_pipeOut.get(), POLLIN, 0};
        // Without a writer process, it wakes to try another; in the middle of a record, once the rest has come.
        int timeout = -1;
        if (!m_writer && !m_writerGivenUp && m_lastStart) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_lastStart + replacementInterval - Clock::now());
            if (left.count() > 0)
                timeout = int(left.count());
            else if (m_ownWriting.isBetweenRecords())
                timeout = 0;
        }
        if (::poll(watched, 3, timeout) < 0)
            continue;
        if (watched[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake.get(), &count, sizeof count);
        }
        if (watched[1].revents) {
            Lock lock(m_lock);
            sendWaiting();
            if (m_waiting.isEmpty())
                reportAllDropped(lock, std::nullopt);
            m_changed.notify_all();
        }
        if (watched[2].revents) {
            if (m_writer)
                readReplies();
            else
                readPipeItself();
        }
        // Another writer takes over from this thread between two records only: it could not tell where one began.
        if (!m_writer && !m_writerGivenUp && m_lastStart && Clock::now() >= *m_lastStart + replacementInterval
            && m_ownWriting.isBetweenRecords())
            startWriter(true);
    }
}

void LogLineWriter::endWriterNow()
{
    // Not reaped here: the log's thread reaps it as it reaps one that died.
    if (const pid_t writer = m_writerPid.load(); writer > 0)
        ::kill(writer, SIGKILL);
}

void LogLineWriter::startWriter(bool replacing)
{
    QString whyNot;
    m_writer = LogWriterProcess::start(m_pipeOut.get(), whyNot);
    m_writerPid = m_writer ? m_writer->pid() : 0;
    m_lastStart = Clock::now();
    Lock lock(m_lock);
    if (m_writer) {
        if (replacing)
            note(QStringLiteral("A new log's writer process took over the log's lines"), lock);
        m_writerAnswered = false;
        m_replies = {};
        return;
    }
    // Told once: a program that cannot start now would not start at the next try either.
    m_writerGivenUp = true;
    note(QStringLiteral("The log's writer process could not start (%1): the application writes its log itself from now on, and "
                        "lines it has not written yet are lost should it be killed")
             .arg(whyNot),
         lock);
}

void LogLineWriter::readReplies()
{
    const ssize_t got = ::read(m_writer->replies(), m_readBuffer.get(), readBufferSize);
    if (got < 0 && errno == EINTR)
        return;
    if (got > 0) {
        m_writerAnswered = true;
        m_replies.feed(m_readBuffer.get(), got);
        while (std::optional<LogWriterReply> reply = m_replies.next()) {
            if (reply->isFailure())
                writeFailed(reply->failure, reply->kind == LogWriterReply::Kind::applicationLogFailure);
            else
                linesWritten(reply->first, reply->written);
        }
    }
    if (got > 0 && !m_replies.isBroken())
        return;
    // A writer that talks nonsense is ended like one that died.
    if (got > 0)
        ::kill(m_writer->pid(), SIGKILL);
    m_writerPid = 0;
    const QString how = m_writer->reap();
    m_writer.reset();
    // One that ended before it wrote anything, or soon after the last one was replaced, would end again: starting it
    // over and over would only fill the application log with its endings.
    const bool endedSoonAgain = m_lastReplacement && Clock::now() < *m_lastReplacement + replacementInterval;
    const bool keepsFailing = !m_writerAnswered || endedSoonAgain;
    {
        Lock lock(m_lock);
        note(keepsFailing ? QStringLiteral("The log's writer process ended (%1) and is not started again: the application writes its log "
                                           "itself from now on, and lines it has not written yet are lost should it be killed")
                                .arg(how)
                          : QStringLiteral("The log's writer process ended (%1): a new one is started").arg(how),
             lock);
    }
    if (keepsFailing) {
        m_writerGivenUp = true;
        return;
    }
    m_lastReplacement = Clock::now();
    startWriter(true);
}

void LogLineWriter::readPipeItself()
{
    const ssize_t got = ::read(m_pipeOut.get(), m_readBuffer.get(), readBufferSize);
    if (got > 0)
        m_ownWriting.write(m_readBuffer.get(), got);
}

void LogLineWriter::writeFailed(const QByteArray &line, bool ofApplicationLog)
{
    print(line);
    if (!ofApplicationLog)
        return;
    QByteArray applicationLog;
    {
        const std::lock_guard lock(m_lock);
        applicationLog = m_applicationLog;
    }
    if (applicationLog.isEmpty() || applicationLog == m_toldUnwritable)
        return;
    m_toldUnwritable = applicationLog;
    const QString path = QFile::decodeName(applicationLog);
    UnwritableLogNotice::shared().tell(path.left(path.lastIndexOf(QLatin1Char('/'))));
}

void LogLineWriter::linesWritten(std::uint64_t first, std::uint64_t through)
{
    Lock lock(m_lock);
    // Lines are written in the order of their numbers: numbers skipped were lost with a writer that ended.
    const std::uint64_t from = first != 0 ? first : through + 1;
    const std::uint64_t lost = from > m_written + 1 ? from - m_written - 1 : 0;
    m_written = std::max(m_written, through);
    m_changed.notify_all();
    if (lost > 0)
        note(QStringLiteral("%1 handed to the log's writer process may not have been written: it ended before it said it had")
                 .arg(linesText(lost)),
             lock);
}

void LogLineWriter::note(const QString &message, Lock &lock)
{
    LogRecord noted;
    noted.applicationLog = m_applicationLog;
    noted.text = LoggingService::formatLine(message, QStringLiteral("Logging")).toUtf8();
    print(noted.text);
    if (m_applicationLog.isEmpty()) {
        if (m_notesWithoutLog.size() < notesKept)
            m_notesWithoutLog.append(noted.text);
        return;
    }
    QByteArray bytes = noted.encoded();
    if (!accept(bytes, lineOf(noted), lock, std::nullopt))
        countDropped(noted);
}

// ---- A crash ------------------------------------------------------------------------------------

void LogLineWriter::flushOnCrash()
{
    LogLineWriter *const writer = instance.load();
    if (!writer || ::getpid() != writer->m_process || !writer->m_pipeIn.isValid())
        return;
    const std::int64_t idleLimit = waitLimitMilliseconds.load();
    const std::int64_t start = monotonicMilliseconds();
    // Another thread that is writing to the pipe finishes first; this thread crashing in the middle of its own
    // write leaves the ring as it was, and is not sent twice.
    for (int expected = 0; !writer->m_sending.compare_exchange_strong(expected, 2); expected = 0) {
        if (expected == 2 || writer->m_sendingThread.load() == ::gettid() || monotonicMilliseconds() - start > idleLimit)
            return;
        const timespec moment{0, 1'000'000};
        ::nanosleep(&moment, nullptr);
    }
    iovec waiting[2];
    const int count = writer->m_waiting.waiting(waiting);
    const std::uint64_t from = writer->m_waiting.takenSoFar();
    std::uint64_t handed = 0;
    const bool ringHanded = count == 0 || writeOnCrash(writer->m_pipeIn.get(), waiting, count, idleLimit, &handed);
    // What the pipe did not take whole is lost with the process: counted on standard error instead.
    std::uint64_t untold = 0;
    if (!ringHanded)
        for (const WaitingRecord &record : writer->m_waitingRecords)
            if (record.end > from + handed)
                untold += record.lines;
    // Then how many lines each log lacks, numbered outside the count: nothing waits for them.
    bool going = ringHanded;
    writer->m_dropped.forEachCounted([&](const QByteArray &bundle, const QByteArray &applicationLog, std::uint64_t dropped) {
        if (going) {
            char line[LogDroppedCounts::lineCapacity];
            const std::size_t length = LogDroppedCounts::line(line, dropped);
            char header[LogRecord::headerSize];
            LogRecord::writeHeader(header, 0, 0, std::size_t(bundle.size()), std::size_t(applicationLog.size()), length);
            iovec record[4] = {{header, sizeof header},
                               {const_cast<char *>(bundle.constData()), std::size_t(bundle.size())},
                               {const_cast<char *>(applicationLog.constData()), std::size_t(applicationLog.size())},
                               {line, length}};
            going = writeOnCrash(writer->m_pipeIn.get(), record, 4, idleLimit);
            if (going)
                return;
        }
        untold += dropped;
    });
    if (untold > 0)
        tellOnCrash(untold, idleLimit);
}

void LogLineWriter::tellOnCrash(std::uint64_t count, std::int64_t idleLimit)
{
    char line[LogDroppedCounts::lineCapacity];
    const std::size_t length = LogDroppedCounts::line(line, count, "written: the application crashed before the log took them");
    // One write of a short line goes whole once there is room; a standard error that takes nothing is not waited for.
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    while (::poll(&room, 1, int(idleLimit)) < 0 && errno == EINTR) {
    }
    if (room.revents & POLLOUT) {
        while (::write(STDERR_FILENO, line, length) < 0 && errno == EINTR) {
        }
    }
}
