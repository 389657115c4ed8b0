// SPDX-License-Identifier: MIT
#include "SettingsWriter.h"

#include "FromEventLoop.h"
#include "GuiThreadDiskAllowance.h"
#include "GuiThreadDiskCheck.h"
#include "GuiThreadDiskFailure.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Reports counted by the disk-check handler below. It is global and shared by every test, so the
// fixture's constructor sets it back to zero.
int findings = 0;

// Handler put in place of the default one. It ignores both arguments and only counts each report
// it receives.
void count(const char *, const QString &) { ++findings; }

/// The settings of the application lie in a temporary folder.
class SettingsWriterTest : public ::testing::Test
{
protected:
    // setHandler hands back the handler it replaces, which is kept so the destructor can put it
    // back.
    SettingsWriterTest()
        : m_previous(GuiThreadDiskCheck::setHandler(&count))
    {
        findings = 0;
        // User-scope native QSettings now lives in the temporary folder, so the tests neither read
        // nor change the real settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QCoreApplication::setOrganizationName(QStringLiteral("Zovozu VM Lab"));
    }
    ~SettingsWriterTest() override
    {
        // Waits for queued writes while the temporary path and organization name still hold, so
        // none of them land elsewhere after the restore.
        SettingsWriter::flush();
        QCoreApplication::setOrganizationName(m_organization);
        GuiThreadDiskCheck::setHandler(m_previous);
    }

    // Taken by the member initializer before the constructor body changes the name, so this is the
    // name the tests found.
    const QString m_organization = QCoreApplication::organizationName();
    QTemporaryDir m_config;
    GuiThreadDiskCheck::Handler m_previous;
};

TEST_F(SettingsWriterTest, ValuesAreWrittenOffTheGuiThreadInTheOrderAskedAndReadBackAtOnce)
{
    runFromEventLoop([] {
        for (int width = 1; width <= 20; ++width)
            SettingsWriter::setValue(QStringLiteral("MainWindow/geometry"), QByteArray::number(width));
        SettingsWriter::setValue(QStringLiteral("lastImportFolder"), QStringLiteral("/home/me"));
        // Twenty writes to one key were only queued, yet the read already answers the last one.
        EXPECT_EQ(SettingsWriter::value(QStringLiteral("MainWindow/geometry")).toByteArray(), QByteArray("20"));
    });
    // The check of QSettings below reads the file, so the queued writes must have reached it
    // first.
    SettingsWriter::flush();
    EXPECT_EQ(findings, 0);

    // A fresh QSettings reads the file itself, showing the values were written and not only held
    // in memory.
    const QSettings written;
    EXPECT_EQ(written.value(QStringLiteral("MainWindow/geometry")).toByteArray(), QByteArray("20"));
    EXPECT_EQ(written.value(QStringLiteral("lastImportFolder")).toString(), QStringLiteral("/home/me"));
    EXPECT_EQ(SettingsWriter::value(QStringLiteral("lastImportFolder")).toString(), QStringLiteral("/home/me"));
}

// The window asks for its place as it opens, on the GUI thread: the settings are read once, before it shows.
TEST_F(SettingsWriterTest, ValuesAreReadOnceBeforeTheWindowShowsAndThenAnsweredFromMemory)
{
    const GuiThreadDiskFailure::ReadsChecked reads;
    {
        QSettings stored;
        stored.setValue(QStringLiteral("ConsoleWindow/Gamma"), QByteArray("place"));
        stored.sync();
    }
    // This read comes before load(), so it must go to the disk and is counted once.
    runFromEventLoop([] { SettingsWriter::value(QStringLiteral("ConsoleWindow/Gamma")); });
    EXPECT_EQ(findings, 1) << "a value asked for before the settings were loaded is read from the disk";

    {
        // The load reads the disk on purpose, under an allowance that names why.
        const GuiThreadDiskAllowance startUp("the application reads its settings before its window shows");
        SettingsWriter::load();
    }
    findings = 0;
    // With the file gone, a value found afterwards can only have come from memory.
    ASSERT_TRUE(QFile::remove(QSettings().fileName()));
    runFromEventLoop([] {
        EXPECT_EQ(SettingsWriter::value(QStringLiteral("ConsoleWindow/Gamma")).toByteArray(), QByteArray("place"));
        SettingsWriter::setValue(QStringLiteral("ConsoleWindow/Gamma"), QByteArray("moved"));
        EXPECT_EQ(SettingsWriter::value(QStringLiteral("ConsoleWindow/Gamma")).toByteArray(), QByteArray("moved"));
    });
    EXPECT_EQ(findings, 0);
}

} // namespace
