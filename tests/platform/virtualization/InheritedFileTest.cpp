// SPDX-License-Identifier: MIT
#include "InheritedFile.h"

#include "ChildProcess.h"
#include "DirectHelperCalls.h"
#include "PlatformError.h"
#include "QemuVirtualMachine.h"
#include "QtPrinters.h"
#include "TaskRunner.h"
#include "TestFiles.h"
#include "UserFolder.h"
#include "VirtualizationError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

using namespace std::chrono_literals;

namespace {

using TestFiles::makeLink;
using TestFiles::read;
using TestFiles::write;

/// A bundle's folder with its disk and variable store, a folder of the user's beside it, and a stand-in QEMU.
class InheritedFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("run"))));
        ASSERT_TRUE(QDir().mkpath(bundle(QStringLiteral("Logs"))));
        write(bundle(QStringLiteral("Disk.img")), "the bundle's disk\n");
        write(bundle(QStringLiteral("EFIVariableStore.bin")), "the bundle's variables\n");
        write(bundle(QStringLiteral("LinuxInstall.iso")), "the bundle's installer\n");
        write(path(QStringLiteral("firmware.fd")), "the host's firmware\n");
        m_profile.qemuProgram = QStringLiteral(FAKE_QEMU_PROGRAM);
        m_profile.firmwareCodePath = path(QStringLiteral("firmware.fd"));
        m_profile.runtimeDirectory = path(QStringLiteral("run"));
        qputenv("FAKE_QEMU_FILES", QFile::encodeName(path(QStringLiteral("files.txt"))));
    }

    void TearDown() override { qunsetenv("FAKE_QEMU_FILES"); }

    QString path(const QString &relative) const { return m_directory.path() + QLatin1Char('/') + relative; }
    QString bundle(const QString &name) const { return path(QStringLiteral("Linux.vm/") + name); }

    VirtualMachineConfiguration configuration() const
    {
        VirtualMachineConfiguration configuration;
        configuration.bootLoader = EFIBootLoader{EFIVariableStore(bundle(QStringLiteral("EFIVariableStore.bin")))};
        configuration.cpuCount = 2;
        configuration.memorySize = quint64(1) << 30;
        configuration.storageDevices << StorageDeviceConfiguration{StorageDeviceConfiguration::Kind::virtioBlock, {bundle(QStringLiteral("Disk.img"))}}
                                     << StorageDeviceConfiguration{StorageDeviceConfiguration::Kind::usbMassStorage,
                                                                   {bundle(QStringLiteral("LinuxInstall.iso")), true}};
        return configuration;
    }

    QTemporaryDir m_directory;
    HostProfile m_profile;
};

} // namespace

TEST_F(InheritedFileTest, AChildReadsTheFileThatWasOpenedWhateverStandsAtItsNameLater)
{
    const UserFolder user(path(QStringLiteral("Documents")));
    const DirectHelperCalls directCalls;
    const InheritedFile disk = InheritedFile::open(bundle(QStringLiteral("Disk.img")), InheritedFile::Access::readOnly);
    // The name now leads to the user's file; the descriptor still holds the bundle's.
    ASSERT_TRUE(QFile::rename(bundle(QStringLiteral("Disk.img")), bundle(QStringLiteral("Disk.old"))));
    makeLink(user.file(), bundle(QStringLiteral("Disk.img")));

    ChildProcess cat;
    cat.inheritDescriptor(disk.descriptor());
    TaskRunner::run(cat.start(QStringLiteral("/bin/cat"), {disk.pathInChild()}, path(QStringLiteral("cat.log"))));
    ASSERT_TRUE(TaskRunner::run(cat.waitForExit(10s)));
    EXPECT_TRUE(read(path(QStringLiteral("cat.log"))).endsWith("the bundle's disk\n")) << read(path(QStringLiteral("cat.log"))).toStdString();
    user.expectUntouched();
}

TEST_F(InheritedFileTest, ALinkOrAnythingButAFileIsRefused)
{
    const UserFolder user(path(QStringLiteral("Documents")));
    makeLink(user.file(), bundle(QStringLiteral("ToFile")));
    makeLink(user.path(), bundle(QStringLiteral("ToFolder")));
    makeLink(user.path(), path(QStringLiteral("Linked.vm")));
    ASSERT_TRUE(QDir().mkpath(bundle(QStringLiteral("Folder"))));
    TestFiles::makeFifo(bundle(QStringLiteral("Pipe")));

    const struct {
        QString path;
        int error;
    } table[] = {
        {bundle(QStringLiteral("ToFile")), ELOOP},
        {bundle(QStringLiteral("ToFolder")), ELOOP},
        {path(QStringLiteral("Linked.vm/Notes.txt")), ENOTDIR},
        {bundle(QStringLiteral("Folder")), EISDIR},
        {bundle(QStringLiteral("Pipe")), EINVAL},
        {bundle(QStringLiteral("Missing")), ENOENT},
    };
    const DirectHelperCalls directCalls;
    for (const auto &row : table) {
        for (const auto access : {InheritedFile::Access::readOnly, InheritedFile::Access::readWrite}) {
            SCOPED_TRACE(row.path.toStdString());
            TestFiles::expectPosixError([&] { InheritedFile::open(row.path, access); }, row.error, row.path);
        }
    }
    user.expectUntouched();
}

TEST_F(InheritedFileTest, QEMUIsHandedTheBundlesFilesAsDescriptorsAndALinkInPlaceOfOneRefusesTheStart)
{
    {
        QemuVirtualMachine machine(configuration(), m_profile, bundle(QStringLiteral("Logs")));
        // The stand-in reports what it read before it serves its monitor, so a start that returned has the report.
        TaskRunner::run(machine.start());
    }
    const QStringList lines = QString::fromUtf8(read(path(QStringLiteral("files.txt")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    const QStringList expected{QStringLiteral("the bundle's variables"), QStringLiteral("the bundle's disk"), QStringLiteral("the bundle's installer")};
    for (qsizetype index = 0; index < expected.size(); ++index) {
        const QStringList words = lines[index + 1].split(QLatin1Char(' '));
        EXPECT_TRUE(words.value(1).startsWith(QLatin1String("/proc/self/fd/"))) << lines[index + 1].toStdString();
        EXPECT_EQ(words.mid(2).join(QLatin1Char(' ')), expected[index]);
    }

    for (const QString &name : {QStringLiteral("Disk.img"), QStringLiteral("EFIVariableStore.bin"), QStringLiteral("LinuxInstall.iso")}) {
        for (const bool toFolder : {false, true}) {
            SCOPED_TRACE(name.toStdString() + (toFolder ? " -> folder" : " -> file"));
            const UserFolder user(path(QStringLiteral("Documents")));
            QFile::remove(path(QStringLiteral("files.txt")));
            const VirtualMachineConfiguration built = configuration();
            // The link comes after the configuration was made and checked, as one put there while the VM was stopped would.
            ASSERT_TRUE(QFile::rename(bundle(name), bundle(name + QStringLiteral(".kept"))));
            makeLink(toFolder ? user.path() : user.file(), bundle(name));

            QemuVirtualMachine machine(built, m_profile, bundle(QStringLiteral("Logs")));
            try {
                TaskRunner::run(machine.start());
                ADD_FAILURE() << "the machine started";
            } catch (const VirtualizationError &error) {
                EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("\u201c%1\u201d is a symbolic link").arg(name)))
                    << error.localizedDescription().toStdString();
            }
            EXPECT_FALSE(QFile::exists(path(QStringLiteral("files.txt")))) << "QEMU was started";
            user.expectUntouched();

            QFile::remove(bundle(name));
            ASSERT_TRUE(QFile::rename(bundle(name + QStringLiteral(".kept")), bundle(name)));
            QDir(user.path()).removeRecursively();
        }
    }
}

TEST_F(InheritedFileTest, ARestoreReadsNoStateThroughALinkAndStartsNoQEMU)
{
    const UserFolder user(path(QStringLiteral("Documents")));
    const QString savedState = bundle(QStringLiteral("SavedState"));
    // Either the state's folder or the state itself is a link to what the user has.
    const struct {
        QString link;
        QString target;
    } table[] = {
        {savedState, user.path()},
        {savedState + QStringLiteral("/MachineState.bin"), user.file()},
        {savedState + QStringLiteral("/MachineState.bin"), user.path() + QStringLiteral("/MachineState.bin")},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.link.toStdString() + " -> " + row.target.toStdString());
        // The link of the row before goes as itself, never emptying what it points to.
        if (QFileInfo(savedState).isSymLink())
            QFile::remove(savedState);
        else
            QDir(savedState).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(row.link).absolutePath()));
        makeLink(row.target, row.link);
        QFile::remove(path(QStringLiteral("files.txt")));

        QemuVirtualMachine machine(configuration(), m_profile, bundle(QStringLiteral("Logs")));
        try {
            TaskRunner::run(machine.restoreMachineStateFrom(savedState + QStringLiteral("/MachineState.bin")));
            ADD_FAILURE() << "the state was restored";
        } catch (const VirtualizationError &error) {
            EXPECT_EQ(error.code(), VirtualizationError::Code::restoreFailed);
            EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("symbolic link"))) << error.localizedDescription().toStdString();
        }
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("files.txt")))) << "QEMU was started";
        user.expectUntouched();
    }
}
