// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>

class LoggingService;
struct VMBundle;

/**
 * A VM whose creation was cut short, by a crash or a kill of the
 * application: its stored install state still says it is being made
 * (preparing the bundle, downloading the restore image, installing macOS;
 * "not installed" is where a hand-made bundle rests, so it does not count),
 * and its metadata was last written before `cutoff`, the moment from which
 * this process may have a creation of its own in flight. Such a VM never
 * becomes usable, so a load shows it as failed (it cannot start, Delete is
 * offered), with a line in its log. The VM itself is never removed here:
 * the user may have renamed it or put files of their own in its folder
 * meanwhile. Nothing is written; the state is the loaded record's.
 */
namespace InterruptedCreation {

/// Marks `bundle` failed when its creation was cut short before `cutoff`; returns whether it did.
bool settle(VMBundle &bundle, const QDateTime &cutoff, const LoggingService &logging);

} // namespace InterruptedCreation
