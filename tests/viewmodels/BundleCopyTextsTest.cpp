// SPDX-License-Identifier: MIT
#include "BundleCopyTexts.h"

#include <gtest/gtest.h>

namespace {

using Kind = BundleCopyStep::Kind;
using Phase = BundleCopyStep::Phase;

// Each case is checked twice, as the status line for a bundle named Dev and as the shorter badge
// title, both from one step; a step with no fraction, or one in the finishing phase even at 1.0,
// shows an ellipsis and no figure.
TEST(BundleCopyTextsTest, TheLineAndTheBadgeSayWhichCopyRunsAndHowFarItHasCome)
{
    struct Case {
        BundleCopyStep step;
        const char *line;
        const char *badge;
    };
    // A fraction of 0.0 still shows "0 %": a known fraction of zero is told apart from none, which
    // shows no figure at all.
    const Case cases[] = {
        {{Kind::clone, Phase::preparing, std::nullopt}, "Cloning Dev: Preparing…", "Cloning…"},
        {{Kind::clone, Phase::copying, std::nullopt}, "Cloning Dev: Copying…", "Cloning…"},
        {{Kind::clone, Phase::copying, 0.0}, "Cloning Dev: Copying… 0 %", "Cloning 0 %"},
        // Nearly done is not done: the figure is never rounded up to 100 %.
        {{Kind::backup, Phase::copying, 0.996}, "Backing up Dev: Copying… 99 %", "Backing up 99 %"},
        {{Kind::backup, Phase::copying, 1.0}, "Backing up Dev: Copying… 100 %", "Backing up 100 %"},
        {{Kind::backup, Phase::finishing, 1.0}, "Backing up Dev: Finishing…", "Backing up…"},
    };
    for (const Case &each : cases) {
        EXPECT_EQ(BundleCopyTexts::statusLine(QStringLiteral("Dev"), each.step), QString::fromUtf8(each.line));
        EXPECT_EQ(BundleCopyTexts::badgeTitle(each.step), QString::fromUtf8(each.badge));
    }
}

} // namespace
