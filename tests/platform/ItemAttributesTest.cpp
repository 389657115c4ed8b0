// SPDX-License-Identifier: MIT
#include "ItemAttributes.h"

#include "DirectHelperCalls.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The helper-calls member is declared first, so it is constructed before m_root and lives for the
// whole test.
class ItemAttributesTest : public ::testing::Test
{
    const DirectHelperCalls m_directHelperCalls;

protected:
    QString at(const QString &relative) const { return m_root.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_root;
};

// The same content is written twice. Only source gets a set time (1,700,000,000 s and 123,456,789
// ns), so the two times differ until the time is copied over.
TEST_F(ItemAttributesTest, AModificationTimeIsCarriedToTheNanosecond)
{
    TestFiles::write(at(QStringLiteral("source")), "12345");
    TestFiles::write(at(QStringLiteral("copy")), "12345");
    ItemAttributes::setModificationTime(at(QStringLiteral("source")), { 1'700'000'000, 123'456'789 });

    const ItemAttributes::Status source = ItemAttributes::status(at(QStringLiteral("source")));
    EXPECT_EQ(source.kind, ItemAttributes::Status::Kind::file);
    EXPECT_EQ(source.size, 5u);
    EXPECT_EQ(source.modificationTime.tv_nsec, 123'456'789);
    EXPECT_FALSE(ItemAttributes::status(at(QStringLiteral("copy"))).hasSameModificationTime(source));

    ItemAttributes::setModificationTime(at(QStringLiteral("copy")), source.modificationTime);
    EXPECT_TRUE(ItemAttributes::status(at(QStringLiteral("copy"))).hasSameModificationTime(source));
}

// The link's own status is read, not its target's. A link's size is the byte length of the target
// path text, not the target's content size.
TEST_F(ItemAttributesTest, ALinkIsMeasuredAndChangedAsItselfNeverThroughItsTarget)
{
    TestFiles::write(at(QStringLiteral("target")), "a longer content than the link's own text");
    // The target starts at 0600. This lets the check after the failed link change show that the
    // target was left as it was.
    ASSERT_TRUE(QFile::setPermissions(at(QStringLiteral("target")), QFile::ReadOwner | QFile::WriteOwner));
    TestFiles::makeLink(at(QStringLiteral("target")), at(QStringLiteral("link")));

    const ItemAttributes::Status link = ItemAttributes::status(at(QStringLiteral("link")));
    EXPECT_EQ(link.kind, ItemAttributes::Status::Kind::link);
    EXPECT_EQ(link.size, quint64(at(QStringLiteral("target")).toUtf8().size()));

    // Changing permissions through a link fails with EOPNOTSUPP and names the link.
    TestFiles::expectPosixError(
        [&] { ItemAttributes::setPermissions(at(QStringLiteral("link")), 0777); }, EOPNOTSUPP, at(QStringLiteral("link")));
    EXPECT_EQ(TestFiles::permissions(at(QStringLiteral("target"))), mode_t(0600));

    ItemAttributes::setPermissions(at(QStringLiteral("target")), 0640);
    EXPECT_EQ(ItemAttributes::status(at(QStringLiteral("target"))).permissions, mode_t(0640));
    // A missing item's status fails with ENOENT and names the path.
    TestFiles::expectPosixError([&] { ItemAttributes::status(at(QStringLiteral("missing"))); }, ENOENT, at(QStringLiteral("missing")));
}

} // namespace
