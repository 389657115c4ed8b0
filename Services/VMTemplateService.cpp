// SPDX-License-Identifier: MIT
#include "VMTemplateService.h"

#include "FileOperations.h"
#include "JSONCoding.h"
#include "LoggingService.h"
#include "ProductStemFolder.h"
#include "SystemHostCapacity.h"
#include "UnreadableFile.h"
#include "VMTemplateLibrary.h"
#include "WorkerPool.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>


namespace {

const QString logCategory = QStringLiteral("Templates");

/// The stored user templates for display: a missing, unreadable or undecodable file reads as none. On a worker.
QList<VMTemplate> storedUserTemplates(const QString &libraryURL)
{
    try {
        if (FileOperations::itemExists(libraryURL))
            return sharedJSONDecoder().decode<VMTemplateLibrary>(FileOperations::readFile(libraryURL)).templates;
    } catch (const std::exception &) {
    }
    return {};
}

/// The stored user templates before a change: an unreadable file is moved aside first, so the save cannot destroy it. On a worker.
QList<VMTemplate> userTemplatesForChange(const QString &libraryURL, const LoggingService &logging)
{
    if (!FileOperations::itemExists(libraryURL))
        return {};
    try {
        return sharedJSONDecoder().decode<VMTemplateLibrary>(FileOperations::readFile(libraryURL)).templates;
    } catch (const std::exception &error) {
        const QString aside = UnreadableFile::moveAside(libraryURL);
        logging.log(QStringLiteral("Templates.json could not be read (") + QString::fromUtf8(error.what()) + QStringLiteral("); moving it aside to ")
                        + aside,
                    logCategory);
        return {};
    }
}

/// Writes the list as Templates.json in one atomic write, creating its folder. Throws PlatformError. On a worker.
void saveTemplates(const QString &libraryURL, const QList<VMTemplate> &templates)
{
    FileOperations::createFolders(QFileInfo(libraryURL).path());
    FileOperations::writeAtomically(libraryURL, sharedJSONEncoder().encode(VMTemplateLibrary{templates}));
}

} // namespace

VMTemplateService::VMTemplateService(const LoggingService &logging, const HostCapacitySource &hostCapacity, const QString &libraryURL,
                                     QObject *parent)
    : QObject(parent)
    , m_logging(logging)
    , m_libraryURL(libraryURL)
    , m_builtInTemplates(VMTemplate::makeBuiltInTemplates(hostCapacity()))
    , m_templates(m_builtInTemplates)
{
    connect(&m_firstRead, &QFutureWatcherBase::finished, this, [this] {
        // A write published since holds what the file held after it: the read may be older.
        if (m_changesPublished == 0)
            publish(m_firstRead.result());
    });
    m_firstRead.setFuture(QtConcurrent::run(WorkerPool::instance(), &storedUserTemplates, m_libraryURL));
}

VMTemplateService::~VMTemplateService()
{
    m_writes.waitFor(m_libraryURL);
}

HostCapacitySource VMTemplateService::defaultHostCapacity()
{
    return systemHostCapacity;
}

QString VMTemplateService::defaultLibraryURL()
{
    return productStemFolder() + QLatin1Char('/') + storeFileName.toString();
}

QCoro::Task<VMTemplate> VMTemplateService::createTemplate(const VMBundle &bundle, const QString &name, const QString &description,
                                                          VMTemplateCategory category)
{
    const VMMetadata &metadata = bundle.metadata;
    VMTemplate created;
    created.id = QUuid::createUuid();
    created.name = name;
    created.description = description;
    created.category = category;
    created.hardwareProfile = metadata.hardwareProfile;
    created.networkConfiguration = metadata.networkConfiguration.value_or(VMNetworkConfiguration{});
    created.mediaConfiguration = metadata.mediaConfiguration.value_or(VMMediaConfiguration{});
    created.installSource = metadata.installSource;
    created.createdAt = QDateTime::currentDateTimeUtc();
    created.isBuiltIn = false;
    created.iconSystemName = symbolName(category);
    created.guestOSType = metadata.guestOSType;
    created.installSourceSummary = metadata.installSourceSummary;
    return storeCreated(std::move(created), metadata.name);
}

QCoro::Task<VMTemplate> VMTemplateService::storeCreated(VMTemplate created, QString sourceName)
{
    const LoggingService &logging = m_logging;
    Change append = [created](QList<VMTemplate> &stored) { stored << created; };
    co_await writeInOrder(std::move(append));
    logging.log(QStringLiteral("Created template '") + created.name + QStringLiteral("' from ") + sourceName, logCategory);
    co_return created;
}

QCoro::Task<> VMTemplateService::deleteTemplate(QUuid id)
{
    Change remove = [id](QList<VMTemplate> &stored) { stored.removeIf([&](const VMTemplate &entry) { return entry.id == id; }); };
    co_await writeInOrder(std::move(remove));
}

QCoro::Task<> VMTemplateService::writeInOrder(Change change)
{
    const QPointer<VMTemplateService> self(this);
    const quint64 asked = ++m_changesAsked;
    // Filled on the worker, read here once the write has ended.
    const auto stored = std::make_shared<QList<VMTemplate>>();
    BundleWriteQueue::Write write = [url = m_libraryURL, logging = &m_logging, change = std::move(change), stored] {
        QList<VMTemplate> changed = userTemplatesForChange(url, *logging);
        change(changed);
        saveTemplates(url, changed);
        *stored = std::move(changed);
    };
    // One lane, the file's: each change is applied to what the one before it stored.
    co_await m_writes.run(m_libraryURL, std::move(write));
    // Writes end in the order they were asked for; a later one published already is newer.
    if (self && asked > self->m_changesPublished) {
        self->m_changesPublished = asked;
        self->publish(*stored);
    }
}

void VMTemplateService::publish(const QList<VMTemplate> &userTemplates)
{
    m_hasReadStoredTemplates = true;
    m_templates = m_builtInTemplates + userTemplates;
    Q_EMIT templatesChanged(m_templates);
}
