// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

/**
 * Names the hidden items this run of the process makes for a while, so that
 * a later run can tell them from the ones a run that ended left behind
 * without comparing times: a run that was killed and one started in the
 * same second differ here, where their files' times need not. The tag is
 * the same for the whole life of a process and differs in every other
 * process, a child forked from it included (it is made of the boot, the
 * process ID, the process's start time and random bytes, since processes of
 * separate PID namespaces may share the rest).
 *
 * @code
 * const QByteArray name = '.' + finalName + ProcessRun::temporarySuffix();
 * ... later, in the same or another run ...
 * if (ProcessRun::tagOf(name) && *ProcessRun::tagOf(name) != ProcessRun::tag()) removeLeftover(name);
 * @endcode
 */
namespace ProcessRun {

/// This run's tag: up to 13 lower-case letters and digits.
QByteArray tag();

/// ".<random>-r<tag>": the end of the name of a temporary item made by this run.
QByteArray temporarySuffix();

/**
 * Makes this process another run from now on, as a start of the application
 * would: for tests that start the application again within one process. The
 * run it was counts as ended from then on, and the locks it held on its work
 * (RunHeldLocks) are let go.
 */
void beginAnotherRun();

/**
 * Whether the run with `runTag` still runs on this machine, this one included:
 * a run that has made a temporary name shows that it runs for as long as it
 * does, by the lock on its file in the data folder (RunLocks), which every
 * process sees whatever network or PID namespace it runs in; a run without
 * such a file (of a version that made none, or that could not make it) by
 * an abstract unix socket, which only processes of its network namespace
 * see. A run of a version that did not show it, or of another machine,
 * counts as ended; so does one whose process has ended. When it cannot be
 * asked (no descriptor left, say), the answer is that it runs, so that no
 * item in use is taken for a leftover.
 */
bool isRunning(QByteArrayView runTag);

/// Whether `text` is a run tag as tag() makes them.
bool isTag(QByteArrayView text);

/// The run tag at the end of `name`, when it ends as temporarySuffix() makes names end; none for any other name.
std::optional<QByteArray> tagOf(QByteArrayView name);

} // namespace ProcessRun
