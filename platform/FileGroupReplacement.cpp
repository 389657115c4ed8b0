// SPDX-License-Identifier: MIT
#include "FileGroupReplacement.h"

#include "DiskSync.h"
#include "HiddenSiblingName.h"
#include "PlatformError.h"
#include "ProcessRun.h"
#include "WriteSteps.h"

#include <cerrno>
#include <utility>

FileGroupReplacement::~FileGroupReplacement()
{
    // Last, once no item can need its old one back.
    for (const Item &item : m_items) {
        if (!item.kept)
            continue;
        try {
            item.folder->removeFile(*item.kept);
        } catch (const PlatformError &) {
            // A temporary name of this run, swept by a later load.
        }
    }
}

void FileGroupReplacement::write(const ConfinedFolder &folder, const QString &name, const QByteArray &data)
{
    Item item;
    item.folder = &folder;
    item.name = name;
    item.staged.emplace(folder.stageFile(name, data));
    item.kept = keep(folder, name);
    m_items.push_back(std::move(item));
}

void FileGroupReplacement::remove(const ConfinedFolder &folder, const QString &name)
{
    Item item;
    item.folder = &folder;
    item.name = name;
    item.kept = keep(folder, name);
    m_items.push_back(std::move(item));
}

void FileGroupReplacement::putInPlace()
{
    for (Item &item : m_items) {
        try {
            if (item.staged) {
                item.staged->putInPlace();
            } else if (item.kept) {
                const QString path = item.folder->pathOf(item.name);
                WriteSteps::reach(WriteSteps::Step::remove, path);
                item.folder->removeFile(item.name);
                DiskSync::syncDescriptor(item.folder->descriptor(), path);
            }
            item.inPlace = true;
        } catch (...) {
            undo();
            throw;
        }
    }
}

void FileGroupReplacement::undo() noexcept
{
    for (auto item = m_items.rbegin(); item != m_items.rend(); ++item) {
        if (item->inPlace)
            putBack(*item);
    }
}

std::optional<QString> FileGroupReplacement::keep(const ConfinedFolder &folder, const QString &name)
{
    using Kind = ItemAttributes::Status::Kind;
    ItemAttributes::Status status;
    try {
        status = folder.status(name);
    } catch (const PlatformError &error) {
        if (error.code() == ENOENT)
            return std::nullopt;
        throw;
    }
    // A rename over a folder fails: it would stop the group half-way, so it stops it before anything changes.
    if (status.kind == Kind::folder)
        throw PlatformError::posix(EISDIR, folder.pathOf(name));
    for (;;) {
        const QString hidden = HiddenSiblingName::of(name, QString::fromLatin1(ProcessRun::temporarySuffix()));
        try {
            folder.linkItem(folder, name, hidden);
            return hidden;
        } catch (const PlatformError &error) {
            if (error.code() == EEXIST)
                continue; // a name this run took already
            if (status.kind != Kind::file)
                throw;
        }
        // A file system without hard links, or a file that takes none (an immutable one): a copy keeps it as well.
        folder.copyFileFrom(folder, name, hidden);
        return hidden;
    }
}

void FileGroupReplacement::putBack(Item &item)
{
    try {
        if (item.kept) {
            item.folder->renameItem(*item.kept, item.name, true);
            item.kept.reset();
        } else if (item.staged) {
            // There was none before: the new one goes.
            item.folder->removeFile(item.name);
        }
        item.inPlace = false;
        DiskSync::syncDescriptor(item.folder->descriptor(), item.folder->pathOf(item.name));
    } catch (const std::exception &) {
        // Left as it is: whoever reads the files back afterwards finds what they hold.
    }
}
