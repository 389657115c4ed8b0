// SPDX-License-Identifier: MIT
#include "FailureEvidence.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

/// A kept file larger than this is cut to its end: logs are capped well below it, a disk image is no evidence.
constexpr qint64 largestKeptFile = qint64(16) << 20;
/// How much of the end of each kept file the failure message shows.
constexpr qint64 shownTail = 3000;

QString testName()
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        return QStringLiteral("outside-a-test");
    return QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());
}

/// The last `length` bytes of `path`, read without loading the rest.
QByteArray tailOf(const QString &path, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > length)
        file.seek(file.size() - length);
    return file.read(length);
}

/// Copies `from` to `to` in bounded pieces; a file past the limit keeps only its end.
bool copyEnd(const QString &from, const QString &to)
{
    QFile source(from);
    QFile destination(to);
    if (!source.open(QIODevice::ReadOnly) || !destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (source.size() > largestKeptFile)
        source.seek(source.size() - largestKeptFile);
    while (!source.atEnd()) {
        const QByteArray piece = source.read(qint64(1) << 20);
        if (piece.isEmpty() || destination.write(piece) != piece.size())
            return false;
    }
    return true;
}

} // namespace

QString FailureEvidence::rootFolder()
{
    const QByteArray chosen = qgetenv("ZOVOZU_TEST_EVIDENCE_DIR");
    return chosen.isEmpty() ? QStringLiteral(ZOVOZU_TEST_EVIDENCE_DIR) : QFile::decodeName(chosen);
}

QString FailureEvidence::collect() const
{
    if (!::testing::Test::HasFailure())
        return {};
    const QString folder = rootFolder() + QLatin1Char('/') + testName() + QLatin1Char('-')
                           + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-')
                           + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(folder);
    QString shown;
    for (const auto &[name, report] : m_reports) {
        const QString text = report();
        QFile file(folder + QLatin1Char('/') + name + QStringLiteral(".txt"));
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8() + '\n');
        shown += QStringLiteral("\n--- %1:\n%2\n").arg(name, text);
    }
    for (const QString &kept : m_folders) {
        const QString base = QFileInfo(kept).fileName();
        QDirIterator files(kept, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = base + QLatin1Char('/') + QDir(kept).relativeFilePath(path);
            const QString copy = folder + QLatin1Char('/') + relative;
            QDir().mkpath(QFileInfo(copy).path());
            if (!copyEnd(path, copy))
                shown += QStringLiteral("\n--- %1 could not be kept\n").arg(relative);
            shown += QStringLiteral("\n--- end of %1:\n%2\n").arg(relative, QString::fromUtf8(tailOf(path, shownTail)));
        }
    }
    ADD_FAILURE() << "What the machine and its guest left is kept in " << folder.toStdString() << shown.toStdString();
    return folder;
}
