// SPDX-License-Identifier: MIT
#include "GuiThreadDiskFailure.h"
#include "SettingsWriter.h"
#include "TemporaryHome.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Test discovery runs this without the suite's environment; windows never need a display here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // A test that sets no home of its own still never writes into the user's folders (a run's lock file, for one).
    const TemporaryHome home;
    GuiThreadDiskFailure::install();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Window places closed with the last test are written before the application object goes.
    SettingsWriter::flush();
    return status;
}
