// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QUuid>

/**
 * Appends whole lines to the file a log record names. A bundle's log is
 * <bundle>/Logs/duvuzodovevav.log: the bundle folder and its Logs folder are
 * opened without following links (a Logs link is replaced by a folder of
 * our own), so a bundle from anywhere cannot make the log write elsewhere. A
 * bundle folder that has gone, or is a link, gets no log: its lines go to
 * the application log rather than bringing back an empty bundle folder. A
 * record may name the VM whose folder it must be (bundleOf()): a folder
 * whose Metadata.json names another VM (two folders swapped since the line
 * was logged) gets none of its lines either, they go to the application
 * log. The application log's folders are made when missing. Throws
 * PlatformError.
 *
 * The writer process, a forked child and the application itself (when it
 * has no writer process) all write through here.
 */
namespace LogFileAppender {

/// `bundle` empty for the application log at `applicationLog`; paths in the file system's encoding.
void append(const QByteArray &bundle, const QByteArray &applicationLog, const QByteArray &lines);

/// What a record carries as its bundle: the folder's path and, when given, after a NUL, the VM the folder must hold.
QByteArray bundleOf(const QByteArray &path, const QUuid &vm);

/// The line that reports a failed append, as it is printed.
QByteArray failureLine(const char *what);

} // namespace LogFileAppender
