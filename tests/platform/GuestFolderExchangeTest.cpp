// SPDX-License-Identifier: MIT
#include "ConfinedFolder.h"
#include "ConfinedTreeCopy.h"
#include "DirectHelperCalls.h"
#include "DirectoryWalk.h"
#include "FileOperations.h"
#include "ItemReplacement.h"
#include "LinkExchange.h"
#include "PlatformError.h"
#include "TestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <stdexcept>

namespace {

/// Where an operation works: the folder a guest writes, and a file of the host's own to copy from.
struct Place {
    QString folder;
    QString item;
    QString hostFile;
    QString hostFolder;
};

struct ExchangeCase {
    const char *name;
    std::function<void(const Place &place)> operation;
    /// Fewer for removals, after which the folder is made again on every try, which costs the file system more.
    int tries = 20000;
    /// The hidden names the operation makes on the way, which the guest exchanges too.
    const char *prefix = "";
};

void PrintTo(const ExchangeCase &exchangeCase, std::ostream *out) { *out << exchangeCase.name; }

const QString itemName = QStringLiteral("duvuzodovevav-guest-agent.sh");

const ExchangeCase cases[] = {
    {"removeItem", [](const Place &place) { FileOperations::removeItem(place.item); }, 10000},
    {"removeEntries", [](const Place &place) { FileOperations::removeEntries(place.folder); }, 10000},
    {"ConfinedFolderRemoveItem", [](const Place &place) { ConfinedFolder::open(place.folder).removeItem(itemName); }, 10000},
    {"walk",
        [](const Place &place) {
            DirectoryWalk::forEachItemBelow(place.item, {}, [](const DirectoryWalk::Item &item) {
                if (item.name == "keep" || item.name == "sub")
                    throw std::logic_error("the walk listed the folder behind the link");
            });
        }},
    {"replaceIn",
        [](const Place &place) {
            const ConfinedFolder folder = ConfinedFolder::open(place.folder);
            ::mkdirat(folder.descriptor(), ".replacement", 0755);
            ItemReplacement::replaceIn(folder.descriptor(), place.folder, QStringLiteral(".replacement"), itemName);
        },
        10000, ".replacement"},
    {"copyFile", [](const Place &place) { ConfinedFolder::open(place.folder).copyFile(place.hostFile, itemName); }},
    {"copyTreeInto", [](const Place &place) { ConfinedTreeCopy::copyTree(place.hostFolder, place.item, QStringLiteral("copy")); }},
    {"setModificationTime", [](const Place &place) { ConfinedFolder::open(place.folder).setModificationTime(itemName, {1, 0}); }},
    {"makeExecutable", [](const Place &place) { ConfinedFolder::open(place.folder).makeExecutable(itemName); }},
    {"removeQuarantine", [](const Place &place) { ConfinedFolder::open(place.folder).removeQuarantine(itemName); }},
};

class GuestFolderExchangeTest : public ::testing::TestWithParam<ExchangeCase>
{
    const DirectHelperCalls m_directHelperCalls;

};

/**
 * Thousands of tries, each racing the exchange: an operation that followed
 * the link at any step would change the folder behind it, which correct
 * code never does whatever the timing. Refusals are expected and allowed.
 */
TEST_P(GuestFolderExchangeTest, AnItemExchangedForALinkAtAnyMomentNeverLeadsTheOperationOutside)
{
    const QTemporaryDir directory(LinkExchange::scratchFolder() + QStringLiteral("/guest-folder-exchange-XXXXXX"));
    ASSERT_TRUE(directory.isValid());
    const LinkExchange::Outside outside(directory.path() + QStringLiteral("/Documents"));
    const Place place {directory.path() + QStringLiteral("/share"), directory.path() + QStringLiteral("/share/") + itemName,
        directory.path() + QStringLiteral("/host-file"), directory.path() + QStringLiteral("/host-folder")};
    TestFiles::write(place.hostFile, "host");
    TestFiles::write(place.hostFolder + QStringLiteral("/inside"), "host");
    ASSERT_TRUE(QDir().mkpath(place.folder));

    const int tries = GetParam().tries;
    LinkExchange exchange(place.folder, itemName, outside.path(), QString::fromLatin1(GetParam().prefix));
    int attempt = 0;
    // Looking at the outside folder costs more than a try, so it is looked at every so often and at the end.
    for (; attempt < tries && (attempt % 512 != 0 || outside.isUntouched()); ++attempt) {
        exchange.restore();
        try {
            GetParam().operation(place);
        } catch (const PlatformError &) {
            // a refusal is the right end of a lost race
        }
    }
    EXPECT_TRUE(outside.isUntouched()) << "changed on try " << attempt << " after " << exchange.exchanges() << " exchanges:\n"
                                       << outside.snapshot().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Operations, GuestFolderExchangeTest, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<ExchangeCase> &info) { return std::string(info.param.name); });

} // namespace
