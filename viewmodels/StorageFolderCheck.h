// SPDX-License-Identifier: MIT
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

/**
 * Whether the folder a new VM is to go into can take it: there, a folder,
 * and writable by this user. The folder may sit on a network share or a disk
 * that spins up, so each look runs on a worker; until its answer lands the
 * verdict is `checking`, and an answer about a folder asked before the
 * latest one is dropped, so an older answer never lands over a newer one.
 * Every change of the verdict emits changed(). GUI thread only, apart from
 * lookUp().
 *
 * @code
 * m_storageFolder.check(path);         // verdict() is checking
 * ... changed() ...
 * if (const auto refusal = m_storageFolder.refusal()) // "The storage folder does not exist. ..."
 * @endcode
 */
class StorageFolderCheck final : public QObject
{
    Q_OBJECT

public:
    enum class Verdict { checking, missing, unwritable, usable };

    /// What is at `path` now. It reads the disk: call it on a worker.
    static Verdict lookUp(const QString &path);

    explicit StorageFolderCheck(QObject *parent = nullptr);

    /// Looks at `path` afresh; an empty path is no folder, said at once.
    void check(const QString &path);
    /// Looks at `path` afresh, as check() does, and resumes once the verdict is known.
    QCoro::Task<> settle(QString path);
    Verdict verdict() const { return m_verdict; }
    /// Why no VM can go into the folder, or that it is still being looked at; none once it is known to do.
    std::optional<QString> refusal() const;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> settle(QString path, quint64 look);
    void setVerdict(Verdict verdict);

    Verdict m_verdict = Verdict::checking;
    /// The number of the latest look; the answer of any other is dropped.
    quint64 m_looks = 0;
};
