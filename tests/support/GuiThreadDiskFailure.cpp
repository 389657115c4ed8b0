// SPDX-License-Identifier: MIT
#include "GuiThreadDiskFailure.h"

#include "GuiThreadDiskAllowance.h"
#include "GuiThreadDiskCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace GuiThreadDiskFailure {

namespace {

    // Set by countTestBodies(); install() reads it to decide whether every test body runs under an
    // allowance.
    bool bodiesCount = false;

    void fail(const char *operation, const QString &path)
    {
        const QByteArray text = QByteArrayLiteral("Disk operation on the GUI thread: ") + operation + ' ' + path.toUtf8();
        // Inside a running test, a finding is a nonfatal failure and the test carries on. Outside
        // any test, the message goes to stderr and the process aborts.
        if (::testing::UnitTest::GetInstance()->current_test_info()) {
            ADD_FAILURE() << text.constData();
            return;
        }
        std::fprintf(stderr, "%s\n", text.constData());
        std::abort();
    }

    /// Holds the body's allowance from the start of each test to its end, fixture included.
    class TestBodyAllowance : public ::testing::EmptyTestEventListener
    {
    public:
        void OnTestStart(const ::testing::TestInfo &) override { m_allowance.emplace("the test's body lays out and checks its own files"); }
        void OnTestEnd(const ::testing::TestInfo &) override { m_allowance.reset(); }

    private:
        std::optional<GuiThreadDiskAllowance> m_allowance;
    };

} // namespace

void countTestBodies() { bodiesCount = true; }

void install()
{
    GuiThreadDiskCheck::setHandler(&fail);
    GuiThreadDiskCheck::setReadsChecked(true);
    // The listener becomes gtest's to delete once it is appended.
    if (!bodiesCount)
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestBodyAllowance);
}

// Saves the current setting so that the destructor can restore it; nested instances therefore
// restore in reverse order.
ReadsChecked::ReadsChecked()
    : m_wereChecked(GuiThreadDiskCheck::readsChecked())
{
    GuiThreadDiskCheck::setReadsChecked(true);
}

ReadsChecked::~ReadsChecked() { GuiThreadDiskCheck::setReadsChecked(m_wereChecked); }

} // namespace GuiThreadDiskFailure
