// SPDX-License-Identifier: MIT
#include "ApplicationSettings.h"

#include "FileOperations.h"
#include "GuiThreadDiskAllowance.h"
#include "GuiThreadDiskCheck.h"
#include "PlatformError.h"
#include "SettingsWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace ApplicationSettings {

namespace {

    /// The folder Qt uses when no organization is named.
    const QString unnamedOrganization = QStringLiteral("Unknown Organization");

    void moveFromUnnamedOrganization()
    {
        QSettings old(QSettings::NativeFormat, QSettings::UserScope, unnamedOrganization, QCoreApplication::applicationName());
        const QStringList keys = old.allKeys();
        if (keys.isEmpty())
            return;
        QSettings current;
        if (!current.allKeys().isEmpty())
            return; // moved before: the old file is what another version wrote since
        GuiThreadDiskCheck::note("move the settings of", old.fileName());
        for (const QString &key : keys)
            current.setValue(key, old.value(key));
        current.sync();
        if (current.status() != QSettings::NoError)
            return; // the old place is read again next time
        const QString oldFile = old.fileName();
        old.clear();
        old.sync();
        try {
            FileOperations::removeFile(oldFile);
            FileOperations::removeEmptyFolder(QFileInfo(oldFile).path());
        } catch (const PlatformError &) {
            // Emptied already; a folder that holds anything else stays.
        }
    }

} // namespace

void apply()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zovozu VM Lab"));
    // Once, after an update: the window reads its place from the settings as it is made.
    const GuiThreadDiskAllowance allowance("settings an older version wrote move, and all are read, before the window shows");
    moveFromUnnamedOrganization();
    SettingsWriter::load();
}

} // namespace ApplicationSettings
