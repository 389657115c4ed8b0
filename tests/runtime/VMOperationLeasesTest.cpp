// SPDX-License-Identifier: MIT
#include "VMOperationLeases.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Phase = BundleCopyStep::Phase;

// A report sent before any lease exists is dropped. Inside the block the lease keeps the step, and
// reporting the same step twice counts as one change. A report for `other`, which holds no lease,
// is not kept.
TEST(VMOperationLeasesTest, AProgressIsKeptOnlyWhileItsLeaseIsHeldAndGoesWithIt)
{
    VMOperationLeases leases;
    const QUuid id = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const BundleCopyProgress report = leases.progressReport(id);
    QSignalSpy changes(&leases, &VMOperationLeases::progressChanged);
    const BundleCopyStep copying {BundleCopyStep::Kind::backup, Phase::copying, 0.5};

    report(copying);
    EXPECT_FALSE(leases.progress(id)) << "no copy holds the VM";
    {
        const VMOperationLeases::Lease lease = leases.acquire(id, QStringLiteral("A backup"));
        // The report function was made before the lease was taken, yet it still feeds this lease:
        // reports are looked up by id when they arrive, not when the function is made.
        report(copying);
        report(copying);
        leases.progressReport(other)(copying);
        EXPECT_EQ(leases.progress(id), copying);
        EXPECT_FALSE(leases.progress(other)) << "each VM's own";
        EXPECT_EQ(changes.size(), 1) << "a step told twice is one change";
    }
    EXPECT_FALSE(leases.progress(id));
    ASSERT_EQ(changes.size(), 2) << "the progress goes with the lease, and says so";
    EXPECT_EQ(changes.last().first().toUuid(), id);

    // `report` outlives the lease, so this call is a late step. It lands after the progress was
    // dropped and must not bring it back.
    report(copying);
    EXPECT_FALSE(leases.progress(id)) << "a late step of a copy that has ended is dropped";
}

} // namespace
