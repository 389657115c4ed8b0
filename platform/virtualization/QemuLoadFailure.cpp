// SPDX-License-Identifier: MIT
#include "QemuLoadFailure.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr QStringView loadFailure = u"load of migration failed";
constexpr QStringView programPrefix = u"qemu-system-aarch64: ";

/// glibc's texts of the errors that a host, not a state, causes; QEMU writes them as strerror() gives them.
const QStringList &hostFailures()
{
    static const QStringList texts{
        QStringLiteral("No space left on device"), QStringLiteral("Disk quota exceeded"),    QStringLiteral("Cannot allocate memory"),
        QStringLiteral("Input/output error"),      QStringLiteral("Too many open files"),     QStringLiteral("Permission denied"),
        QStringLiteral("Operation not permitted"), QStringLiteral("Read-only file system"),   QStringLiteral("File too large"),
        QStringLiteral("Interrupted system call"), QStringLiteral("Resource temporarily unavailable"),
    };
    return texts;
}

/// QEMU's words for a stream that no machine could load.
const QStringList &brokenStream()
{
    static const QStringList texts{
        QStringLiteral("Not a migration stream"),
        QStringLiteral("Unknown savevm section type"),
        QStringLiteral("Error reading dirty bitmap"),
        // Page records whose flags, fill byte or block no QEMU writes. The RAM section lists every block and QEMU checks
        // them all against its own before the first page, so a page that names a block it lacks is no other machine's.
        QStringLiteral("Unknown combination of migration flags"),
        QStringLiteral("Found a zero page with value"),
        QStringLiteral("Can't find block"),
        // A block without a name: what a file read past its end gives, as no machine names a block "".
        QStringLiteral("Unknown ramblock \"\""),
        // A state saved with its memory behind QEMU's stream, read without it: the file lost its end.
        QStringLiteral("x-ignore-shared is off, but received capability is on"),
    };
    return texts;
}

/// QEMU's words for a whole state that was made for another machine.
const QStringList &otherMachine()
{
    static const QStringList texts{
        QStringLiteral("Unknown savevm section or instance"),
        QStringLiteral("Machine type received is"),
        QStringLiteral("of device 'cpu'"),
        QStringLiteral("Unknown ramblock"),
        QStringLiteral("Length mismatch"),
        QStringLiteral("Configuration section missing"),
    };
    return texts;
}

bool containsAny(const QString &text, const QStringList &parts)
{
    return std::any_of(parts.cbegin(), parts.cend(), [&text](const QString &part) { return text.contains(part); });
}

QStringList linesOf(const QString &qemuLog)
{
    return qemuLog.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

/// The index of QEMU's last "load of migration failed" line, or -1.
qsizetype loadFailureLine(const QStringList &lines)
{
    for (qsizetype index = lines.size() - 1; index >= 0; --index) {
        if (lines[index].contains(loadFailure))
            return index;
    }
    return -1;
}

/// The lines QEMU wrote about the failed load at `failure`: a few before it, and that line; earlier runs' lines stay out.
QStringList failureLines(const QStringList &lines, qsizetype failure)
{
    constexpr qsizetype said = 5;
    const qsizetype first = std::max<qsizetype>(0, failure - said);
    return lines.mid(first, failure - first + 1);
}

QString withoutProgram(QString line)
{
    line = line.trimmed();
    if (line.startsWith(programPrefix))
        line.remove(0, programPrefix.size());
    return line;
}

} // namespace

bool QemuLoadFailure::sharedFilesRefused(const QString &qemuLog)
{
    return qemuLog.contains(u"Back-end failed to process its internal state") || qemuLog.contains(u"Error loading back-end state");
}

QemuLoadFailure::Verdict QemuLoadFailure::verdict(const QString &qemuLog)
{
    const QStringList lines = linesOf(qemuLog);
    const qsizetype failure = loadFailureLine(lines);
    if (failure < 0)
        return Verdict::none;
    if (sharedFilesRefused(qemuLog))
        return Verdict::sharedFilesRefused;
    const QString said = failureLines(lines, failure).join(QLatin1Char('\n'));
    if (containsAny(said, brokenStream()))
        return Verdict::stateDamaged;
    if (containsAny(said, otherMachine()))
        return Verdict::otherMachine;
    const QString &line = lines[failure];
    const QString cause = line.mid(line.indexOf(loadFailure) + loadFailure.size());
    return containsAny(cause, hostFailures()) ? Verdict::hostFailed : Verdict::unexplained;
}

QString QemuLoadFailure::reason(const QString &qemuLog)
{
    const QStringList lines = linesOf(qemuLog);
    const qsizetype failure = loadFailureLine(lines);
    if (failure < 0)
        return lines.isEmpty() ? QString() : withoutProgram(lines.constLast());
    // QEMU says what it found wrong, then which device it was loading, then that the load failed: the line that names
    // the machine's part says most, else the one just before the failure.
    const QStringList said = failureLines(lines, failure);
    for (qsizetype index = said.size() - 2; index >= 0; --index) {
        if (containsAny(said[index], otherMachine()))
            return withoutProgram(said[index]);
    }
    if (said.size() > 1)
        return withoutProgram(said[said.size() - 2]);
    return withoutProgram(lines[failure].mid(lines[failure].indexOf(loadFailure)));
}
