// SPDX-License-Identifier: MIT
#include "GuiThreadDiskFailure.h"
#include "TemporaryHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Services use Qt's event loop and standard paths; give every suite an application object.
    QCoreApplication application(argc, argv);
    // A test that sets no home of its own still never writes into the user's folders: a run's lock file (RunLocks),
    // for one, goes into the data home of the moment the run is first named.
    const TemporaryHome home;
    GuiThreadDiskFailure::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
