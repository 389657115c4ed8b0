// SPDX-License-Identifier: MIT
#include "QemuMachineCatalog.h"

#include "DirectHelperCalls.h"
#include "EventLoopWait.h"
#include "HostProfile.h"
#include "QemuVirtualMachineFactory.h"
#include "QtPrinters.h"
#include "StandInQemu.h"
#include "VirtualizationError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>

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
        // The script appends one "run" line to the runs file before it looks at its first
        // argument, then prints the matching listing for "--version", "-machine" or "-cpu" and
        // nothing for any other argument. Because printf takes the text through '%s', a percent
        // sign or backslash in a listing is printed as it is.
        script.write(QStringLiteral("#!/bin/sh\necho run >>'%1'\ncase \"$1\" in\n--version) printf '%s' '%2' ;;\n-machine) printf '%s' '%3' ;;\n"
                                    "-cpu) printf '%s' '%4' ;;\nesac\n")
                         .arg(runsFile(), QString::fromUtf8(versionText), QString::fromUtf8(machines), QString::fromUtf8(cpus))
                         .toUtf8());
        script.close();
        // Owner-only read, write and execute; without the execute bit the catalog could not start
        // the script at all.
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
    // The folder and its runs file go with the fixture, so each test starts counting from zero.
    QTemporaryDir m_folder;
};

using namespace std::chrono_literals;
using CpuListing = StandInQemu::CpuListing;

/// What the catalog of `program` fails with, as the user reads it; empty when it answers.
QString failureOf(const QString &program, std::chrono::milliseconds limit = QemuMachineCatalog::defaultListingLimit)
{
    // Only whether of() throws matters here; the catalog it returns is dropped, and a call that
    // throws nothing gives an empty string.
    try {
        QemuMachineCatalog::of(program, limit);
    } catch (const VirtualizationError &error) {
        return error.localizedDescription();
    }
    return {};
}

/// What the user is told to try, for `listing` of `program`.
QString checkOf(const QString &program, const char *listing)
{
    // For "-cpu help" this gives "Check that QEMU runs (for instance “<program> -cpu help” in a
    // terminal), then try again.", the sentence each listing failure is expected to end with.
    return QStringLiteral("Check that QEMU runs (for instance \u201c%1 %2\u201d in a terminal), then try again.").arg(program, QLatin1String(listing));
}

TEST_F(QemuMachineCatalogTest, QEMUsListingsGiveItsVersionMachineTypesAliasesAndCpuModels)
{
    // parse() reads the three texts as given and starts no program, so it checks the parsing apart
    // from any caching.
    const QemuMachineCatalog catalog =
        QemuMachineCatalog::parse(QString::fromUtf8(versionText), QString::fromUtf8(machineHelp), QString::fromUtf8(cpuHelp));
    // The version is the number after "version"; the packaging text in parentheses is not part of
    // it.
    EXPECT_EQ(catalog.qemuVersion, QStringLiteral("10.0.2"));
    // Machine names are the first column, in listing order, with the header left out and aliases
    // and deprecated types kept.
    EXPECT_EQ(catalog.machineTypes, (QStringList{QStringLiteral("ast2700-evb"), QStringLiteral("none"), QStringLiteral("virt"),
                                                 QStringLiteral("virt-10.0"), QStringLiteral("virt-2.6"), QStringLiteral("virt-9.2")}));
    // An alias resolves through its "(alias of …)" note, and a name that is not an alias resolves
    // to itself.
    EXPECT_EQ(catalog.resolvedMachineType(QStringLiteral("virt")), QStringLiteral("virt-10.0"));
    EXPECT_EQ(catalog.resolvedMachineType(QStringLiteral("virt-9.2")), QStringLiteral("virt-9.2"));
    EXPECT_TRUE(catalog.hasCpuModel(QStringLiteral("neoverse-n1")));
    // A model marked "(deprecated)" still counts under its bare name.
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
    // Three runs, one for each listing.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(QemuMachineCatalog::of(program), first);
    EXPECT_EQ(runs(), asked) << "the answer is kept for the same program";

    // An update puts a new QEMU in its place.
    standIn("virt                 QEMU 10.1 ARM Virtual Machine (alias of virt-10.1)\nvirt-10.1            QEMU 10.1 ARM Virtual Machine\n");
    // The script rewritten in the same second could keep its old modification time, so a distinct
    // time is set explicitly; UTIME_OMIT leaves the access time untouched.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(program).constData(), times, 0), 0);
    const QemuMachineCatalog updated = QemuMachineCatalog::of(program);
    EXPECT_EQ(updated.resolvedMachineType(QStringLiteral("virt")), QStringLiteral("virt-10.1"));
    EXPECT_FALSE(updated.hasMachineType(QStringLiteral("virt-10.0")));
    // The replaced program is asked all three listings again, not only the changed one.
    EXPECT_EQ(runs(), asked + 3);
}

TEST_F(QemuMachineCatalogTest, WithoutQEMUNothingIsKnown)
{
    EXPECT_THROW(QemuMachineCatalog::of(m_folder.path() + QStringLiteral("/none")), VirtualizationError);
    EXPECT_THROW(QemuMachineCatalog::of(QString()), VirtualizationError);
    EXPECT_THROW(QemuMachineCatalog::of(standIn("", "")), VirtualizationError) << "a program that lists no machine is no QEMU";
}

// Only a complete answer is kept: a CPU listing that fails, lists nothing or does not answer in time is told with what to
// check, and the next caller asks QEMU again and gets its answer.
TEST_F(QemuMachineCatalogTest, AListingThatFailedOrDidNotAnswerIsToldKeptByNobodyAndAskedAgain)
{
    // The text is the expected start of the failure, with %1 standing for the program's path.
    const struct {
        CpuListing listing;
        const char *told;
    } cases[] = {
        {CpuListing::fails, "QEMU at %1 failed when asked for its CPU models (exit status 1). "},
        {CpuListing::printsNothing, "QEMU at %1 listed no CPU models. "},
        // Shortened, the limit may pass in any of the three listings on a busy machine: it names the one it was in.
        {CpuListing::hangs, "QEMU at %1 did not answer when asked for "},
    };
    for (const auto &[listing, told] : cases) {
        SCOPED_TRACE(told);
        StandInQemu qemu;
        qemu.setCpuListing(listing);
        // Only the hanging case gets the 1 s limit, so the test does not sit out the default
        // limit.
        const QString failure = failureOf(qemu.program(), listing == CpuListing::hangs ? 1s : QemuMachineCatalog::defaultListingLimit);
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(told).arg(qemu.program()))) << failure.toStdString();
        if (listing == CpuListing::hangs) {
            // For a hang, only the stated limit and the start of the check sentence are asserted,
            // because the message may name any of the three listings.
            EXPECT_TRUE(failure.contains(QStringLiteral(" within 1 seconds. Check that QEMU runs (for instance \u201c") + qemu.program()))
                << failure.toStdString();
        } else {
            EXPECT_TRUE(failure.endsWith(checkOf(qemu.program(), "-cpu help"))) << failure.toStdString();
        }

        qemu.setCpuListing(CpuListing::answers);
        // Counting the -cpu runs before the retry shows the failed answer was not kept: exactly
        // one new -cpu run must follow.
        const int asked = qemu.runs("-cpu");
        const QemuMachineCatalog answered = QemuMachineCatalog::of(qemu.program());
        EXPECT_TRUE(answered.hasCpuModel(QStringLiteral("neoverse-n1")));
        EXPECT_EQ(answered.qemuVersion, QStringLiteral("10.0.2"));
        EXPECT_EQ(qemu.runs("-cpu"), asked + 1) << "what failed was asked again";
        EXPECT_EQ(QemuMachineCatalog::of(qemu.program()), answered);
        EXPECT_EQ(qemu.runs("-cpu"), asked + 1) << "a complete answer is kept";
    }
}

// Workers that ask at once while QEMU hangs start one QEMU: the others wait for its answer, each within its own limit,
// and its failure is kept by nobody.
TEST_F(QemuMachineCatalogTest, CallersAtTheSameTimeShareOneAskingOfAQEMUThatHangs)
{
    StandInQemu qemu;
    qemu.setCpuListing(CpuListing::hangs);
    const QFuture<QString> first = QtConcurrent::run([program = qemu.program()] { return failureOf(program); });
    // Waiting until the first worker's QEMU has reached its CPU listing makes sure an asking is
    // already under way when the second caller arrives.
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return qemu.runs("-cpu") == 1; }));

    // The second caller starts no QEMU of its own, yet it fails once its own 1 s limit passes,
    // with the same words it would get from a QEMU it had started.
    EXPECT_EQ(failureOf(qemu.program(), 1s), QStringLiteral("QEMU at %1 did not answer when asked for its CPU models within 1 seconds. ").arg(qemu.program())
                                                 + checkOf(qemu.program(), "-cpu help"));
    EXPECT_EQ(qemu.runs("-cpu"), 1) << "a second QEMU was started while the first hung";

    qemu.release();
    ASSERT_TRUE(EventLoopWait::waitUntil([&] { return first.isFinished(); }));
    EXPECT_EQ(first.result(),
              QStringLiteral("QEMU at %1 failed when asked for its CPU models (exit status 1). ").arg(qemu.program()) + checkOf(qemu.program(), "-cpu help"));

    qemu.setCpuListing(CpuListing::answers);
    EXPECT_EQ(failureOf(qemu.program()), QString());
    // A second -cpu run proves the first worker's failure was not kept for later callers.
    EXPECT_EQ(qemu.runs("-cpu"), 2);
}

// Every case lists the same machines, so "virt" always resolves to virt-10.0. Under TCG the
// expected CPU is neoverse-n1 when it is listed, otherwise cortex-a76, otherwise max; under KVM it
// is "host".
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
