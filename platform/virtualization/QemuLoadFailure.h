// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

/**
 * What QEMU's last words say about an incoming migration (a restore) that
 * failed. QEMU ends such a run with "load of migration failed: <reason>",
 * after the lines that say what it found wrong. Those lines tell three
 * kinds of refusal apart:
 *
 * - the stream itself is broken: not a migration stream, a section type
 *   that no QEMU writes, a page map that cannot be read, a page record that
 *   no QEMU writes (flags, a zero page that is not zero, a block without a
 *   name), or the memory this application copies behind QEMU's stream
 *   missing (a file cut short). Only this condemns the state;
 * - the state was made for another machine: a device this run lacks ("Unknown
 *   savevm section or instance"), another machine type, a CPU whose registers
 *   differ, memory of another size. The state is whole and loads into the
 *   machine it was saved from;
 * - the host failed the load (no space, no memory, an I/O error, a file it
 *   may not read), which says nothing about the state.
 *
 * A failure whose lines name none of these is unexplained: the state is not
 * given up on a guess, and the caller judges it by who refused it (the QEMU
 * and the machine that saved it, or others).
 */
namespace QemuLoadFailure {

enum class Verdict {
    /// QEMU did not report a failed load (it crashed, or failed before it read).
    none,
    stateDamaged,
    otherMachine,
    hostFailed,
    /// QEMU refused the state without saying that the stream is broken or made for another machine.
    unexplained,
    /// A shared folders' server refused the files it was given back (sharedFilesRefused()).
    sharedFilesRefused,
};

/// The verdict of `qemuLog`, the end of QEMU's log.
Verdict verdict(const QString &qemuLog);

/**
 * QEMU's own sentence for the failure, as a user may read it: the line that
 * says what it found wrong (without QEMU's program name), else the reason of
 * its "load of migration failed".
 */
QString reason(const QString &qemuLog);

/**
 * Whether the load failed because a shared folders' server (a vhost-user
 * back-end: virtiofsd) refused the state it was given back. It checks each
 * file the guest had open against the one it finds, so this says that the
 * shared files changed, not that the host failed: QEMU reports it as an
 * I/O error all the same.
 */
bool sharedFilesRefused(const QString &qemuLog);

} // namespace QemuLoadFailure
