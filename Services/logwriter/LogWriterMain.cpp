// SPDX-License-Identifier: MIT
// The log's writer process. The application starts it once and hands it the read end of a pipe on descriptor 3,
// and the write end of another on descriptor 4 for its replies (LogWriterReply). It writes every record it reads
// (LogStreamWriter) and ends once the pipe is closed by every process that held it and all is written: a line
// the application handed to the pipe outlives the application, however it ends.
#include "ConsoleEcho.h"
#include "LogStreamWriter.h"
#include "LogWriterReply.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <sys/prctl.h>

namespace {

constexpr int recordsDescriptor = 3;
constexpr int repliesDescriptor = 4;

bool writeAll(int descriptor, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

int main()
{
    // It ends when the application's pipe does, not with a signal to the application's terminal or group.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    ::prctl(PR_SET_NAME, "Log writer");
    // A descriptor the application left open without close-on-exec must not be held for as long as this lives.
    ::close_range(repliesDescriptor + 1, ~0U, 0);

    bool applicationListens = true;
    const auto reply = [&applicationListens](const LogWriterReply &message) {
        if (applicationListens)
            applicationListens = writeAll(repliesDescriptor, message.encoded());
        // With the application gone, a failure is still told on the output it left; an output that nobody reads
        // never holds up the writing of the records behind it.
        if (!applicationListens && message.isFailure())
            ConsoleEcho::standardOutput().printNote(message.failure);
    };
    LogStreamWriter writer({
        [&reply](std::uint64_t first, std::uint64_t through) { reply(LogWriterReply::writtenLines(first, through)); },
        [&reply](const QByteArray &line, bool ofApplicationLog) { reply(LogWriterReply::failureLine(line, ofApplicationLog)); },
    });

    static char buffer[256 * 1024];
    for (;;) {
        const ssize_t got = ::read(recordsDescriptor, buffer, sizeof buffer);
        if (got > 0)
            writer.write(buffer, got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    // What it printed gets a bounded wait; an output that has stopped does not keep the process.
    ConsoleEcho::finishUnlessStuck(ConsoleEcho::Clock::now() + ConsoleEcho::waitLimit);
    return 0;
}
