// SPDX-License-Identifier: MIT
#include "FileSystemTraps.h"
#include "FromEventLoop.h"
#include "MachineIdentityService.h"
#include "StoreTestFixture.h"
#include "TaskOutcome.h"
#include "VMBackupService.h"
#include "VMCloneService.h"
#include "VMExportService.h"
#include "VirtualMachineError.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace {

/// Copies of a bundle whose guest gave its files names up to the longest a file system allows.
class LongGuestNamesTest : public StoreTest
{
protected:
    /// A name of `bytes` bytes, ending in a character of several bytes where it fits, so a cut could split it.
    static QString nameOf(int bytes)
    {
        // The ending holds 9 bytes, so nameOf(240) is 231 'a' characters followed by it, and
        // nameOf(255) is 246 of them, which puts the multibyte characters right at the byte limit.
        const QString ending = QStringLiteral("\u00e9\u20ac.txt"); // 2 + 3 + 4 bytes
        return QString(bytes - int(ending.toUtf8().size()), QLatin1Char('a')) + ending;
    }

    // Hidden entries are included and the list is sorted by name, so two listings compare equal
    // only when they hold the same names, whatever order the file system returns them in.
    static QStringList entriesOf(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Members are built in declaration order, so m_identity must stay above m_clones, which takes
    // a reference to it.
    MachineIdentityService m_identity;
    VMCloneService m_clones{store(), m_identity, m_logging};
    VMBackupService m_backups{store(), m_access, m_logging};
    VMExportService m_exports{m_logging, store()};
};

TEST_F(LongGuestNamesTest, BackupCloneAndExportAsABundleKeepNamesOfAnyLegalLength)
{
    const QString backups = outside(QStringLiteral("Backups"));
    const QString exports = outside(QStringLiteral("Exports"));
    QDir().mkpath(exports);
    const struct {
        const char *what;
        std::function<QString(const VMBundle &)> copy;
    } operations[] = {
        {"backup", [&](const VMBundle &bundle) { return outcomeFromEventLoop([&] { return m_backups.backupBundleAsync(bundle.id(), backups); }).get(); }},
        {"clone", [&](const VMBundle &bundle) { return outcomeFromEventLoop([&] { return m_clones.cloneAsync(bundle, std::nullopt, true, false); }).get().bundleURL; }},
        {"export as a bundle",
         [&](const VMBundle &bundle) {
             // Each length's bundle has its own name ("Long 240", "Long 241" and so on), so the
             // exports into the shared folder do not collide.
             return outcomeFromEventLoop([&] { return m_exports.exportAsBundle(bundle, exports, bundle.metadata.name + QStringLiteral(" Export"), {}); }).get();
         }},
    };
    // These lengths run from just below the 255-byte limit for one name on common file systems up
    // to the limit itself.
    for (const int length : {240, 241, 242, 254, 255}) {
        const QString name = nameOf(length);
        // This stops the test if nameOf's arithmetic no longer gives the intended byte count, for
        // example because the ending changed.
        ASSERT_EQ(name.toUtf8().size(), length);
        const VMBundle bundle = savedBundle(QStringLiteral("Long %1").arg(length));
        const QString automation = bundle.layout().automationDirectoryURL();
        write(automation + QLatin1Char('/') + name, "the guest's file");
        // A folder one byte shorter holds a second copy of the name, so the copies must also carry
        // a path made of two long parts.
        ASSERT_TRUE(QDir().mkpath(automation + QLatin1Char('/') + nameOf(length - 1)));
        write(automation + QLatin1Char('/') + nameOf(length - 1) + QLatin1Char('/') + name, "below");
        // The listing is taken once from the source, before any copy runs, and all three
        // operations are checked against it.
        const QStringList expected = entriesOf(automation);
        for (const auto &operation : operations) {
            SCOPED_TRACE(std::string(operation.what) + ", a name of " + std::to_string(length) + " bytes");
            QString copy;
            // A throwing operation is recorded as a failure and skipped, so the other operations
            // and lengths still run and report.
            try {
                copy = operation.copy(bundle);
            } catch (const std::exception &error) {
                ADD_FAILURE() << error.what();
                continue;
            }
            // Comparing the whole listing catches names that were cut short or changed by the
            // copy, not only missing ones.
            EXPECT_EQ(entriesOf(copy + QStringLiteral("/Automation")), expected);
            EXPECT_EQ(read(copy + QStringLiteral("/Automation/") + name), QStringLiteral("the guest's file"));
            EXPECT_EQ(read(copy + QStringLiteral("/Automation/") + nameOf(length - 1) + QLatin1Char('/') + name), QStringLiteral("below"));
        }
    }
}

TEST_F(LongGuestNamesTest, AFailedCopyNamesTheItemInTheSourceAndNoStagingFolder)
{
    // Each copy fails deep in the tree, as on a full disk; the message names the item where the user finds it.
    const QString backups = outside(QStringLiteral("Backups/") + QString(150, QLatin1Char('b')));
    // The 150-character folder names make the destination paths long as well, adding to the depth
    // of the source tree.
    const QString exports = outside(QStringLiteral("Exports/") + QString(150, QLatin1Char('e')));
    QDir().mkpath(exports);
    const struct {
        const char *what;
        std::function<void(const VMBundle &)> copy;
    } operations[] = {
        {"backup", [&](const VMBundle &bundle) { outcomeFromEventLoop([&] { return m_backups.backupBundleAsync(bundle.id(), backups); }).get(); }},
        {"clone", [&](const VMBundle &bundle) { outcomeFromEventLoop([&] { return m_clones.cloneAsync(bundle, std::nullopt, true, false); }).get(); }},
        {"export as a bundle",
         [&](const VMBundle &bundle) { outcomeFromEventLoop([&] { return m_exports.exportAsBundle(bundle, exports, QStringLiteral("Export"), {}); }).get(); }},
    };
    const VMBundle bundle = savedBundle(QStringLiteral("Deep"));
    const QString deep = bundle.layout().automationDirectoryURL() + QStringLiteral("/Deep");
    // fullDisk is created before the loop and stays in scope through it, so the trap on "failing"
    // applies to all three operations.
    FileSystemTraps::deepFolder(deep, 4085, QStringLiteral("failing"));
    const FileSystemTraps::FailingCopy fullDisk(QStringLiteral("failing"));
    for (const auto &operation : operations) {
        SCOPED_TRACE(operation.what);
        QString message;
        try {
            operation.copy(bundle);
            // If nothing throws, message stays empty, so each check below also fails for this
            // operation.
            ADD_FAILURE() << "the copy did not fail";
        } catch (const VirtualMachineError &error) {
            // VirtualMachineError is caught first, so its own description is used, not a generic
            // what().
            message = error.errorDescription();
        } catch (const std::exception &error) {
            message = QString::fromUtf8(error.what());
        }
        // The item is named by its place in the VM, its deep path shortly.
        EXPECT_TRUE(message.contains(QStringLiteral("No space left on device: \"Automation/"))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("\" in the shared automation folder of the VM \"Deep\""))) << message.toStdString();
        // The length bound keeps the deep path from being spelled out in full.
        EXPECT_LT(message.size(), 300) << message.toStdString();
        // The message must name the item in the source VM and never an intermediate folder the
        // copy writes into.
        EXPECT_FALSE(message.contains(QStringLiteral(".staging-"))) << message.toStdString();
    }
}

} // namespace
