// SPDX-License-Identifier: MIT
#include "QemuMachineCatalog.h"

#include "DirectHelperCalls.h"
#include "HostProfile.h"
#include "QemuVirtualMachineFactory.h"
#include "QtPrinters.h"
#include "VirtualizationError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// What QEMU 10.0 prints, shortened.
constexpr const char *versionText = "QEMU emulator version 10.0.2 (Debian 1:10.0.2+ds-2+deb13u1~bpo12+1)\nCopyright (c) 2003-2025\n";
constexpr const char *machineHelp = "Supported machines are:\n"
                                    "ast2700-evb          Aspeed AST2700 A0 EVB (Cortex-A35) (alias of ast2700a0-evb)\n"
                                    "none                 empty machine\n"
                                    "virt                 QEMU 10.0 ARM Virtual Machine (alias of virt-10.0)\n"
                                    "virt-10.0            QEMU 10.0 ARM Virtual Machine\n"
                                    "virt-2.6             QEMU 2.6 ARM Virtual Machine (deprecated)\n"
                                    "virt-9.2             QEMU 9.2 ARM Virtual Machine\n";
constexpr const char *cpuHelp = "Available CPUs:\n  a64fx\n  cortex-a57\n  cortex-a76\n  max\n  neoverse-n1\n  pxa250 (deprecated)\n";

class QemuMachineCatalogTest : public ::testing::Test
{
protected:
    /// A stand-in QEMU that prints the listings and counts its runs in `runs`.
    QString standIn(const char *machines = machineHelp, const char *cpus = cpuHelp)
    {
        const QString program = m_folder.path() + QStringLiteral("/qemu-system-aarch64");
        QFile script(program);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\necho run >>'%1'\ncase \"$1\" in\n--version) printf '%s' '%2' ;;\n-machine) printf '%s' '%3' ;;\n"
                                    "-cpu) printf '%s' '%4' ;;\nesac\n")
                         .arg(runsFile(), QString::fromUtf8(versionText), QString::fromUtf8(machines), QString::fromUtf8(cpus))
                         .toUtf8());
        script.close();
        EXPECT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        return program;
    }
    QString runsFile() const { return m_folder.path() + QStringLiteral("/runs"); }
    int runs() const
    {
        QFile file(runsFile());
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }

    const DirectHelperCalls m_helperCalls;
    QTemporaryDir m_folder;
};

TEST_F(QemuMachineCatalogTest, QEMUsListingsGiveItsVersionMachineTypesAliasesAndCpuModels)
{
    const QemuMachineCatalog catalog =
        QemuMachineCatalog::parse(QString::fromUtf8(versionText), QString::fromUtf8(machineHelp), QString::fromUtf8(cpuHelp));
    EXPECT_EQ(catalog.qemuVersion, QStringLiteral("10.0.2"));
    EXPECT_EQ(catalog.machineTypes, (QStringList{QStringLiteral("ast2700-evb"), QStringLiteral("none"), QStringLiteral("virt"),
                                                 QStringLiteral("virt-10.0"), QStringLiteral("virt-2.6"), QStringLiteral("virt-9.2")}));
    EXPECT_EQ(catalog.resolvedMachineType(QStringLiteral("virt")), QStringLiteral("virt-10.0"));
    EXPECT_EQ(catalog.resolvedMachineType(QStringLiteral("virt-9.2")), QStringLiteral("virt-9.2"));
    EXPECT_TRUE(catalog.hasCpuModel(QStringLiteral("neoverse-n1")));
    EXPECT_TRUE(catalog.hasCpuModel(QStringLiteral("pxa250")));
    EXPECT_TRUE(catalog.hasCpuModel(QStringLiteral("host"))) << "KVM's host CPU is no model QEMU lists";
    EXPECT_FALSE(catalog.hasCpuModel(QStringLiteral("cortex-a710")));
    EXPECT_FALSE(catalog.hasMachineType(QStringLiteral("virt-10.1")));
}

TEST_F(QemuMachineCatalogTest, QEMUIsAskedOnceUntilItsProgramIsReplaced)
{
    const QString program = standIn();
    const QemuMachineCatalog first = QemuMachineCatalog::of(program);
    EXPECT_EQ(first.resolvedMachineType(QStringLiteral("virt")), QStringLiteral("virt-10.0"));
    const int asked = runs();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(QemuMachineCatalog::of(program), first);
    EXPECT_EQ(runs(), asked) << "the answer is kept for the same program";

    // An update puts a new QEMU in its place.
    standIn("virt                 QEMU 10.1 ARM Virtual Machine (alias of virt-10.1)\nvirt-10.1            QEMU 10.1 ARM Virtual Machine\n");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(program).constData(), times, 0), 0);
    const QemuMachineCatalog updated = QemuMachineCatalog::of(program);
    EXPECT_EQ(updated.resolvedMachineType(QStringLiteral("virt")), QStringLiteral("virt-10.1"));
    EXPECT_FALSE(updated.hasMachineType(QStringLiteral("virt-10.0")));
    EXPECT_EQ(runs(), asked + 3);
}

TEST_F(QemuMachineCatalogTest, WithoutQEMUNothingIsKnown)
{
    EXPECT_THROW(QemuMachineCatalog::of(m_folder.path() + QStringLiteral("/none")), VirtualizationError);
    EXPECT_THROW(QemuMachineCatalog::of(QString()), VirtualizationError);
    EXPECT_THROW(QemuMachineCatalog::of(standIn("", "")), VirtualizationError) << "a program that lists no machine is no QEMU";
}

TEST_F(QemuMachineCatalogTest, ANewVMGetsTheVersionedVirtAndUnderTCGANamedCpuWithLargeSystemAtomics)
{
    const struct {
        HostProfile::Accelerator accelerator;
        const char *cpus;
        const char *cpuModel;
    } cases[] = {
        {HostProfile::Accelerator::tcg, cpuHelp, "neoverse-n1"},
        {HostProfile::Accelerator::tcg, "Available CPUs:\n  cortex-a76\n  max\n", "cortex-a76"},
        // A QEMU with no such model: its richest, as before.
        {HostProfile::Accelerator::tcg, "Available CPUs:\n  cortex-a57\n  max\n", "max"},
        {HostProfile::Accelerator::kvm, cpuHelp, "host"},
    };
    for (const auto &[accelerator, cpus, cpuModel] : cases) {
        SCOPED_TRACE(cpuModel);
        HostProfile profile;
        profile.accelerator = accelerator;
        profile.qemuProgram = standIn(machineHelp, cpus);
        // Each stand-in is a new program to the catalog.
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(profile.qemuProgram).constData(), times, 0), 0);
        const QemuMachineCatalog catalog = QemuVirtualMachineFactory(profile).machineCatalog();
        ASSERT_TRUE(catalog.newMachine.has_value());
        EXPECT_EQ(catalog.newMachine->machineType, QStringLiteral("virt-10.0"));
        EXPECT_EQ(catalog.newMachine->cpuModel.toStdString(), cpuModel);
    }
}

} // namespace
