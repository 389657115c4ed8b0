// SPDX-License-Identifier: MIT
#include "ApplicationSettings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// The user's configuration folder points at a temporary one, and the names are put back afterwards.
class ApplicationSettingsTest : public ::testing::Test
{
protected:
    ApplicationSettingsTest()
    {
        // User-scope native settings go to the temporary folder. The organization name is cleared
        // so that the test starts as an application with no organization.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QStringLiteral("DuvuzodOvevav"));
    }
    // Puts back the names read into the members when the fixture was made.
    ~ApplicationSettingsTest() override
    {
        QCoreApplication::setOrganizationName(m_organization);
        QCoreApplication::setApplicationName(m_application);
    }

    // Returned by value, which C++17 copy elision allows even though QSettings cannot be copied.
    // These are the settings Qt keeps when no organization name is set.
    QSettings unnamed() const { return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Unknown Organization"), QStringLiteral("DuvuzodOvevav")); }

    const QString m_organization = QCoreApplication::organizationName();
    const QString m_application = QCoreApplication::applicationName();
    QTemporaryDir m_config;
};

} // namespace

TEST_F(ApplicationSettingsTest, SettingsLieUnderTheApplicationsOwnNameAndThoseOfTheUnnamedOrganizationMoveOverOnce)
{
    {
        // Each scope ends before the next step, so the QSettings destructor writes its values to
        // disk before apply() looks for them.
        QSettings old = unnamed();
        old.setValue(QStringLiteral("LastImportFolder"), QStringLiteral("/home/user/VMs"));
        old.setValue(QStringLiteral("MainWindow/geometry"), QByteArray("geometry"));
    }
    ApplicationSettings::apply();

    // A default-constructed QSettings uses the names that apply() set.
    const QSettings settings;
    EXPECT_EQ(settings.fileName(), m_config.path() + QStringLiteral("/Zovozu VM Lab/DuvuzodOvevav.conf"));
    EXPECT_EQ(settings.value(QStringLiteral("LastImportFolder")).toString(), QStringLiteral("/home/user/VMs"));
    EXPECT_EQ(settings.value(QStringLiteral("MainWindow/geometry")).toByteArray(), QByteArray("geometry"));
    EXPECT_FALSE(QFileInfo::exists(m_config.path() + QStringLiteral("/Unknown Organization"))) << "moved, not copied";

    // Moved once: what is kept under the new name is not replaced by an old file that comes back.
    {
        // Writes a newer value under the new name, then brings back an old file holding an older
        // value.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zovozu VM Lab"), QStringLiteral("DuvuzodOvevav"))
            .setValue(QStringLiteral("LastImportFolder"), QStringLiteral("/home/user/Newer"));
        QSettings old = unnamed();
        old.setValue(QStringLiteral("LastImportFolder"), QStringLiteral("/home/user/Older"));
    }
    ApplicationSettings::apply();
    // The second apply() leaves the newer value in place and does not move the old file over it
    // again.
    EXPECT_EQ(QSettings().value(QStringLiteral("LastImportFolder")).toString(), QStringLiteral("/home/user/Newer"));
}
