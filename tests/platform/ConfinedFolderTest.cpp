// SPDX-License-Identifier: MIT
#include "ConfinedFolder.h"

#include "DirectHelperCalls.h"
#include "TestFiles.h"

#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

class ConfinedFolderTest : public ::testing::Test
{
    // Declared before m_root, so it is built before the temporary folder and destroyed after it.
    const DirectHelperCalls m_directHelperCalls;

protected:
    // Joins the relative path onto the temporary root with one '/', the same form the expected
    // error paths are built in.
    QString at(const QString &relative) const { return m_root.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_root;
};

// ENOTDIR is expected both for a link to a real folder and for a plain file, so a link is refused
// rather than followed.
TEST_F(ConfinedFolderTest, OpeningALinkOrAFileFailsInsteadOfFollowing)
{
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("real"))));
    TestFiles::makeLink(at(QStringLiteral("real")), at(QStringLiteral("link")));
    TestFiles::write(at(QStringLiteral("file")), "x");

    TestFiles::expectPosixError([&] { ConfinedFolder::open(at(QStringLiteral("link"))); }, ENOTDIR, at(QStringLiteral("link")));
    TestFiles::expectPosixError([&] { ConfinedFolder::open(at(QStringLiteral("file"))); }, ENOTDIR, at(QStringLiteral("file")));
    const ConfinedFolder real = ConfinedFolder::open(at(QStringLiteral("real")));
    // A missing subfolder reports ENOENT with the parent's path and the name joined, not the bare
    // name.
    TestFiles::expectPosixError([&] { real.subfolder(QStringLiteral("missing")); }, ENOENT, at(QStringLiteral("real/missing")));
}

TEST_F(ConfinedFolderTest, CreatingReplacesALinkWithARealFolderAndLeavesItsTargetAlone)
{
    const QString outside = at(QStringLiteral("outside"));
    TestFiles::write(outside + QStringLiteral("/keep.json"), "{}");
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("bundle/Automation"))));
    // Requests is a link leading out of the bundle to the folder that holds keep.json.
    TestFiles::makeLink(outside, at(QStringLiteral("bundle/Automation/Requests")));

    // createSubfolder on the link's name must put a real folder in its place; the write after it
    // shows where data lands.
    const ConfinedFolder requests
        = ConfinedFolder::open(at(QStringLiteral("bundle/Automation"))).createSubfolder(QStringLiteral("Requests"));
    requests.writeFileAtomically(QStringLiteral("new.json"), "{}");

    EXPECT_FALSE(QFileInfo(at(QStringLiteral("bundle/Automation/Requests"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(at(QStringLiteral("bundle/Automation/Requests/new.json"))));
    // outside still holds only keep.json, so nothing was written through the link or removed from
    // its target.
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList { QStringLiteral("keep.json") });

    // The same for a folder made by its path, and a folder that is already there stays with its content.
    TestFiles::makeLink(outside, at(QStringLiteral("top")));
    // create by a full path replaces a top-level link in the same way.
    ConfinedFolder::create(at(QStringLiteral("top")));
    EXPECT_FALSE(QFileInfo(at(QStringLiteral("top"))).isSymLink());
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("deep/er"))));
    ConfinedFolder::create(at(QStringLiteral("deep/er/folder"))).writeFileAtomically(QStringLiteral("a"), "1");
    // A second create of a folder that already exists keeps its content, so file a still reads 1.
    ConfinedFolder::create(at(QStringLiteral("deep/er/folder")));
    EXPECT_EQ(TestFiles::read(at(QStringLiteral("deep/er/folder/a"))), "1");

    TestFiles::write(at(QStringLiteral("plain")), "not a folder");
    // An existing plain file in the folder's place is refused with EEXIST rather than replaced.
    TestFiles::expectPosixError([&] { ConfinedFolder::create(at(QStringLiteral("plain"))); }, EEXIST, at(QStringLiteral("plain")));
}

TEST_F(ConfinedFolderTest, CreatingNeverMakesAMissingParent)
{
    // A folder inside a bundle folder that has gone must not bring the bundle folder back, empty.
    TestFiles::expectPosixError(
        [&] { ConfinedFolder::create(at(QStringLiteral("Gone.vm/Automation"))); }, ENOENT, at(QStringLiteral("Gone.vm")));
    // In both calls the error names the parent of the folder asked for, Gone.vm/Logs here, even
    // though Gone.vm above it is missing as well.
    TestFiles::expectPosixError([&] { ConfinedFolder::create(at(QStringLiteral("Gone.vm/Logs/deeper"))); }, ENOENT,
                                at(QStringLiteral("Gone.vm/Logs")));
    // Neither failed call left any level behind.
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("Gone.vm"))));
}

TEST_F(ConfinedFolderTest, ReadsRegularFilesOnlyWithoutBlockingAndUpToTheCap)
{
    const ConfinedFolder folder = ConfinedFolder::create(at(QStringLiteral("guest")));
    // pathOf gives the full path of a name inside the folder; it is used here to build the items
    // the folder must refuse to read.
    TestFiles::write(folder.pathOf(QStringLiteral("secret")), "host secret");
    TestFiles::write(folder.pathOf(QStringLiteral("record.json")), "0123456789");
    TestFiles::makeLink(folder.pathOf(QStringLiteral("secret")), folder.pathOf(QStringLiteral("link.json")));
    TestFiles::makeFifo(folder.pathOf(QStringLiteral("fifo.json")));
    ASSERT_TRUE(QDir().mkpath(folder.pathOf(QStringLiteral("folder.json"))));
    {
        // 2 GiB of nothing: a cap checked only after reading would take the whole of it into memory.
        QFile sparse(folder.pathOf(QStringLiteral("sparse.json")));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // resize sets a 2 GiB length without writing any data.
        ASSERT_TRUE(sparse.resize(qint64(2) * 1024 * 1024 * 1024));
    }

    // A cap equal to the size, 10 bytes, reads the whole file.
    EXPECT_EQ(folder.readFile(QStringLiteral("record.json"), 10), "0123456789");
    const struct {
        const char *name;
        int error;
    } refused[] = {
        { "record.json", EFBIG }, // one byte over a cap of 9
        { "link.json", ELOOP },
        { "fifo.json", EINVAL },
        { "folder.json", EISDIR },
        { "sparse.json", EFBIG },
        { "missing.json", ENOENT },
    };
    for (const auto &[name, error] : refused) {
        SCOPED_TRACE(name);
        const QString fileName = QString::fromLatin1(name);
        // Each refused item must fail with its own errno and the item's full path; SCOPED_TRACE
        // names the item in any failure.
        TestFiles::expectPosixError([&] { folder.readFile(fileName, 9); }, error, folder.pathOf(fileName));
    }

    // Reading only the start cuts what is too long, and refuses every other item the same way.
    const auto start = [&](const char *name, qint64 cap) { return folder.readFileStart(QString::fromLatin1(name), cap); };
    // readFileStart returns up to cap bytes and isWhole tells whether that was the entire file: 10
    // of 10 is whole, 4 of 10 is not.
    EXPECT_EQ(start("record.json", 10).data, "0123456789");
    EXPECT_TRUE(start("record.json", 10).isWhole);
    EXPECT_EQ(start("record.json", 4).data, "0123");
    EXPECT_FALSE(start("record.json", 4).isWhole);
    // Only 9 zero bytes come back from the 2 GiB file, so the cap bounds what is read.
    EXPECT_EQ(start("sparse.json", 9).data, QByteArray(9, '\0'));
    EXPECT_FALSE(start("sparse.json", 9).isWhole);
    for (const auto &[name, error] : refused) {
        // Items refused only for their size are skipped here, since reading just the start accepts
        // them.
        if (error == EFBIG)
            continue;
        SCOPED_TRACE(name);
        TestFiles::expectPosixError([&] { start(name, 9); }, error, folder.pathOf(QString::fromLatin1(name)));
    }
}

TEST_F(ConfinedFolderTest, AtomicWriteReplacesALinkInsteadOfWritingThroughIt)
{
    const ConfinedFolder folder = ConfinedFolder::create(at(QStringLiteral("guest")));
    TestFiles::write(at(QStringLiteral("host.txt")), "host data");
    // HostClipboard.json is a link from inside the guest folder to a host file outside it.
    TestFiles::makeLink(at(QStringLiteral("host.txt")), folder.pathOf(QStringLiteral("HostClipboard.json")));

    folder.writeFileAtomically(QStringLiteral("HostClipboard.json"), "new");

    // The host file keeps its content, so the write replaced the link rather than writing through
    // it.
    EXPECT_EQ(TestFiles::read(at(QStringLiteral("host.txt"))), "host data");
    EXPECT_FALSE(QFileInfo(folder.pathOf(QStringLiteral("HostClipboard.json"))).isSymLink());
    EXPECT_EQ(folder.readFile(QStringLiteral("HostClipboard.json"), 100), "new");
    // Hidden entries are listed too, so a leftover temporary file of any name would lengthen this
    // list.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("HostClipboard.json") }); // no temporary file left behind
}

TEST_F(ConfinedFolderTest, ListsEntriesWithTheirOwnAttributesAndRemovesFilesButNotFolders)
{
    const ConfinedFolder folder = ConfinedFolder::create(at(QStringLiteral("guest")));
    TestFiles::write(folder.pathOf(QStringLiteral("a.json")), "abc");
    TestFiles::write(folder.pathOf(QStringLiteral(".hidden")), "");
    TestFiles::makeLink(QStringLiteral("/nowhere"), folder.pathOf(QStringLiteral("dangling")));
    ASSERT_TRUE(QDir().mkpath(folder.pathOf(QStringLiteral("sub"))));

    QMap<QString, ItemAttributes::Status::Kind> kinds;
    ConfinedFolder::Listing listing = folder.listing();
    // next() yields entries until it returns an empty optional, and each entry must carry a
    // status.
    while (const std::optional<ConfinedFolder::Entry> entry = listing.next()) {
        ASSERT_TRUE(entry->status) << entry->name.toStdString();
        // Each kind comes from the entry itself: the dangling link is reported as a link, not as a
        // failure to follow it.
        kinds.insert(entry->name, entry->status->kind);
        if (entry->name == u"a.json") {
            EXPECT_EQ(entry->status->size, 3u);
        }
    }
    EXPECT_FALSE(listing.next()) << "a listing that ended stays ended";
    using Kind = ItemAttributes::Status::Kind;
    EXPECT_EQ(kinds,
        (QMap<QString, Kind> { { QStringLiteral("a.json"), Kind::file }, { QStringLiteral(".hidden"), Kind::file },
            { QStringLiteral("dangling"), Kind::link }, { QStringLiteral("sub"), Kind::folder } }));
    // contains sees the dangling link even though its target is missing.
    EXPECT_TRUE(folder.contains(QStringLiteral("dangling")));
    EXPECT_FALSE(folder.contains(QStringLiteral("missing")));

    folder.removeFile(QStringLiteral("dangling"));
    EXPECT_FALSE(folder.contains(QStringLiteral("dangling")));
    // removeFile deletes the link itself but refuses a folder with EISDIR.
    TestFiles::expectPosixError([&] { folder.removeFile(QStringLiteral("sub")); }, EISDIR, folder.pathOf(QStringLiteral("sub")));
}

} // namespace
