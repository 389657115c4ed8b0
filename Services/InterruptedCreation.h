// SPDX-License-Identifier: MIT
#pragma once

#include <QSet>
#include <QUuid>

class LoggingService;
struct VMBundle;

/**
 * A VM whose creation was cut short, by a crash or a kill of the
 * application: its stored install state still says it is being made
 * (preparing the bundle, downloading the restore image, installing macOS;
 * "not installed" is where a hand-made bundle rests, so it does not count),
 * and this run of the application never wrote it: a creation in flight here
 * writes its VM through the library first, while one that an earlier run
 * began, however short a moment ago, was not. Such a VM never
 * becomes usable, so a load shows it as failed (it cannot start, Delete is
 * offered), with a line in its log. The VM itself is never removed here:
 * the user may have renamed it or put files of their own in its folder
 * meanwhile. Nothing is written; the state is the loaded record's.
 */
namespace InterruptedCreation {

/// Marks `bundle` failed when its creation was cut short, that is, when it is being made and not among `writtenByThisRun`; returns whether it did.
bool settle(VMBundle &bundle, const QSet<QUuid> &writtenByThisRun, const LoggingService &logging);

} // namespace InterruptedCreation
