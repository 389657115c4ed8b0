// SPDX-License-Identifier: MIT
#include "SettingsWriter.h"

#include "FromEventLoop.h"
#include "GuiThreadDiskCheck.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

int findings = 0;

void count(const char *, const QString &) { ++findings; }

/// The settings of the application lie in a temporary folder.
class SettingsWriterTest : public ::testing::Test
{
protected:
    SettingsWriterTest()
        : m_previous(GuiThreadDiskCheck::setHandler(&count))
    {
        findings = 0;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QCoreApplication::setOrganizationName(QStringLiteral("Zovozu VM Lab"));
    }
    ~SettingsWriterTest() override
    {
        SettingsWriter::flush();
        QCoreApplication::setOrganizationName(m_organization);
        GuiThreadDiskCheck::setHandler(m_previous);
    }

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
        EXPECT_EQ(SettingsWriter::value(QStringLiteral("MainWindow/geometry")).toByteArray(), QByteArray("20"));
    });
    SettingsWriter::flush();
    EXPECT_EQ(findings, 0);

    const QSettings written;
    EXPECT_EQ(written.value(QStringLiteral("MainWindow/geometry")).toByteArray(), QByteArray("20"));
    EXPECT_EQ(written.value(QStringLiteral("lastImportFolder")).toString(), QStringLiteral("/home/me"));
    EXPECT_EQ(SettingsWriter::value(QStringLiteral("lastImportFolder")).toString(), QStringLiteral("/home/me"));
}

} // namespace
