// SPDX-License-Identifier: MIT
#include "GuiThreadDiskFailure.h"
#include "SettingsWriter.h"
#include "Symbols.h"

#include "TemporaryHome.h"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Widgets need a QApplication; tests run offscreen unless a platform is asked for (xcb under Xvfb for screenshots).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    GuiThreadDiskFailure::install();
    QLocale::setDefault(QLocale::c());
    Symbols::ensureIconTheme();
    // A test that sets no home of its own still never writes into the user's folders (a run's lock file, for one).
    const TemporaryHome home;
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Window places closed with the last test are written before the application object goes.
    SettingsWriter::flush();
    return status;
}
