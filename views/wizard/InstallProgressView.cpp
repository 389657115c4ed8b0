// SPDX-License-Identifier: MIT
#include "InstallProgressView.h"

#include "InstallProgressTexts.h"
#include "TextStyle.h"
#include "WizardWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// The bar runs from 0 to 1000 so each step is a tenth of a percent; for example a fraction of
// 0.4567 gives lround(456.7) = 457.
constexpr int barSteps = 1000;
}

InstallProgressView::InstallProgressView(QWidget *parent)
    : LabPanel(18, parent)
    , m_title(TextStyle::label(QString(), TextRole::headline))
    , m_bar(new QProgressBar)
    , m_detail(TextStyle::label(QString(), TextRole::body, true))
    , m_percent(TextStyle::label(QString(), TextRole::body, true))
    , m_downloadLines(new QWidget)
    , m_bytes(TextStyle::label(QString(), TextRole::callout, true))
    , m_eta(TextStyle::label(QString(), TextRole::callout, true))
    , m_cancel(WizardWidgets::button(tr("Cancel Download"), QString(), QStringLiteral("progress.cancelDownload")))
{
    setObjectName(QStringLiteral("installProgress"));
    m_title->setObjectName(QStringLiteral("progress.title"));
    m_bar->setObjectName(QStringLiteral("progress.bar"));
    m_detail->setObjectName(QStringLiteral("progress.detail"));
    m_percent->setObjectName(QStringLiteral("progress.percent"));
    m_bytes->setObjectName(QStringLiteral("progress.bytes"));
    m_eta->setObjectName(QStringLiteral("progress.eta"));
    m_downloadLines->setObjectName(QStringLiteral("progress.download"));

    m_bar->setRange(0, barSteps);
    m_bar->setTextVisible(false);
    m_percent->setWordWrap(false);
    QFont digits = m_percent->font();
    // Lining, fixed-width digits so the number does not shift as it grows.
    digits.setFixedPitch(true);
    m_percent->setFont(digits);

    auto *detailRow = new QHBoxLayout;
    detailRow->addWidget(m_detail, 1);
    detailRow->addWidget(m_percent, 0, Qt::AlignVCenter);

    auto *download = new QVBoxLayout(m_downloadLines);
    download->setContentsMargins(0, 0, 0, 0);
    download->setSpacing(6);
    download->addWidget(m_bytes);
    download->addWidget(m_eta);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(shadowMargins() + QMargins(18, 18, 18, 18));
    column->setSpacing(16);
    column->addWidget(m_title);
    column->addWidget(m_bar);
    column->addLayout(detailRow);
    column->addWidget(m_downloadLines);
    column->addWidget(m_cancel, 0, Qt::AlignLeft);
    // Every click is forwarded as cancelDownloadRequested, whichever label the button shows at the
    // time.
    connect(m_cancel, &QPushButton::clicked, this, &InstallProgressView::cancelDownloadRequested);
    // Runs one update with a default progress and no cancel, so every label's text and visibility
    // are set before the first real update arrives.
    setProgress(VMInstallProgress(), false);
}

void InstallProgressView::setProgress(const VMInstallProgress &progress, bool isCancelable)
{
    m_title->setText(InstallProgressTexts::title(progress));
    // A NaN or infinite fraction shows as an empty bar, and finite values are clamped to 0–1; for
    // example 1.2 becomes 1.0 and fills the bar at 1000.
    const double fraction = std::isfinite(progress.fractionCompleted) ? std::clamp(progress.fractionCompleted, 0.0, 1.0) : 0.0;
    m_bar->setValue(int(std::lround(fraction * barSteps)));
    m_detail->setText(progress.detail);
    // The percent text gets the unclamped fraction, so its formatting is left entirely to
    // InstallProgressTexts.
    m_percent->setText(InstallProgressTexts::percentText(progress.fractionCompleted));

    const bool downloading = InstallProgressTexts::isDownloadStage(progress.stage);
    // The byte and time lines appear only during a download stage, and each one also needs its own
    // text to exist.
    WizardWidgets::setShown(*m_downloadLines, downloading);
    const std::optional<QString> bytes = InstallProgressTexts::bytesText(progress);
    const std::optional<QString> eta = InstallProgressTexts::etaText(progress);
    // The texts are set even while hidden; value_or empties them so a line that loses its value
    // keeps no stale text.
    m_bytes->setText(bytes.value_or(QString()));
    m_eta->setText(eta.value_or(QString()));
    WizardWidgets::setShown(*m_bytes, downloading && bytes.has_value());
    WizardWidgets::setShown(*m_eta, downloading && eta.has_value());
    // Only the wording depends on the stage; whether the button shows at all depends on
    // isCancelable alone.
    m_cancel->setText(downloading ? tr("Cancel Download") : tr("Cancel"));
    WizardWidgets::setShown(*m_cancel, isCancelable);
}
