// SPDX-License-Identifier: MIT
#include "VMSavedState.h"

#include "RecordTestSupport.h"

#include <QTimeZone>

using namespace RecordTestSupport;

namespace {

// Whole seconds only: a fractional second in createdAt is refused below.
const QDateTime savedAt(QDate(2024, 3, 1), QTime(10, 20, 30), QTimeZone::utc());

} // namespace

TEST(VMSavedStateTest, WritesTheSizeOnlyWhenKnown)
{
    const VMSavedState withoutSize{QStringLiteral("SavedState/MachineState.bin"), savedAt, std::nullopt, std::nullopt, std::nullopt};
    // With no size, QEMU version or machine model, those keys are left out rather than written as
    // null.
    EXPECT_EQ(compactJSON(withoutSize), R"({"createdAt":"2024-03-01T10:20:30Z","relativePath":"SavedState/MachineState.bin"})");
    EXPECT_EQ(roundTripped(withoutSize), withoutSize);

    // 2^32 needs more than 32 bits and must be written and read in full.
    const VMSavedState withSize{QStringLiteral("SavedState/MachineState.bin"), savedAt, 4294967296ULL, std::nullopt, std::nullopt};
    EXPECT_EQ(compactJSON(withSize),
              R"({"createdAt":"2024-03-01T10:20:30Z","fileSizeBytes":4294967296,"relativePath":"SavedState/MachineState.bin"})");
    EXPECT_EQ(roundTripped(withSize), withSize);
}

TEST(VMSavedStateTest, RefusesMissingOrMistypedFields)
{
    using Kind = JSONDecodingError::Kind;
    // Both createdAt and relativePath are required. A negative size is corrupt and a quoted size
    // is mistyped. createdAt must have whole seconds, so .5 is corrupt.
    const struct {
        const char *json;
        Kind kind;
    } cases[] = {
        {R"({"createdAt":"2024-03-01T10:20:30Z"})", Kind::keyNotFound},
        {R"({"relativePath":"SavedState/MachineState.bin"})", Kind::keyNotFound},
        {R"({"createdAt":"2024-03-01T10:20:30Z","relativePath":"a","fileSizeBytes":-1})", Kind::dataCorrupted},
        {R"({"createdAt":"2024-03-01T10:20:30Z","relativePath":"a","fileSizeBytes":"12"})", Kind::typeMismatch},
        {R"({"createdAt":"2024-03-01T10:20:30.5Z","relativePath":"a"})", Kind::dataCorrupted},
    };
    for (const auto &row : cases)
        expectDecodingFails<VMSavedState>(row.json, row.kind);
}

TEST(VMSavedStateTest, RecordsTheQEMUAndTheMachineThatSavedItAndAnOlderRecordReadsWithout)
{
    const VMSavedState saved{QStringLiteral("SavedState/MachineState.bin"), savedAt, 4096, QStringLiteral("10.0.2"),
                             VMMachineModel{QStringLiteral("virt-10.0"), QStringLiteral("neoverse-n1")}};
    // machineModel nests as an object holding machineType and cpuModel.
    EXPECT_EQ(compactJSON(saved), R"({"createdAt":"2024-03-01T10:20:30Z","fileSizeBytes":4096,"machineModel":{"cpuModel":"neoverse-n1",)"
                                  R"("machineType":"virt-10.0"},"qemuVersion":"10.0.2","relativePath":"SavedState/MachineState.bin"})");
    EXPECT_EQ(roundTripped(saved), saved);
    // A record holding only the two required keys decodes with qemuVersion and machineModel
    // absent.
    const VMSavedState older = decoded<VMSavedState>(R"({"createdAt":"2024-03-01T10:20:30Z","relativePath":"SavedState/MachineState.bin"})");
    EXPECT_EQ(older.qemuVersion, std::nullopt);
    EXPECT_EQ(older.machineModel, std::nullopt);
}
