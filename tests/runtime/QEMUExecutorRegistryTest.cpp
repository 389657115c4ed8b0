// SPDX-License-Identifier: MIT
#include "QEMUExecutorRegistry.h"

#include "FromEventLoop.h"
#include "LoggingService.h"
#include "QEMUExecutor.h"
#include "QtPrinters.h"
#include "TaskWaiter.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "VirtualMachineError.h"
#include "VirtualMachineErrorExpectation.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

/// Runs until a file named "stop" appears in the bundle folder.
const QString untilStopped = QStringLiteral("while [ ! -e stop ]; do sleep 0.05; done");

// Fixture with a temporary home holding one bundle, a logging service, and a registry whose
// runningChanged notifications are collected in changes.
class QEMUExecutorRegistryTest : public ::testing::Test
{
protected:
    QEMUExecutorRegistryTest()
    {
        // The bundle lives under the temporary home, and its folder is made up front because the
        // scripts create and test files relative to it, such as the "stop" file.
        m_bundle = TestBundle(m_home.path() + QStringLiteral("/Guest.vm"));
        QDir().mkpath(m_bundle.bundleURL);
        // Every notification must name the fixture's bundle; recording each running flag in order
        // lets a test check that a start reported true and its end reported false, once each.
        QObject::connect(&m_registry, &QEMUExecutorRegistry::runningChanged, [this](const QUuid &id, bool running) {
            EXPECT_EQ(id, m_bundle.id());
            changes << running;
        });
    }

    // Builds an executor that runs script with sh -c in place of QEMU; passing a nonexistent
    // program instead makes the launch itself fail.
    std::unique_ptr<QEMUExecutor> shell(const QString &script, const QString &program = QStringLiteral("/bin/sh"))
    {
        return std::make_unique<QEMUExecutor>(program, QStringList{QStringLiteral("-c"), script}, m_bundle, m_logging);
    }

    // Creating the empty "stop" file ends any untilStopped script; the temporary QFile closes it
    // at the end of the statement.
    void stop() const { QFile(m_bundle.bundleURL + QStringLiteral("/stop")).open(QIODevice::WriteOnly); }

    TemporaryHome m_home;
    LoggingService m_logging;
    VMBundle m_bundle;
    // Members are destroyed in reverse order, so the registry goes before the bundle and logging
    // service its executors were built with.
    QEMUExecutorRegistry m_registry;
    QList<bool> changes;
};

// The registry takes ownership on start; the QPointer tracks the executor without owning it, so
// its later deletion can be observed.
TEST_F(QEMUExecutorRegistryTest, HoldsTheExecutorUntilItsProcessExitsAndRefusesASecondStart)
{
    std::unique_ptr<QEMUExecutor> first = shell(untilStopped);
    bool stoppedCalled = false;
    first->onStopped = [&] { stoppedCalled = true; };
    const QPointer<QEMUExecutor> held = first.get();
    ASSERT_FALSE(outcomeFromEventLoop([&] { return m_registry.start(std::move(first)); }).failure);
    EXPECT_TRUE(m_registry.isRunning(m_bundle.id()));
    EXPECT_EQ(m_registry.executor(m_bundle.id()), held.data());
    EXPECT_FALSE(m_registry.isRunning(QUuid::createUuid()));

    // A second start for the same bundle is refused while the first runs; the absent "second-ran"
    // file later shows its script never ran.
    const std::exception_ptr refused = outcomeFromEventLoop([&] { return m_registry.start(shell(QStringLiteral("touch second-ran"))); }).failure;
    EXPECT_EQ(thrownVirtualMachineError(refused).errorDescription(),
              QStringLiteral("This action cannot be completed: The virtual machine is already active."));
    EXPECT_EQ(m_registry.executor(m_bundle.id()), held.data());

    stop();
    // Waits up to a minute for the exit to be noticed, after which onStopped has run and changes
    // must hold exactly one true and one false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_registry.isRunning(m_bundle.id()); }, 60000));
    EXPECT_TRUE(stoppedCalled);
    EXPECT_EQ(changes, (QList<bool>{true, false}));
    // The executor is deleted after its release and not necessarily at once, so its deletion is
    // awaited separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return held.isNull(); }, 60000));
    EXPECT_FALSE(QFile::exists(m_bundle.bundleURL + QStringLiteral("/second-ran")));

    // Once released, the VM may start again.
    QFile::remove(m_bundle.bundleURL + QStringLiteral("/stop"));
    // The stop file was removed just before, otherwise this new script would end immediately.
    ASSERT_FALSE(outcomeFromEventLoop([&] { return m_registry.start(shell(untilStopped)); }).failure);
    EXPECT_TRUE(m_registry.isRunning(m_bundle.id()));
    stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_registry.isRunning(m_bundle.id()); }, 60000));
}

// Neither a launch that fails nor a process that exits at once may leave the bundle marked
// running; each still reports true then false.
TEST_F(QEMUExecutorRegistryTest, AFailedOrAnAtOnceEndedStartIsReleased)
{
    // A missing program makes start fail, yet running was already signalled true and is then taken
    // back.
    EXPECT_TRUE(outcomeFromEventLoop([&] { return m_registry.start(shell({}, m_home.path() + QStringLiteral("/no-such-qemu"))); }).failure);
    EXPECT_FALSE(m_registry.isRunning(m_bundle.id()));
    EXPECT_EQ(changes, (QList<bool>{true, false}));

    // Here the launch succeeds, so start reports no failure and the release follows when the exit
    // of status 2 is seen.
    EXPECT_FALSE(outcomeFromEventLoop([&] { return m_registry.start(shell(QStringLiteral("exit 2"))); }).failure);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_registry.isRunning(m_bundle.id()); }, 60000));
    EXPECT_EQ(changes, (QList<bool>{true, false, true, false}));
}

// Destroying the registry while its process still runs must end that process before the destructor
// returns.
TEST(QEMUExecutorRegistryLifetime, DestroyingTheRegistryEndsTheQEMUItHolds)
{
    const TemporaryHome home;
    const LoggingService logging;
    const VMBundle bundle = TestBundle(home.path());
    auto registry = std::make_unique<QEMUExecutorRegistry>();
    ASSERT_FALSE(outcomeFromEventLoop([&] { return 
        registry->start(std::make_unique<QEMUExecutor>(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("exec sleep 30")},
                                                       bundle, logging)); }).failure);
    // value_or(0) turns a missing process id into 0, which the next assertion rejects.
    const qint64 pid = registry->executor(bundle.id())->processIdentifier().value_or(0);
    ASSERT_GT(pid, 0);
    registry.reset();
    // Signal 0 only checks that the id exists; a zombie would still answer, so the process must
    // have been ended and reaped.
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
}

} // namespace
