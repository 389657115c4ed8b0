// SPDX-License-Identifier: MIT
#include "LibraryInstanceLock.h"

#include "../Services/FileSystemTraps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

using Acquisition = LibraryInstanceLock::Acquisition;

// An assertion failure here returns only from this helper, not from the calling test, so the test
// goes on with the file missing or short; the failure is still recorded.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Each test gets its own temporary folder as the data root, removed with its contents when the
// fixture is destroyed, so lock files left by one test never reach another.
class LibraryInstanceLockTest : public ::testing::Test
{
protected:
    QString root() const { return m_folder.path(); }
    QString lockPath() const { return root() + QStringLiteral("/Library.lock"); }

    QTemporaryDir m_folder;
};

// Whatever a past run left at the lock path, acquiring is expected to succeed. A second instance
// is refused with heldElsewhere only while the first is alive. So what keeps the library is a held
// lock, not the file's content.
TEST_F(LibraryInstanceLockTest, OnlyALockThatIsHeldKeepsTheLibrary)
{
    // Used so that the leftover records name this machine, the case in which their owner would be
    // looked up.
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const struct {
        const char *what;
        std::function<void()> leave;
    } leftovers[] = {
        {"nothing", [] {}},
        {"an empty file, as a crash while it was written leaves", [&] { writeFile(lockPath(), {}); }},
        {"a record cut short", [&] { writeFile(lockPath(), "4242\nDuvuzodOv"); }},
        {"the zeros a power cut can leave of a write", [&] { writeFile(lockPath(), QByteArray(24, '\0')); }},
        {"an earlier version's lock", [&] { writeFile(lockPath(), "4242\nDuvuzodOvevav\n" + host + "\n0123456789abcdef\n1234567\n"); }},
        {"another machine's owner", [&] { writeFile(lockPath(), "4242\nDuvuzodOvevav\nsome-other-machine\n"); }},
        {"a process of this machine that holds nothing", [&] { writeFile(lockPath(), "1\nDuvuzodOvevav\n" + host + '\n'); }},
        {"an unreadable file", [&] {
             writeFile(lockPath(), "1234\nDuvuzodOvevav\n" + host + '\n');
             ASSERT_EQ(::chmod(QFile::encodeName(lockPath()).constData(), 0), 0);
         }},
    };
    // The leftovers run in turn in one folder; each iteration clears the lock path at its end.
    for (const auto &leftover : leftovers) {
        SCOPED_TRACE(leftover.what);
        leftover.leave();
        // Held in an optional so that reset() can destroy the first lock, and release it, partway
        // through the iteration.
        std::optional<LibraryInstanceLock> first(std::in_place, root());
        // On failure the refusal text is printed, which is the only way to see why a leftover
        // blocked the library.
        ASSERT_EQ(first->acquire(), Acquisition::acquired) << first->unavailableText().toStdString();
        // Whatever was left, even a mode-0 file, a regular file that is not a link stands at the
        // lock path after acquiring.
        EXPECT_TRUE(QFileInfo(lockPath()).isFile() && !QFileInfo(lockPath()).isSymLink());

        // Held now: another instance of the library is refused, until the first one goes.
        LibraryInstanceLock second(root());
        // heldElsewhere, not unavailable: the file now belongs to a live lock, not to a stranger.
        EXPECT_EQ(second.acquire(), Acquisition::heldElsewhere);
        first.reset();
        // Acquiring works again once the first lock is destroyed, without any cleanup in between.
        LibraryInstanceLock third(root());
        EXPECT_EQ(third.acquire(), Acquisition::acquired);

        // Each case starts from a clean folder.
        QFile::remove(lockPath());
    }
}

// Anything at the lock path that the application did not write gives unavailable, a message naming
// its kind and path, and no change to it. Once it has been removed, acquiring works.
TEST_F(LibraryInstanceLockTest, WhatTheApplicationDidNotMakeIsLeftAsItIsAndNamed)
{
    const QString elsewhere = root() + QStringLiteral("/elsewhere.txt");
    // A well-formed owner record of this machine. In the hard-link case, a file with this content
    // is still expected to be refused, so content alone does not make a file the application's
    // own.
    const QByteArray record = "1234\nDuvuzodOvevav\n" + QSysInfo::machineHostName().toUtf8() + '\n';
    const QByteArray path = QFile::encodeName(lockPath());
    // A file that cannot be opened reads as a marker text that equals no expected content, so a
    // removed or unreadable file fails the untouched check.
    const auto contentOf = [](const QString &file) {
        QFile opened(file);
        return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray("(unreadable)");
    };
    // named is the phrase expected in the message; leave creates the item; isUntouched checks it
    // after the refused acquire.
    const struct {
        const char *what;
        const char *named;
        std::function<void()> leave;
        std::function<bool()> isUntouched;
    } items[] = {
        {"a folder with the user's files", "a folder",
         [&] {
             // A nested file is checked, so emptying or deleting the folder would fail the
             // untouched check.
             ASSERT_TRUE(QDir().mkpath(lockPath() + QStringLiteral("/sub")));
             writeFile(lockPath() + QStringLiteral("/sub/mine.txt"), "mine");
         },
         [&] { return contentOf(lockPath() + QStringLiteral("/sub/mine.txt")) == "mine"; }},
        {"a dangling link", "a link", [&] { ASSERT_EQ(::symlink("/nonexistent/zovozu-lock", path.constData()), 0); },
         [&] { return QFileInfo(lockPath()).symLinkTarget() == QStringLiteral("/nonexistent/zovozu-lock"); }},
        {"a link to another file", "a link",
         [&] {
             writeFile(elsewhere, "keep me");
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), path.constData()), 0);
         },
         [&] { return QFileInfo(lockPath()).isSymLink() && contentOf(elsewhere) == "keep me"; }},
        {"a pipe", "a pipe", [&] { ASSERT_EQ(::mkfifo(path.constData(), 0600), 0); },
         [&] {
             // lstat examines the path itself; contentOf is not used here because opening a FIFO
             // for reading blocks until a writer opens it.
             struct stat status {
             };
             return ::lstat(path.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
         }},
        {"a file of the user's", "a file that it did not make", [&] { writeFile(lockPath(), QByteArrayLiteral("\x00\xff\x7f not a lock")); },
         [&] { return contentOf(lockPath()) == QByteArrayLiteral("\x00\xff\x7f not a lock"); }},
        {"a text of the user's", "a file that it did not make", [&] { writeFile(lockPath(), "notes\nabout my library\n"); },
         [&] { return contentOf(lockPath()) == "notes\nabout my library\n"; }},
        // Short texts whose first line is a number, or empty, as an owner record's is.
        {"a note under an empty line", "a file that it did not make", [&] { writeFile(lockPath(), "\nmy notes\n"); },
         [&] { return contentOf(lockPath()) == "\nmy notes\n"; }},
        {"a note under a year", "a file that it did not make", [&] { writeFile(lockPath(), "2024\nTODO: taxes\n"); },
         [&] { return contentOf(lockPath()) == "2024\nTODO: taxes\n"; }},
        {"three numbers", "a file that it did not make", [&] { writeFile(lockPath(), "12\n34\n56\n"); },
         [&] { return contentOf(lockPath()) == "12\n34\n56\n"; }},
        {"a second name of another file", "a file that it did not make",
         [&] {
             writeFile(elsewhere, record);
             ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(), path.constData()), 0);
         },
         [&] { return contentOf(elsewhere) == record && contentOf(lockPath()) == record; }},
    };
    for (const auto &item : items) {
        SCOPED_TRACE(item.what);
        item.leave();
        LibraryInstanceLock lock(root());
        // unavailable, not heldElsewhere: nobody holds the library, yet it cannot be opened.
        EXPECT_EQ(lock.acquire(), Acquisition::unavailable);
        // The whole text is compared: %1 is the item's kind phrase and %2 the lock path.
        EXPECT_EQ(lock.unavailableText(), QStringLiteral("Zovozu VM Lab cannot open its library because %1 lies where it keeps its lock file: %2. "
                                                         "Nothing there was changed. Move it elsewhere, then start again.")
                                              .arg(QString::fromUtf8(item.named), lockPath()));
        EXPECT_TRUE(item.isUntouched());

        // Once the user has moved it away, the library opens.
        ASSERT_TRUE(QFileInfo(lockPath()).isDir() ? QDir(lockPath()).removeRecursively() : ::unlink(path.constData()) == 0);
        // Clears the target of the link cases. For the other items there is no such file, and
        // remove only returns false.
        QFile::remove(elsewhere);
        LibraryInstanceLock after(root());
        EXPECT_EQ(after.acquire(), Acquisition::acquired) << after.unavailableText().toStdString();
        // Removes the lock file that the successful acquire left, so the next item starts from an
        // empty folder.
        QFile::remove(lockPath());
    }
}

// The lock that flock(1) takes on the same path is expected to count as held, so the library is
// refused to a second instance even when the holder is no instance of this application.
TEST_F(LibraryInstanceLockTest, AnOwnerRunningInAnotherProcessKeepsTheLibrary)
{
    // flock(1) holds the lock until its shell reads the end of its input.
    QProcess owner;
    // flock runs the shell command while it holds the lock: "echo held" says the lock is taken,
    // and "read line" blocks until standard input is closed.
    owner.start(QStringLiteral("flock"), {lockPath(), QStringLiteral("-c"), QStringLiteral("echo held; read line")});
    ASSERT_TRUE(owner.waitForStarted());
    // Waits for the signal before acquiring; otherwise acquire could run before flock holds the
    // lock. waitForReadyRead fails on its default timeout.
    while (!owner.readAllStandardOutput().contains("held"))
        ASSERT_TRUE(owner.waitForReadyRead()) << "flock(1) did not take the lock";

    LibraryInstanceLock second(root());
    EXPECT_EQ(second.acquire(), Acquisition::heldElsewhere);
    // Bringing an instance forward needs something of ours listening, and flock(1) is not.
    EXPECT_FALSE(second.bringRunningInstanceForward()) << "no instance of ours listens";

    // Closing standard input ends the read, so the shell exits and flock releases the lock.
    owner.closeWriteChannel();
    ASSERT_TRUE(owner.waitForFinished());
    LibraryInstanceLock after(root());
    EXPECT_EQ(after.acquire(), Acquisition::acquired);
}

// Once an instance has stopped listening, a new start cannot call it forward. It must wait for the
// lock and get it as soon as the first instance is destroyed.
TEST_F(LibraryInstanceLockTest, AStartWhileTheFirstIsEndingWaitsForTheLibraryInsteadOfCallingOnAWindowThatIsGone)
{
    auto first = std::make_unique<LibraryInstanceLock>(root());
    ASSERT_EQ(first->acquire(), Acquisition::acquired);
    // Its last window has closed; its work is stopping.
    first->stopListening();

    LibraryInstanceLock second(root());
    ASSERT_EQ(second.acquire(), Acquisition::heldElsewhere);
    EXPECT_FALSE(second.bringRunningInstanceForward()) << "no window of the ending instance can come forward";
    // The first ends while the second waits.
    QTimer::singleShot(0, [&first] { first.reset(); });
    EXPECT_EQ(second.waitForRelease(std::chrono::minutes(1)), Acquisition::acquired);
    // Confirms the release came from the destruction, not from some other path.
    EXPECT_FALSE(first);
}

// An empty lock file is left in place. Even with it there, a data folder that cannot be written is
// expected to make acquire fail with a plain message.
TEST_F(LibraryInstanceLockTest, AFolderThatCannotBeWrittenIsSaidPlainly)
{
    writeFile(lockPath(), {});
    const QByteArray folder = QFile::encodeName(root());
    // 0555 keeps the folder readable and enterable but removes write permission.
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    // Root ignores the mode; an immutable folder stops root as well.
    std::optional<FileSystemTraps::ImmutableFile> immutable;
    // access() still grants writing when run as root, so the immutable attribute is tried as a
    // second means.
    if (::access(folder.constData(), W_OK) == 0)
        immutable.emplace(root());
    // Measured after both attempts. If neither took effect, the test skips, but only after the
    // cleanup below.
    const bool readOnly = ::access(folder.constData(), W_OK) != 0;

    LibraryInstanceLock lock(root());
    const Acquisition acquisition = lock.acquire();
    // The folder is made writable again before any skip or check, so the temporary folder can
    // still be deleted.
    immutable.reset();
    ::chmod(folder.constData(), 0755);
    if (!readOnly)
        GTEST_SKIP() << "no way to make a folder read-only here";

    EXPECT_EQ(acquisition, Acquisition::unavailable);
    // Only the text up to the opening parenthesis is compared; what follows it is not checked.
    EXPECT_TRUE(lock.unavailableText().startsWith(QStringLiteral("Zovozu VM Lab cannot open its library because its data folder cannot be written to: ")
                                                  + root() + QStringLiteral(" ("))) << lock.unavailableText().toStdString();
}

TEST_F(LibraryInstanceLockTest, WithoutADataFolderTheLibraryIsNotOpened)
{
    // Two starts would otherwise share the library of the temporary folder, unguarded.
    LibraryInstanceLock unexplained{QString()};
    EXPECT_EQ(unexplained.acquire(), Acquisition::unavailable);
    EXPECT_TRUE(unexplained.unavailableText().startsWith(QStringLiteral("Zovozu VM Lab cannot open its library because it has no data folder.")))
        << unexplained.unavailableText().toStdString();
    // With no folder there is no running instance to reach, so nothing is called forward.
    EXPECT_FALSE(unexplained.bringRunningInstanceForward());

    // The second argument is a reason that is expected to appear in parentheses after the
    // missing-folder sentence.
    LibraryInstanceLock explained(QString(), QStringLiteral("Permission denied: /read-only/Zovozu VM Lab"));
    EXPECT_EQ(explained.acquire(), Acquisition::unavailable);
    EXPECT_TRUE(explained.unavailableText().startsWith(
        QStringLiteral("Zovozu VM Lab cannot open its library because it has no data folder (Permission denied: /read-only/Zovozu VM Lab).")))
        << explained.unavailableText().toStdString();
}

} // namespace
