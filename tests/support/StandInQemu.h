// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/**
 * A stand-in qemu-system-aarch64, in a folder of its own (a new program to
 * QemuMachineCatalog), that lists what QEMU 10.0.2 lists, except that its
 * `-cpu help` does what the test sets: answer, fail, print nothing, or hang
 * until release() (or until it is ended). Each run is counted by its first
 * argument.
 *
 * @code
 * StandInQemu qemu;
 * qemu.setCpuListing(StandInQemu::CpuListing::hangs);
 * ... // something asks QEMU; qemu.runs("-cpu") == 1 once it hangs
 * qemu.release(); // the hanging listing ends, failing
 * @endcode
 */
class StandInQemu final
{
public:
    enum class CpuListing { answers, fails, printsNothing, hangs };

    StandInQemu()
    {
        EXPECT_EQ(::mkfifo(QFile::encodeName(path("hold")).constData(), 0600), 0);
        // Held open for both ends, so a listing opens it at once and waits only in its read, and a release never waits.
        m_hold = ::open(QFile::encodeName(path("hold")).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_hold, 0);
        setCpuListing(CpuListing::answers);
        QFile script(program());
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "printf '%s\\n' \"$1\" >>'%1'\n"
                                    "case \"$1\" in\n"
                                    "--version) printf 'QEMU emulator version 10.0.2 (Debian 1:10.0.2+ds-2)\\n' ;;\n"
                                    "-machine) printf 'Supported machines are:\\nvirt                 QEMU 10.0 ARM Virtual Machine (alias of "
                                    "virt-10.0)\\nvirt-10.0            QEMU 10.0 ARM Virtual Machine\\nvirt-9.2             QEMU 9.2 ARM Virtual "
                                    "Machine\\n' ;;\n"
                                    "-cpu)\n"
                                    "  read -r listing <'%2'\n"
                                    "  case \"$listing\" in\n"
                                    "  fails) exit 1 ;;\n"
                                    "  printsNothing) exit 0 ;;\n"
                                    "  hangs) read -r line <'%3'; exit 1 ;;\n"
                                    "  esac\n"
                                    "  printf 'Available CPUs:\\n  cortex-a57\\n  cortex-a76\\n  max\\n  neoverse-n1\\n' ;;\n"
                                    "esac\n")
                         .arg(path("runs"), path("cpu-listing"), path("hold"))
                         .toUtf8());
        script.close();
        EXPECT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    ~StandInQemu()
    {
        release();
        if (m_hold >= 0)
            ::close(m_hold);
    }

    StandInQemu(const StandInQemu &) = delete;
    StandInQemu &operator=(const StandInQemu &) = delete;

    QString program() const { return path("qemu-system-aarch64"); }

    /// What `-cpu help` does from its next run on. Set to hang, it first takes back what an earlier release() left unread.
    void setCpuListing(CpuListing listing)
    {
        if (listing == CpuListing::hangs && m_hold >= 0) {
            char unread[256];
            while (::read(m_hold, unread, sizeof unread) > 0) {
            }
        }
        static constexpr const char *names[] = {"answers", "fails", "printsNothing", "hangs"};
        QFile file(path("cpu-listing"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(names[int(listing)]) + '\n');
    }

    /// Ends every listing that hangs now: each fails.
    void release()
    {
        const QByteArray lines(64, '\n');
        EXPECT_TRUE(m_hold < 0 || ::write(m_hold, lines.constData(), size_t(lines.size())) > 0);
    }

    /// How many times the stand-in was run with `argument` first ("--version", "-machine", "-cpu").
    int runs(const char *argument) const
    {
        QFile file(path("runs"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(file.readAll().split('\n').count(QByteArray(argument)));
    }

private:
    QString path(const char *name) const { return m_folder.path() + QLatin1Char('/') + QLatin1String(name); }

    QTemporaryDir m_folder;
    int m_hold = -1;
};
