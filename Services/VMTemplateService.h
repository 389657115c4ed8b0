// SPDX-License-Identifier: MIT
#pragma once

#include "BundleWriteQueue.h"
#include "HostCapacity.h"
#include "VMBundle.h"
#include "VMTemplate.h"
#include "VMTemplateCategory.h"

#include <QCoroTask>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <functional>

class LoggingService;

/**
 * The templates a new VM can start from: the five built-in ones, followed by
 * the user's own, which are stored in Templates.json (in the application's
 * second data folder unless given another place; created on the first save).
 *
 * The file is read and written on workers only. Until the first read has
 * ended the list holds the built-ins alone; the stored templates then follow
 * with templatesChanged(). Creates and deletes are written one after another
 * in the order they were asked for, each applied to what the file holds
 * then, and the list is replaced with what each write stored once it has
 * landed; templatesChanged() is emitted on every publish. Lives on the GUI
 * thread; log lines use the category "Templates".
 *
 * A Templates.json that cannot be read or decoded shows as no user
 * templates, and is never overwritten: the next create or delete moves it
 * aside as "Templates.json.unreadable-<UTC time>" (with a log line) first.
 *
 * @code
 * VMTemplateService templates(logging);
 * const VMTemplate saved = co_await templates.createTemplate(bundle, QStringLiteral("Build Agent"), {}, VMTemplateCategory::ciRunner);
 * co_await templates.deleteTemplate(saved.id);
 * @endcode
 */
class VMTemplateService : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView storeFileName = u"Templates.json";

    /// The built-in templates are made once, here, from the host's capacity; the stored ones are read on a worker.
    explicit VMTemplateService(const LoggingService &logging, const HostCapacitySource &hostCapacity = defaultHostCapacity(),
                               const QString &libraryURL = defaultLibraryURL(), QObject *parent = nullptr);
    /// Waits for the writes still queued, which log through the logging service.
    ~VMTemplateService() override;

    /// Built-in templates first, in their fixed order, then the user's in file order.
    const QList<VMTemplate> &templates() const { return m_templates; }
    const QList<VMTemplate> &builtInTemplates() const { return m_builtInTemplates; }
    /// Whether the stored templates have been published: by the first read, or by a write.
    bool hasReadStoredTemplates() const { return m_hasReadStoredTemplates; }
    /// Where Templates.json lives.
    const QString &libraryURL() const { return m_libraryURL; }

    /**
     * Saves a new user template made from the bundle's metadata (network and
     * media settings default to NAT, microphone off and speaker on where the
     * VM has none), appended after the stored ones; resumes once it is
     * written and published. Throws PlatformError when the file cannot be
     * written; the published list then stays as it was and nothing is logged.
     */
    QCoro::Task<VMTemplate> createTemplate(const VMBundle &bundle, const QString &name, const QString &description,
                                           VMTemplateCategory category);

    /// Removes every user template with this identifier and rewrites the file (also when none matched). Throws PlatformError.
    QCoro::Task<> deleteTemplate(QUuid id);

    static HostCapacitySource defaultHostCapacity();
    /// Templates.json in the application's second data folder.
    static QString defaultLibraryURL();

Q_SIGNALS:
    void templatesChanged(const QList<VMTemplate> &templates);

private:
    /// A change of the stored user templates, applied on the worker to what the file holds.
    using Change = std::function<void(QList<VMTemplate> &stored)>;

    QCoro::Task<VMTemplate> storeCreated(VMTemplate created, QString sourceName);
    /// Queues the write of `change` after those asked for before; publishes what it stored once written.
    QCoro::Task<> writeInOrder(Change change);
    void publish(const QList<VMTemplate> &userTemplates);

    const LoggingService &m_logging;
    const QString m_libraryURL;
    const QList<VMTemplate> m_builtInTemplates;
    QList<VMTemplate> m_templates;
    bool m_hasReadStoredTemplates = false;
    BundleWriteQueue m_writes;
    /// The writes asked for, and the last of them whose result was published.
    quint64 m_changesAsked = 0;
    quint64 m_changesPublished = 0;
    QFutureWatcher<QList<VMTemplate>> m_firstRead;
};
