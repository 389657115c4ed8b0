// SPDX-License-Identifier: MIT
#include "QemuLoadFailure.h"

#include <gtest/gtest.h>

using Verdict = QemuLoadFailure::Verdict;

// The logs are QEMU 10.0's own, as it ends a restore that fails.
TEST(QemuLoadFailureTest, OnlyABrokenStreamCondemnsAStateNeverAnotherMachineAHostFailureACrashOrWordsThatSayNeither)
{
    const struct {
        const char *log;
        Verdict verdict;
        const char *reason;
    } cases[] = {
        {"qemu-system-aarch64: Not a migration stream\nqemu-system-aarch64: load of migration failed: Invalid argument", Verdict::stateDamaged,
         "Not a migration stream"},
        // A state of a machine with shared folders whose file lost its end, and with it the memory behind QEMU's stream.
        {"qemu-system-aarch64: Capability x-ignore-shared is off, but received capability is on\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::stateDamaged, "Capability x-ignore-shared is off, but received capability is on"},
        {"qemu-system-aarch64: Error reading dirty bitmap\nqemu-system-aarch64: error while loading state for instance 0x0 of device 'ram'\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::stateDamaged, "error while loading state for instance 0x0 of device 'ram'"},
        // States of this application's own making, damaged, as QEMU 10.0.2 refuses them on the machine that saved them:
        // cut to half its length (the memory's records run past the end of the file),
        {"qemu-system-aarch64: Unknown ramblock \"\", cannot accept migration\n"
         "qemu-system-aarch64: error while loading state for instance 0x0 of device 'ram'\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::stateDamaged, "Unknown ramblock \"\", cannot accept migration"},
        // 64 KiB zeroed 1 MiB into a plain stream,
        {"qemu-system-aarch64: Unknown combination of migration flags: 0x0\nqemu-system-aarch64: error while loading state section id 1(ram)\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::stateDamaged, "error while loading state section id 1(ram)"},
        // 64 bytes flipped in a plain stream.
        {"qemu-system-aarch64: Found a zero page with value 90\nqemu-system-aarch64: error while loading state section id 2(ram)\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::stateDamaged, "error while loading state section id 2(ram)"},
        {"qemu-system-aarch64: Can't find block \xef\xbf\xbd\xef\xbf\xbdo\xef\xbf\xbd_\nqemu-system-aarch64: Illegal RAM offset 4b27000\n"
         "qemu-system-aarch64: error while loading state section id 1(ram)\nqemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::stateDamaged, "error while loading state section id 1(ram)"},
        // Words that say neither: the caller judges them by who refused the state.
        {"qemu-system-aarch64: error while loading state section id 2(ram)\nqemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::unexplained, "error while loading state section id 2(ram)"},
        {"qemu-system-aarch64: load of migration failed: No such file or directory", Verdict::unexplained,
         "load of migration failed: No such file or directory"},
        // A block the stream names and this machine lacks, in the list QEMU checks first, is another machine's.
        {"qemu-system-aarch64: Unknown ramblock \"0000:00:03.0/virtio-net-pci.rom\", cannot accept migration\n"
         "qemu-system-aarch64: error while loading state for instance 0x0 of device 'ram'\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::otherMachine, "Unknown ramblock \"0000:00:03.0/virtio-net-pci.rom\", cannot accept migration"},
        // The machine lacks a device the state names: a QEMU or an application that gives the machine other devices.
        {"qemu-system-aarch64: Unknown savevm section or instance '0000:00:06.0/virtio-balloon' 0. Make sure that your current VM setup "
         "matches your saved VM setup, including any hotplugged devices\nqemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::otherMachine,
         "Unknown savevm section or instance '0000:00:06.0/virtio-balloon' 0. Make sure that your current VM setup matches your saved VM "
         "setup, including any hotplugged devices"},
        {"qemu-system-aarch64: Machine type received is 'virt-10.0' and local is 'virt-9.2'\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::otherMachine, "Machine type received is 'virt-10.0' and local is 'virt-9.2'"},
        // Another CPU model: QEMU's errno is EPERM, which is no host's failure here.
        {"qemu-system-aarch64: error while loading state for instance 0x0 of device 'cpu'\n"
         "qemu-system-aarch64: load of migration failed: Operation not permitted",
         Verdict::otherMachine, "error while loading state for instance 0x0 of device 'cpu'"},
        {"qemu-system-aarch64: Invalid value 291 expecting positive value <= 274\nqemu-system-aarch64: Failed to load cpu:cpreg_vmstate_array_len\n"
         "qemu-system-aarch64: error while loading state for instance 0x0 of device 'cpu'\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         Verdict::otherMachine, "error while loading state for instance 0x0 of device 'cpu'"},
        // Nothing says the stream is broken: the state is not given up on a guess.
        {"qemu-system-aarch64: load of migration failed: Operation not supported", Verdict::unexplained,
         "load of migration failed: Operation not supported"},
        {"qemu-system-aarch64: load of migration failed: No space left on device", Verdict::hostFailed, "load of migration failed: No space left on device"},
        {"qemu-system-aarch64: load of migration failed: Cannot allocate memory", Verdict::hostFailed, "load of migration failed: Cannot allocate memory"},
        {"qemu-system-aarch64: load of migration failed: Input/output error", Verdict::hostFailed, "load of migration failed: Input/output error"},
        {"qemu-system-aarch64: load of migration failed: Permission denied", Verdict::hostFailed, "load of migration failed: Permission denied"},
        // An earlier run's words in the same log say nothing of this one.
        {"qemu-system-aarch64: Not a migration stream\n1\n2\n3\n4\n5\n6\nqemu-system-aarch64: load of migration failed: No space left on device",
         Verdict::hostFailed, "6"},
        {"qemu-system-aarch64: Failed to open file: No such file or directory", Verdict::none, "Failed to open file: No such file or directory"},
        {"qemu-system-aarch64: terminating on signal 9", Verdict::none, "terminating on signal 9"},
        {"", Verdict::none, ""},
    };
    for (const auto &[log, verdict, reason] : cases) {
        EXPECT_EQ(QemuLoadFailure::verdict(QString::fromUtf8(log)), verdict) << log;
        EXPECT_EQ(QemuLoadFailure::reason(QString::fromUtf8(log)).toStdString(), reason) << log;
    }
}

TEST(QemuLoadFailureTest, AShareServerThatRefusesTheFilesItIsGivenBackIsToldFromAHostsIOError)
{
    const struct {
        const char *log;
        bool refused;
    } cases[] = {
        {"qemu-system-aarch64: Error loading back-end state of virtio-user-fs device /machine/peripheral-anon/device[1]/virtio-backend "
         "(tag: \"automation\"): Back-end failed to process its internal state\n"
         "qemu-system-aarch64: load of migration failed: Input/output error",
         true},
        {"qemu-system-aarch64: load of migration failed: Input/output error", false},
        {"qemu-system-aarch64: Capability x-ignore-shared is off, but received capability is on\n"
         "qemu-system-aarch64: load of migration failed: Invalid argument",
         false},
    };
    for (const auto &[log, refused] : cases) {
        EXPECT_EQ(QemuLoadFailure::sharedFilesRefused(QString::fromUtf8(log)), refused) << log;
        EXPECT_EQ(QemuLoadFailure::verdict(QString::fromUtf8(log)) == Verdict::sharedFilesRefused, refused) << log;
    }
}
