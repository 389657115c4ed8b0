// SPDX-License-Identifier: MIT
#include "LogLineWriter.h"

#include "CrashSignalFlush.h"
#include "GuiThreadDiskAllowance.h"
#include "LogFileAppender.h"
#include "LogStreamWriter.h"
#include "LogWriterProcess.h"
#include "LogWriterReply.h"
#include "LoggingService.h"

#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/eventfd.h>
#include <sys/ioctl.h>

namespace {

/// How long a crash waits for the writer to take what still waits in memory.
constexpr int crashWaitMilliseconds = 10'000;

std::atomic<LogLineWriter *> instance{nullptr};

void print(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

qint64 millisecondsSince(const timespec &start)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

QByteArray droppedLine(std::uint64_t count)
{
    const QString number = QLocale(QLocale::English, QLocale::UnitedStates).toString(qulonglong(count));
    const QString message = count == 1 ? QStringLiteral("1 line was not written: the disk of the log did not keep up")
                                       : QStringLiteral("%1 lines were not written: the disk of the log did not keep up").arg(number);
    return LoggingService::formatLine(message, QStringLiteral("Logging")).toUtf8();
}

} // namespace

LogLineWriter &LogLineWriter::shared()
{
    // Never destroyed: a line may be logged by the destructor of another static, after this one would have gone.
    static LogLineWriter *const writer = [] {
        auto *made = new LogLineWriter;
        instance.store(made);
        CrashSignalFlush::install(&LogLineWriter::flushOnCrash);
        std::atexit([] { shared().flush(); });
        return made;
    }();
    return *writer;
}

LogLineWriter::LogLineWriter()
    : m_process(::getpid())
    , m_waiting(waitingCapacity)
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
    m_thread = std::thread([this] { run(); });
    m_thread.detach();
}

// ---- Handing records in -------------------------------------------------------------------------

void LogLineWriter::append(LogRecord record, bool waitForIt)
{
    if (::getpid() != m_process || !m_pipeIn.isValid() || !m_wake.isValid())
        return writeHere(record);
    if (waitForIt)
        record.flags |= LogRecord::acknowledge;
    const QByteArray bytes = record.encoded();
    std::unique_lock lock(m_lock);
    const Target target{record.bundle, record.applicationLog};
    // The count of lines dropped before goes in ahead of this one, once the disk has caught up by half.
    if (m_dropped.count(target) && m_waiting.room() >= waitingCapacity / 2)
        reportDropped(target, lock, false);
    if (!accept(bytes, lock, waitForIt))
        return countDropped(record);
    const std::uint64_t mine = m_accepted;
    if (waitForIt)
        m_changed.wait(lock, [this, mine] { return m_acknowledged >= mine; });
}

void LogLineWriter::flush()
{
    if (::getpid() != m_process || !m_pipeIn.isValid() || !m_wake.isValid())
        return;
    LogRecord marker;
    marker.flags = LogRecord::acknowledge;
    const QByteArray bytes = marker.encoded();
    std::unique_lock lock(m_lock);
    reportAllDropped(lock, true);
    accept(bytes, lock, true);
    const std::uint64_t last = m_accepted;
    m_changed.wait(lock, [this, last] { return m_acknowledged >= last; });
}

bool LogLineWriter::accept(const QByteArray &bytes, std::unique_lock<std::mutex> &lock, bool mayWait)
{
    const std::size_t count = std::size_t(bytes.size());
    for (;;) {
        if (m_waiting.isEmpty()) {
            const std::size_t sent = sendNow(bytes.constData(), count);
            // A record fits in the ring whole (LogRecord::maximumSize), so its rest fits in an empty one.
            if (sent < count) {
                m_waiting.add(bytes.constData() + sent, count - sent);
                wake();
            }
            ++m_accepted;
            return true;
        }
        if (m_waiting.add(bytes.constData(), count)) {
            ++m_accepted;
            return true;
        }
        if (!mayWait)
            return false;
        m_changed.wait(lock);
    }
}

std::size_t LogLineWriter::sendNow(const char *bytes, std::size_t count)
{
    int free = 0;
    if (!m_sending.compare_exchange_strong(free, 1))
        return 0; // a crash handler has the pipe
    m_sendingThread.store(::gettid());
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
    m_sendingThread.store(0);
    m_sending.store(0);
    return sent;
}

void LogLineWriter::sendWaiting()
{
    int free = 0;
    if (!m_sending.compare_exchange_strong(free, 1))
        return;
    m_sendingThread.store(::gettid());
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
    m_sendingThread.store(0);
    m_sending.store(0);
}

void LogLineWriter::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
}

// ---- Dropped lines ------------------------------------------------------------------------------

void LogLineWriter::countDropped(const LogRecord &record)
{
    Target target{record.bundle, record.applicationLog};
    if (!m_dropped.count(target) && m_dropped.size() >= countedLogs)
        target = Target{{}, record.applicationLog};
    ++m_dropped[target];
}

void LogLineWriter::reportDropped(const Target &target, std::unique_lock<std::mutex> &lock, bool mayWait)
{
    const auto found = m_dropped.find(target);
    if (found == m_dropped.end())
        return;
    LogRecord report;
    report.bundle = target.first;
    report.applicationLog = target.second;
    report.text = droppedLine(found->second);
    if (accept(report.encoded(), lock, mayWait)) {
        print(report.text);
        m_dropped.erase(target);
    }
}

void LogLineWriter::reportAllDropped(std::unique_lock<std::mutex> &lock, bool mayWait)
{
    while (!m_dropped.empty()) {
        const std::size_t before = m_dropped.size();
        reportDropped(m_dropped.begin()->first, lock, mayWait);
        if (m_dropped.size() == before)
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

// ---- The thread that hands on what waits and hears the writer -----------------------------------

void LogLineWriter::run()
{
    // Named as itself: a thread inherits the name of the thread that made it, a pool's worker's say.
    ::pthread_setname_np(::pthread_self(), "Log writer");
    std::optional<LogWriterProcess> writer = LogWriterProcess::start(m_pipeOut.get());
    LogWriterReply::Decoder replies;
    LogStreamWriter ownWriting({{}, [](const QByteArray &line) { print(line); }});
    const std::unique_ptr<char[]> buffer(new char[256 * 1024]);
    const std::size_t bufferSize = 256 * 1024;

    for (;;) {
        pollfd watched[3] = {{m_wake.get(), POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        {
            const std::lock_guard lock(m_lock);
            if (!m_waiting.isEmpty())
                watched[1] = {m_pipeIn.get(), POLLOUT, 0};
        }
        watched[2] = writer ? pollfd{writer->replies(), POLLIN, 0} : pollfd{m_pipeOut.get(), POLLIN, 0};
        if (::poll(watched, 3, -1) < 0)
            continue;
        if (watched[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wake.get(), &count, sizeof count);
        }
        if (watched[1].revents) {
            std::unique_lock lock(m_lock);
            sendWaiting();
            if (m_waiting.isEmpty())
                reportAllDropped(lock, false);
            m_changed.notify_all();
        }
        if (!watched[2].revents)
            continue;
        if (writer) {
            const ssize_t got = ::read(writer->replies(), buffer.get(), bufferSize);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                replies.feed(buffer.get(), got);
                while (std::optional<LogWriterReply> reply = replies.next()) {
                    if (reply->kind == LogWriterReply::Kind::failure) {
                        print(reply->failure);
                        continue;
                    }
                    const std::lock_guard lock(m_lock);
                    m_acknowledged = std::max(m_acknowledged, reply->written);
                    m_changed.notify_all();
                }
            }
            if (got <= 0 || replies.isBroken()) {
                print("[Logging] The log's writer process ended: the application writes its log itself\n");
                writer->reap();
                writer.reset();
            }
        } else {
            const ssize_t got = ::read(m_pipeOut.get(), buffer.get(), bufferSize);
            if (got > 0)
                ownWriting.write(buffer.get(), got);
        }
        if (!writer) {
            // Everything handed in is written once neither the pipe nor the ring holds any of it.
            const std::lock_guard lock(m_lock);
            int inPipe = 0;
            if (::ioctl(m_pipeOut.get(), FIONREAD, &inPipe) == 0 && inPipe == 0 && m_waiting.isEmpty()) {
                m_acknowledged = m_accepted;
                m_changed.notify_all();
            }
        }
    }
}

// ---- A crash ------------------------------------------------------------------------------------

void LogLineWriter::flushOnCrash()
{
    LogLineWriter *const writer = instance.load();
    if (!writer || ::getpid() != writer->m_process || !writer->m_pipeIn.isValid())
        return;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // Another thread that is writing to the pipe finishes first; this thread crashing in the middle of its own
    // write leaves the ring as it was, and is not sent twice.
    for (int expected = 0; !writer->m_sending.compare_exchange_strong(expected, 2); expected = 0) {
        if (expected == 2 || writer->m_sendingThread.load() == ::gettid() || millisecondsSince(start) > crashWaitMilliseconds)
            return;
        const timespec moment{0, 1'000'000};
        ::nanosleep(&moment, nullptr);
    }
    iovec pieces[2];
    while (const int count = writer->m_waiting.waiting(pieces)) {
        const ssize_t written = ::writev(writer->m_pipeIn.get(), pieces, count);
        if (written > 0) {
            writer->m_waiting.take(std::size_t(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return;
        const qint64 left = crashWaitMilliseconds - millisecondsSince(start);
        if (left <= 0)
            return;
        pollfd room{writer->m_pipeIn.get(), POLLOUT, 0};
        ::poll(&room, 1, int(left));
    }
}
