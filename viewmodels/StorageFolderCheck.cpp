// SPDX-License-Identifier: MIT
#include "StorageFolderCheck.h"

#include "BackgroundWork.h"
#include "PathLookup.h"

#include <QPointer>

StorageFolderCheck::Verdict StorageFolderCheck::lookUp(const QString &path)
{
    // An empty path is missing without touching the disk, as is anything that does not lead to a
    // folder.
    if (path.isEmpty() || !PathLookup::leadsToFolder(path))
        return Verdict::missing;
    // A folder that exists is usable only when writable, else unwritable.
    return PathLookup::isWritableFolder(path) ? Verdict::usable : Verdict::unwritable;
}

StorageFolderCheck::StorageFolderCheck(QObject *parent)
    : QObject(parent)
{
}

void StorageFolderCheck::check(const QString &path)
{
    // Every call takes a new number, even for an empty path, so it also drops the answers of looks
    // still running.
    const quint64 look = ++m_looks;
    if (path.isEmpty()) {
        setVerdict(Verdict::missing);
        return;
    }
    // The verdict stays checking until the worker's answer lands.
    setVerdict(Verdict::checking);
    settle(path, look);
}

QCoro::Task<> StorageFolderCheck::settle(QString path)
{
    const quint64 look = ++m_looks;
    if (path.isEmpty()) {
        setVerdict(Verdict::missing);
        co_return;
    }
    setVerdict(Verdict::checking);
    co_await settle(std::move(path), look);
}

QCoro::Task<> StorageFolderCheck::settle(QString path, quint64 look)
{
    const QPointer<StorageFolderCheck> self(this);
    const Verdict verdict = co_await BackgroundWork::run(&StorageFolderCheck::lookUp, path);
    // Example: look 1 asks about A, then look 2 about B; A's answer returns with look 1 ≠ 2 and is
    // dropped.
    if (self && look == m_looks)
        setVerdict(verdict);
}

void StorageFolderCheck::setVerdict(Verdict verdict)
{
    // An unchanged verdict emits nothing.
    if (verdict == m_verdict)
        return;
    m_verdict = verdict;
    Q_EMIT changed();
}

std::optional<QString> StorageFolderCheck::refusal() const
{
    switch (m_verdict) {
    case Verdict::checking:
        return QStringLiteral("Checking the storage folder…");
    case Verdict::missing:
        return QStringLiteral("The storage folder does not exist. Choose another folder.");
    case Verdict::unwritable:
        return QStringLiteral("The storage folder cannot be written to. Choose another folder.");
    case Verdict::usable:
        // A usable folder has no refusal.
        break;
    }
    return std::nullopt;
}
