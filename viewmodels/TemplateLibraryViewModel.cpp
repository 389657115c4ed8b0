// SPDX-License-Identifier: MIT
#include "TemplateLibraryViewModel.h"

#include "ErrorText.h"
#include "LoggingService.h"
#include "VMTemplateService.h"

#include <QPointer>

#include <algorithm>

// Starts from the service's current list, so the view has templates before the first
// templatesChanged.
TemplateLibraryViewModel::TemplateLibraryViewModel(VMTemplateService &templates, const LoggingService &logging, QObject *parent)
    : QObject(parent)
    , m_service(templates)
    , m_logging(logging)
    , m_templates(templates.templates())
{
    connect(&templates, &VMTemplateService::templatesChanged, this, [this](const QList<VMTemplate> &published) {
        // The whole published list replaces the held copy.
        m_templates = published;
        Q_EMIT templatesChanged();
    });
}

void TemplateLibraryViewModel::setSelectedCategory(std::optional<VMTemplateCategory> category)
{
    m_selectedCategory = category;
    // Both filter setters emit even when the value is unchanged.
    Q_EMIT templatesChanged();
}

void TemplateLibraryViewModel::setSearchText(const QString &text)
{
    m_searchText = text;
    Q_EMIT templatesChanged();
}

QList<VMTemplate> TemplateLibraryViewModel::filteredTemplates() const
{
    // The search text is lowered once outside the loop; each template's name and description are
    // lowered per item.
    const QString search = m_searchText.toLower();
    QList<VMTemplate> result;
    std::copy_if(m_templates.cbegin(), m_templates.cend(), std::back_inserter(result), [&](const VMTemplate &item) {
        // No selected category lets every category through.
        if (m_selectedCategory && item.category != *m_selectedCategory)
            return false;
        return search.isEmpty() || item.name.toLower().contains(search) || item.description.toLower().contains(search);
    });
    return result;
}

void TemplateLibraryViewModel::setErrorMessage(std::optional<QString> message, MessageKind kind)
{
    m_errorMessage = std::move(message);
    m_messageKind = kind;
    Q_EMIT errorMessageChanged();
}

QCoro::Task<> TemplateLibraryViewModel::deleteTemplate(QUuid id)
{
    const auto found = std::find_if(m_templates.cbegin(), m_templates.cend(), [&](const VMTemplate &item) { return item.id == id; });
    // A built-in template returns at once, leaving the banner untouched.
    if (found != m_templates.cend() && found->isBuiltIn)
        co_return;
    // An id missing from the list still goes to the service, but with an empty name a success
    // shows no news.
    const QString name = found != m_templates.cend() ? found->name : QString();
    // The old banner is cleared before the await, so a stale message never sits beside this
    // deletion.
    setErrorMessage(std::nullopt);
    const QPointer<TemplateLibraryViewModel> self(this);
    // A local reference, so logging after the await does not go through this object, which may be
    // gone by then.
    const LoggingService &logging = m_logging;
    std::optional<QString> failure;
    try {
        co_await m_service.deleteTemplate(id);
    } catch (...) {
        // Any exception, of any type, becomes banner text through ErrorText::describe.
        failure = ErrorText::describe(std::current_exception());
        logging.log(*failure, QStringLiteral("Templates"));
    }
    // The failure is already logged even when the view model is gone; only the banner needs it
    // alive.
    if (!self)
        co_return;
    if (failure)
        setErrorMessage(failure);
    else if (!name.isEmpty())
        setErrorMessage(QStringLiteral("Deleted template “") + name + QStringLiteral("”"), MessageKind::information);
}

QString TemplateLibraryViewModel::cpuText(qint64 count)
{
    // Only 1 is singular; 0 and every other count take "CPUs".
    return QString::number(count) + (count == 1 ? QStringLiteral(" CPU") : QStringLiteral(" CPUs"));
}
