// SPDX-License-Identifier: MIT
#include "LibraryLockRecord.h"

#include <QList>
#include <QSysInfo>

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace {

/// The name the record gives, whatever the process is called: it is part of the file's format.
constexpr char applicationName[] = "DuvuzodOvevav";
/// The lines of a record: three, or five in the earlier form.
constexpr qsizetype recordLines = 3;
constexpr qsizetype earlierRecordLines = 5;

bool isDecimal(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char byte) { return byte >= '0' && byte <= '9'; });
}

/// The process number as the record writes it: decimal, without a sign or a leading zero, within pid_t.
std::optional<pid_t> processNumber(const QByteArray &text)
{
    if (!isDecimal(text) || text.startsWith('0') || text.size() > std::numeric_limits<pid_t>::digits10 + 1)
        return std::nullopt;
    bool isNumber = false;
    const qint64 number = text.toLongLong(&isNumber);
    if (!isNumber || number <= 0 || number > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid_t(number);
}

/// The machine's and the boot's identifiers of the earlier form: hexadecimal, with dashes; empty where the system had none.
bool isIdentifier(const QByteArray &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](char byte) {
        return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F') || byte == '-';
    });
}

/// Whether `line`, the line at `index` of a record, is whole, or (`isWhole` false) the start of such a line a cut left.
bool fitsLine(qsizetype index, const QByteArray &line, bool isWhole)
{
    switch (index) {
    case 0:
        // A number cut short is still digits, and never begins with a zero; a whole one is a process number.
        return isWhole ? processNumber(line).has_value() : (line.isEmpty() || processNumber(line).has_value());
    case 1:
        return isWhole ? line == applicationName : QByteArray(applicationName).startsWith(line);
    case 2:
        // Any host name, an empty one included: a machine may have none.
        return true;
    default:
        return isIdentifier(line);
    }
}

/// Whether `lines` (a record split at its line ends, the last one cut short when `isWhole` is false) fit the record's form.
bool fitsRecord(const QList<QByteArray> &lines, bool isWhole)
{
    for (qsizetype index = 0; index < lines.size(); ++index) {
        if (!fitsLine(index, lines.at(index), isWhole || index < lines.size() - 1))
            return false;
    }
    return true;
}

} // namespace

QByteArray LibraryLockRecord::ofThisProcess()
{
    return QByteArray::number(qint64(::getpid())) + '\n' + applicationName + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

bool LibraryLockRecord::isOwnContent(const QByteArray &content)
{
    // Nothing: made, and not yet written, when its owner ended; or the zeros some file systems leave of a write a power cut lost.
    if (std::all_of(content.cbegin(), content.cend(), [](char byte) { return byte == '\0'; }))
        return true;
    if (content.contains('\0'))
        return false;
    // A write cut short leaves any start of a record: its whole lines and the beginning of the next one, which is
    // empty when the cut fell on a line end. Three whole lines are the record; four are the start of the earlier form.
    QList<QByteArray> lines = content.split('\n');
    const qsizetype wholeLines = lines.size() - 1;
    if (wholeLines > earlierRecordLines || (wholeLines == earlierRecordLines && !lines.constLast().isEmpty()))
        return false;
    return fitsRecord(lines, false);
}

std::optional<pid_t> LibraryLockRecord::ownerOn(const QByteArray &content, const QString &hostName)
{
    if (content.contains('\0') || !content.endsWith('\n'))
        return std::nullopt;
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast();
    if ((lines.size() != recordLines && lines.size() != earlierRecordLines) || !fitsRecord(lines, true)
        || QString::fromUtf8(lines.at(2)) != hostName)
        return std::nullopt;
    return processNumber(lines.at(0));
}
