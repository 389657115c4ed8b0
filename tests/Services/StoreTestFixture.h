// SPDX-License-Identifier: MIT
#pragma once

#include "RecordingFakes.h"
#include "FileBookmarkService.h"
#include "FileViewer.h"
#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "LoggingService.h"
#include "SecurityScopedAccess.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"
#include "VMStore.h"
#include "WorkerPool.h"
#include "WrittenLog.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <memory>

/**
 * A library store over a temporary home: the library root is the default
 * one under the temporary XDG data home, and bookmarks see a mount table
 * the test controls.
 */
class StoreTest : public ::testing::Test
{
protected:
    StoreTest()
    {
        m_store = std::make_unique<VMStore>(VMStore::Services{m_logging, m_bookmarks, m_access, m_viewer});
        // The store names its folder without making it; the application's first load makes it, before any sheet opens.
        const GuiThreadDiskAllowance setUp("the test's library folder is there, as the first load leaves it");
        QDir().mkpath(root());
    }
    /// A write a test left on a worker (a session's event stores its run state) ends, and its coroutine with it, while the store lives.
    ~StoreTest() override
    {
        WorkerPool::instance()->waitForDone();
        QCoreApplication::processEvents();
    }

    VMStore &store() { return *m_store; }
    QString root() const { return m_home.applicationData() + QStringLiteral("/VirtualMachines"); }
    QString outside(const QString &relative) const { return m_home.path() + QStringLiteral("/elsewhere/") + relative; }
    QString appLog() const { return WrittenLog::read(m_home.applicationData() + QStringLiteral("/Logs/app.log")); }
    static QString bundleLog(const QString &bundleURL) { return WrittenLog::read(bundleURL + QStringLiteral("/Logs/duvuzodovevav.log")); }

    static QString read(const QString &path)
    {
        const GuiThreadDiskAllowance check("the test reads a file back to check it");
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static void write(const QString &path, const QByteArray &content)
    {
        const GuiThreadDiskAllowance setUp("the test writes a file of its fixture");
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(content);
    }

    /// A Linux guest that is not installed yet: it needs no disk image to load.
    static VMMetadata sampleMetadata(const QString &name, const QDateTime &createdAt = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC))
    {
        VMMetadata metadata;
        metadata.id = QUuid::createUuid();
        metadata.guestOSType = VMGuestOSType::linux;
        metadata.name = name;
        metadata.bundleName = name + QStringLiteral(".vm");
        metadata.createdAt = createdAt;
        metadata.updatedAt = createdAt;
        metadata.hardwareProfile = VMHardwareProfile{2, 4'000'000'000ULL, 64'000'000'000ULL, 1920, 1200, 80};
        metadata.installSource = VMInstallSource::latestSupportedAutomatic();
        metadata.normalize();
        return metadata;
    }

    /// Writes a new bundle through the store and returns it as stored.
    VMBundle savedBundle(const QString &name, const QString &folder = {})
    {
        VMBundle bundle;
        bundle.bundleURL = (folder.isEmpty() ? root() : folder) + QLatin1Char('/') + name + QStringLiteral(".vm");
        bundle.metadata = sampleMetadata(name);
        const GuiThreadDiskAllowance setUp("the test lays out its library");
        store().updateBundle(bundle);
        return *store().bundle(bundle.id());
    }

    /// Reloads the library as the window does, from the event loop.
    void reload() { outcomeFromEventLoop([this] { return store().reload(); }).get(); }

    TemporaryHome m_home;
    LoggingService m_logging;
    QList<MountPoint> m_mounts{{QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("uuid:ROOT")}};
    FileBookmarkService m_bookmarks{[this] { return m_mounts; }};
    RecordingAccess m_access;
    RecordingFileViewer m_viewer;
    std::unique_ptr<VMStore> m_store;
};
