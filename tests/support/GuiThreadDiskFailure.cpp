// SPDX-License-Identifier: MIT
#include "GuiThreadDiskFailure.h"

#include "GuiThreadDiskCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace GuiThreadDiskFailure {

namespace {

    void fail(const char *operation, const QString &path)
    {
        const QByteArray text = QByteArrayLiteral("Disk operation on the GUI thread: ") + operation + ' ' + path.toUtf8();
        if (::testing::UnitTest::GetInstance()->current_test_info()) {
            ADD_FAILURE() << text.constData();
            return;
        }
        std::fprintf(stderr, "%s\n", text.constData());
        std::abort();
    }

} // namespace

void install()
{
    GuiThreadDiskCheck::setHandler(&fail);
}

ReadsChecked::ReadsChecked()
    : m_wereChecked(GuiThreadDiskCheck::readsChecked())
{
    GuiThreadDiskCheck::setReadsChecked(true);
}

ReadsChecked::~ReadsChecked() { GuiThreadDiskCheck::setReadsChecked(m_wereChecked); }

} // namespace GuiThreadDiskFailure
