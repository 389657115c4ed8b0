// SPDX-License-Identifier: MIT
#pragma once

#include "UUPToolCheck.h"
#include "WizardDesktop.h"

#include <QList>
#include <QWidget>

class CreateVMWizardViewModel;
class QVBoxLayout;

/**
 * The expert route to a Windows 11 ARM64 image: built from the vendor's
 * update servers with the UUP dump tools, outside this application. Shows
 * whether the four programs the build needs are installed, as the wizard's
 * tool check last found them, copies the command that installs them, and
 * leads back to choosing a ready image. Each time the section shows it asks
 * the check to look again; refresh() shows its answer.
 * Children: "uup.tool:<name>" (property "installed"; "uup.toolState" says
 * installed, missing or checking), "uup.copyCommand", "uup.command",
 * "uup.selectImage".
 */
class UUPImageBuilderSection final : public QWidget
{
    Q_OBJECT

public:
    static QString installCommand();

    UUPImageBuilderSection(CreateVMWizardViewModel &wizard, WizardDesktop desktop, QWidget *parent = nullptr);

    /// Shows the tools as the check last found them.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    CreateVMWizardViewModel &m_wizard;
    WizardDesktop m_desktop;
    QWidget *m_tools;
    QVBoxLayout *m_toolRows;
    QList<UUPToolCheck::Tool> m_shownTools;
};
