// SPDX-License-Identifier: MIT
#include "GuiThreadDiskCheck.h"

#include "GuiThreadDiskAllowance.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <atomic>

namespace GuiThreadDiskCheck {

namespace {

    void warn(const char *operation, const QString &path) { qWarning("Disk operation on the GUI thread: %s %s", operation, qUtf8Printable(path)); }

    // The handler, the reads flag and the gate are atomics, so any thread may set them while
    // others note operations.
    std::atomic<Handler> currentHandler{&warn};
    std::atomic<bool> readsAreChecked{false};
    std::atomic<Gate> currentGate{nullptr};

} // namespace

// nullptr becomes warn, so report() always has a function to call.
Handler setHandler(Handler handler) { return currentHandler.exchange(handler ? handler : &warn); }

bool isFinding()
{
    const QCoreApplication *application = QCoreApplication::instance();
    // Without an application object there is no GUI thread to compare with, so nothing is a
    // finding.
    if (!application)
        return false;
    // The thread comparison comes first, so the allowance chain is walked only on the GUI thread.
    return QThread::currentThread() == application->thread() && !GuiThreadDiskAllowance::isHeld();
}

void setReadsChecked(bool checked) { readsAreChecked.store(checked, std::memory_order_relaxed); }

bool readsChecked() { return readsAreChecked.load(std::memory_order_relaxed); }

void report(const char *operation, const QString &path) { currentHandler.load()(operation, path); }

void setGate(Gate gate) { currentGate.store(gate); }

// The gate is a lone function pointer with no other data to order against, so a relaxed load
// suffices.
Gate gate() { return currentGate.load(std::memory_order_relaxed); }

} // namespace GuiThreadDiskCheck
