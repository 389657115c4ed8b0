// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <utility>

/**
 * What a failed test of a real machine leaves for whoever reads the failure.
 * The logs of QEMU, of the file-system servers and of the guest's console
 * live in the test's temporary folder and go with it; when the test has
 * failed, collect() copies the files of the folders kept here into a folder
 * of the build tree that outlives the test, writes what each report says
 * (QEMU's run state over its monitor, say) beside them, and adds a failure
 * that names that folder and shows the tail of each file and every report.
 * A passing test keeps nothing.
 *
 *     void TearDown() override
 *     {
 *         m_evidence.keepFolder(bundle("Logs"));
 *         m_evidence.addReport("monitor", [&] { return QemuMonitorReport::of(*m_machine); });
 *         m_evidence.collect();   // before the machine is stopped
 *     }
 */
class FailureEvidence
{
public:
    /// The files of `folder` and its subfolders are kept when the test fails.
    void keepFolder(const QString &folder) { m_folders << folder; }
    /// `report` is asked when the test fails; what it says is kept as `name`.txt.
    void addReport(const QString &name, std::function<QString()> report) { m_reports << std::pair(name, std::move(report)); }

    /// Keeps and shows the evidence when the running test has failed; does nothing otherwise. Returns the folder, or an empty text.
    QString collect() const;

    /// The folder under which the evidence of failed tests is kept.
    static QString rootFolder();

private:
    QList<QString> m_folders;
    QList<std::pair<QString, std::function<QString()>>> m_reports;
};
