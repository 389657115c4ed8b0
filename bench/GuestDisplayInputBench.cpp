// SPDX-License-Identifier: MIT
// How long a key press or a pointer move takes from the X server to the guest display's socket while the guest
// sends frames, for the console beside a standard viewer (TigerVNC's xtigervncviewer), measured in the same run, on
// the same server and the same frames. Both clients show the guest's screen 1:1 in a window of their own on an X
// server of the bench's own (Xvfb, large enough for a 5120x2160 screen), one after the other:
//   - the console: the application's display area (RfbConnection and GuestDisplayWidget), in this process;
//   - the standard viewer, in a process of its own, asking for ZRLE.
//
// A stand-in VNC server in another process (forked before anything else starts) answers each update request with
// a whole ZRLE frame of photo-like content (smooth gradients with noise, two frames by turns; see GuestDisplayBench),
// at 1920x1080 and at 5120x2160, the largest screen the console shows; for a baseline, it answers the first request
// only and then sends nothing. In that process one thread writes the frames, another reads what the client sends
// as it comes, and a third puts input into the X server through XTest at random moments (30 to 150 ms apart): a key
// press, its release, a pointer move, each once the one before has reached the server. A delay runs from just before
// the input goes to the X server to the moment the server's reader has the client's message; both ends are read
// from one clock in one process. Input that has not arrived after 3 s counts as lost.
//
// The verdict is the ratio of the console's delays to the standard viewer's, medians and maxima; the 90th percentile
// is printed beside them.
//
// Usage: guest_display_input_bench [presses per client and screen, default 40]

#include "BenchProcesses.h"
#include "ConsoleDisplayArea.h"
#include "ForkedRfbServer.h"
#include "GuestDisplayWidget.h"
#include "StandInRfbServer.h"
#include "ZrleFrames.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The frames one client is served.
struct Stream {
    const char *name;
    QSize size;
    /// Whether each request is answered with a frame; else only the first one.
    bool busy;
};

const std::array<Stream, 3> streams {{
    {"idle (one 1920x1080 frame)", QSize(1920, 1080), false},
    {"photo 1920x1080, ZRLE", QSize(1920, 1080), true},
    {"photo 5120x2160, ZRLE", QSize(5120, 2160), true},
}};
constexpr std::array<const char *, 2> clientNames {"console", "standard viewer"};
/// Frames a client takes in before its measure starts, so that its start-up is not counted.
constexpr quint64 warmUpFrames = 5;
constexpr auto lostAfter = 3s;

enum Input { key, pointer, inputKinds };

// ---- The server process ----------------------------------------------------------------------------------------

/// What the server's reader has seen of one client: input by kind, when the last of each came, and update requests.
class Traffic
{
public:
    void inputArrived(Input kind)
    {
        const std::lock_guard lock(m_mutex);
        ++m_inputs[kind];
        m_lastInput[kind] = Clock::now();
        m_changed.notify_all();
    }
    void requested()
    {
        const std::lock_guard lock(m_mutex);
        ++m_requests;
        m_changed.notify_all();
    }
    void framesSent(quint64 frames)
    {
        const std::lock_guard lock(m_mutex);
        m_frames = frames;
        m_changed.notify_all();
    }
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    quint64 inputs(Input kind)
    {
        const std::lock_guard lock(m_mutex);
        return m_inputs[kind];
    }
    /// When input of `kind` beyond the first `seen` came; none when it did not before `deadline`.
    std::optional<Clock::time_point> waitForInput(Input kind, quint64 seen, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_until(lock, deadline, [&] { return m_closed || m_inputs[kind] > seen; }) || m_inputs[kind] <= seen)
            return std::nullopt;
        return m_lastInput[kind];
    }
    /// Waits for an update request beyond the first `answered`; false once the client is gone.
    bool waitForRequest(quint64 answered)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || m_requests > answered; });
        return !m_closed;
    }
    bool waitForFrames(quint64 frames, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, deadline, [&] { return m_closed || m_frames >= frames; }) && !m_closed;
    }
    quint64 frames()
    {
        const std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<quint64, inputKinds> m_inputs {};
    std::array<Clock::time_point, inputKinds> m_lastInput {};
    quint64 m_requests = 0;
    quint64 m_frames = 0;
    bool m_closed = false;
};

/// Reads the client's messages as they come, until it leaves.
void readClient(int client, Traffic &traffic)
{
    std::array<char, 16> scratch {};
    while (ForkedRfbServer::readAll(client, scratch.data(), 1)) {
        const auto type = quint8(scratch[0]);
        bool open = true;
        if (type == StandInRfbServer::updateRequest) {
            open = ForkedRfbServer::readAll(client, scratch.data(), 9);
            traffic.requested();
        } else if (type == StandInRfbServer::keyEvent) {
            open = ForkedRfbServer::readAll(client, scratch.data(), 7);
            traffic.inputArrived(key);
        } else if (type == StandInRfbServer::pointerEvent) {
            open = ForkedRfbServer::readAll(client, scratch.data(), 5);
            traffic.inputArrived(pointer);
        } else {
            open = ForkedRfbServer::skipMessage(client, type);
        }
        if (!open)
            break;
    }
    traffic.close();
}

/// Answers update requests with `frames` (the third first, then the others by turns), or the first request alone.
void writeFrames(int client, const std::array<QByteArray, 3> &frames, bool busy, Traffic &traffic)
{
    quint64 sent = 0;
    while (traffic.waitForRequest(sent) && (busy || sent == 0)) {
        if (!ForkedRfbServer::writeAll(client, sent == 0 ? frames[2] : frames[sent % 2]))
            break;
        traffic.framesSent(++sent);
    }
}

/// One client's delays in milliseconds, by kind, with the inputs lost.
struct Delays {
    std::array<std::vector<double>, inputKinds> milliseconds;
    std::array<int, inputKinds> lost {};
    double framesPerSecond = 0;
};

/// Puts input into the X server `display` and times its arrival at the server: `presses` key presses and releases and as many pointer
/// moves.
Delays inject(Display *display, Traffic &traffic, int presses, std::mt19937 &random)
{
    Delays delays;
    const KeyCode letter = XKeysymToKeycode(display, XK_a);
    // The client's window lies at the top left corner: the pointer goes over it and the keyboard follows it there.
    XTestFakeMotionEvent(display, -1, 300, 300, 0);
    XSync(display, False);
    Window root = 0;
    Window child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    if (child != 0)
        XSetInputFocus(display, child, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    std::uniform_int_distribution<int> pause(30, 150);
    const auto timed = [&](Input kind, const auto &put) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const quint64 seen = traffic.inputs(kind);
        const Clock::time_point start = Clock::now();
        put();
        XFlush(display);
        const std::optional<Clock::time_point> arrived = traffic.waitForInput(kind, seen, start + lostAfter);
        if (arrived)
            delays.milliseconds[kind].push_back(std::chrono::duration<double, std::milli>(*arrived - start).count());
        else
            ++delays.lost[kind];
    };
    const quint64 framesBefore = traffic.frames();
    const Clock::time_point began = Clock::now();
    for (int press = 0; press < presses; ++press) {
        timed(key, [&] { XTestFakeKeyEvent(display, letter, True, 0); });
        timed(key, [&] { XTestFakeKeyEvent(display, letter, False, 0); });
        timed(pointer, [&] { XTestFakeMotionEvent(display, -1, 340 - 40 * (press % 2), 320 - 20 * (press % 2), 0); });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    delays.framesPerSecond = double(traffic.frames() - framesBefore) / seconds;
    return delays;
}

/// Writes one client's delays to the parent through `pipe`.
void sendDelays(int pipe, const Delays &delays)
{
    for (int kind = 0; kind < inputKinds; ++kind) {
        const auto count = quint64(delays.milliseconds[std::size_t(kind)].size());
        [[maybe_unused]] ssize_t written = ::write(pipe, &count, sizeof count);
        written = ::write(pipe, delays.milliseconds[std::size_t(kind)].data(), count * sizeof(double));
        written = ::write(pipe, &delays.lost[std::size_t(kind)], sizeof(int));
    }
    [[maybe_unused]] const ssize_t written = ::write(pipe, &delays.framesPerSecond, sizeof(double));
}

/// The server process: makes the frames, says so on `report`, then serves each client of each stream in turn and
/// reports its delays.
[[noreturn]] void serve(int listener, int report, int presses)
{
    std::vector<std::array<QByteArray, 3>> frames;
    for (const Stream &stream : streams)
        frames.push_back(ZrleFrames::updates({ZrleFrames::photoPicture(stream.size, 0), ZrleFrames::photoPicture(stream.size, 1)}));
    const quint64 ready = 0;
    [[maybe_unused]] const ssize_t told = ::write(report, &ready, sizeof ready);
    Display *display = XOpenDisplay(nullptr);
    std::mt19937 random(58);
    for (std::size_t index = 0; index < streams.size() * clientNames.size(); ++index) {
        const Stream &stream = streams[index / clientNames.size()];
        const int client = ::accept(listener, nullptr, nullptr);
        Delays delays;
        if (display && ForkedRfbServer::greet(client, stream.size)) {
            Traffic traffic;
            std::thread reader([&] { readClient(client, traffic); });
            std::thread writer([&] { writeFrames(client, frames[index / clientNames.size()], stream.busy, traffic); });
            // Settled: its first frames are in and drawn.
            if (traffic.waitForFrames(stream.busy ? warmUpFrames : 1, Clock::now() + 60s)) {
                std::this_thread::sleep_for(500ms);
                delays = inject(display, traffic, presses, random);
            }
            // The parent sends the client away once it has the delays: a console that lost its server would connect again.
            sendDelays(report, delays);
            reader.join();
            ::shutdown(client, SHUT_RDWR);
            writer.join();
        } else {
            sendDelays(report, delays);
        }
        ::close(client);
    }
    ::_exit(0);
}

// ---- The clients -----------------------------------------------------------------------------------------------

/// Reads exactly `length` bytes from the pipe `report`; false when it ended first.
bool readPipe(int report, void *data, std::size_t length)
{
    auto *bytes = static_cast<char *>(data);
    while (length > 0) {
        const ssize_t count = ::read(report, bytes, length);
        if (count <= 0)
            return false;
        bytes += count;
        length -= std::size_t(count);
    }
    return true;
}

/// Reads one client's delays from the server's `report` pipe, running the event loop meanwhile.
Delays awaitDelays(int report)
{
    pollfd watched {report, POLLIN, 0};
    while (::poll(&watched, 1, 0) == 0)
        BenchProcesses::run(20ms);
    Delays delays;
    for (int kind = 0; kind < inputKinds; ++kind) {
        quint64 count = 0;
        if (!readPipe(report, &count, sizeof count))
            return {};
        delays.milliseconds[std::size_t(kind)].resize(count);
        if (!readPipe(report, delays.milliseconds[std::size_t(kind)].data(), count * sizeof(double))
            || !readPipe(report, &delays.lost[std::size_t(kind)], sizeof(int)))
            return {};
    }
    readPipe(report, &delays.framesPerSecond, sizeof(double));
    return delays;
}

/// Runs the console on the server at `socket` until it reported the delays.
Delays measureConsole(const QString &socket, QSize screen, int report)
{
    ConsoleDisplayArea area;
    area.setPlaceholder(std::nullopt);
    area.resize(screen + QSize(36, 36));
    area.move(0, 0);
    area.show();
    area.activateWindow();
    area.display()->setFocus();
    area.follow(ConsoleDisplayLink::attach, [socket] { return socket; });
    const Delays delays = awaitDelays(report);
    area.follow(ConsoleDisplayLink::detach, {});
    return delays;
}

/// Runs the standard viewer on the server at `socket`, asking for ZRLE, until the server reported the delays.
Delays measureViewer(const QString &socket, QSize screen, int report)
{
    const std::optional<pid_t> pid = BenchProcesses::spawn({QStringLiteral("xtigervncviewer"), QStringLiteral("-geometry"),
        QStringLiteral("%1x%2+0+0").arg(screen.width()).arg(screen.height()), QStringLiteral("-RemoteResize=0"), QStringLiteral("-Shared"),
        QStringLiteral("-SecurityTypes"), QStringLiteral("None"), QStringLiteral("-AlertOnFatalError=0"), QStringLiteral("-AutoSelect=0"),
        QStringLiteral("-FullColor"), QStringLiteral("-PreferredEncoding"), QStringLiteral("ZRLE"), socket});
    const Delays delays = awaitDelays(report);
    if (pid)
        BenchProcesses::end(*pid);
    return delays;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// The value that nine in ten of `values` do not exceed.
double ninetieth(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[(values.size() * 9 + 9) / 10 - 1];
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

QString figures(const Delays &delays, Input kind)
{
    const std::vector<double> &values = delays.milliseconds[kind];
    QString text
        = QStringLiteral("%1 / %2 / %3").arg(median(values), 6, 'f', 2).arg(ninetieth(values), 6, 'f', 2).arg(maximum(values), 7, 'f', 2);
    if (delays.lost[kind] > 0)
        text += QStringLiteral(" (%1 lost)").arg(delays.lost[kind]);
    return text;
}

QString ratio(double ours, double theirs)
{
    return theirs > 0 ? QStringLiteral("%1x").arg(ours / theirs, 0, 'f', 2) : QStringLiteral("-");
}

} // namespace

int main(int argc, char **argv)
{
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xtigervncviewer")).isEmpty()) {
        std::fprintf(stderr, "Xvfb and xtigervncviewer (Debian's xvfb and tigervnc-viewer) are needed\n");
        return 1;
    }
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/vnc.sock");
    // The X server first, so that the server process, forked before any thread starts here, can put input into it.
    const std::optional<pid_t> xServer = BenchProcesses::startXServer(QStringLiteral("5200x2240x24"));
    if (!xServer)
        return 1;
    const std::optional<ForkedRfbServer::Process> server
        = ForkedRfbServer::start(path, [presses](int listener, int report) { serve(listener, report, presses); });
    if (!server) {
        BenchProcesses::end(*xServer);
        return 1;
    }
    quint64 ready = 0;
    [[maybe_unused]] const ssize_t heard = ::read(server->report, &ready, sizeof ready);

    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    std::printf("From XTest input at the X server to the client's message on the server's socket, while the server sends\n"
                "whole frames as fast as the client asks; %d key presses, as many releases and %d pointer moves per\n"
                "client and screen. Milliseconds, median / 90th percentile / max; frames per second the client took meanwhile.\n",
        presses, presses);
    std::printf("%-28s %-16s %-32s %-32s %s\n", "screen", "client", "key", "pointer", "frames/s");
    for (const Stream &stream : streams) {
        std::array<Delays, clientNames.size()> delays;
        delays[0] = measureConsole(path, stream.size, server->report);
        delays[1] = measureViewer(path, stream.size, server->report);
        for (std::size_t client = 0; client < clientNames.size(); ++client)
            std::printf("%-28s %-16s %-32s %-32s %6.1f\n", client == 0 ? stream.name : "", clientNames[client],
                qPrintable(figures(delays[client], key)), qPrintable(figures(delays[client], pointer)), delays[client].framesPerSecond);
        std::printf("%-28s %-16s %-32s %-32s\n", "", "ratio med / max",
            qPrintable(ratio(median(delays[0].milliseconds[key]), median(delays[1].milliseconds[key])) + QStringLiteral(" / ")
                + ratio(maximum(delays[0].milliseconds[key]), maximum(delays[1].milliseconds[key]))),
            qPrintable(ratio(median(delays[0].milliseconds[pointer]), median(delays[1].milliseconds[pointer])) + QStringLiteral(" / ")
                + ratio(maximum(delays[0].milliseconds[pointer]), maximum(delays[1].milliseconds[pointer]))));
        std::fflush(stdout);
    }
    ::waitpid(server->pid, nullptr, 0);
    BenchProcesses::end(*xServer);
    return 0;
}
