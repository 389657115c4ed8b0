// SPDX-License-Identifier: MIT
#include "ProcessRun.h"

#include "ProcessIdentity.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ProcessRun {

namespace {

    constexpr char tagMark[] = "-r";

    QByteArray base36(quint64 value) { return QByteArray::number(value, 36); }

    bool isLetterOrDigit(char byte) { return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z'); }

    bool isTagText(QByteArrayView text)
    {
        return !text.isEmpty() && text.size() <= 13 && std::all_of(text.begin(), text.end(), isLetterOrDigit);
    }

} // namespace

namespace {

    QMutex mutex;
    pid_t taggedProcess = 0;
    QByteArray cached;
    quint64 runsBefore = 0;

} // namespace

QByteArray tag()
{
    // Computed again in a forked child, which is a run of its own.
    const QMutexLocker locker(&mutex);
    if (taggedProcess != ::getpid()) {
        const ProcessIdentity self = ProcessIdentity::current();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(self.bootID.toUtf8());
        hash.addData(QByteArray::number(self.processID) + '/' + QByteArray::number(self.startTicks) + '/' + QByteArray::number(runsBefore));
        quint64 value = 0;
        std::memcpy(&value, hash.result().constData(), sizeof value);
        cached = base36(value);
        taggedProcess = ::getpid();
    }
    return cached;
}

void beginAnotherRun()
{
    const QMutexLocker locker(&mutex);
    ++runsBefore;
    taggedProcess = 0;
}

QByteArray temporarySuffix()
{
    return '.' + base36(QRandomGenerator::global()->generate64()) + tagMark + tag();
}

std::optional<QByteArray> tagOf(QByteArrayView name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return std::nullopt;
    // What comes before the tag is the random part, after a word such as "linking-" where the name has one.
    const QByteArrayView end = name.sliced(dot + 1);
    const qsizetype mark = end.lastIndexOf(QByteArrayView(tagMark));
    if (mark < 1 || !isTagText(end.sliced(mark + 2))
        || !std::all_of(end.begin(), end.begin() + mark, [](char byte) { return isLetterOrDigit(byte) || byte == '-'; }))
        return std::nullopt;
    return end.sliced(mark + 2).toByteArray();
}

} // namespace ProcessRun
