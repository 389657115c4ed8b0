// SPDX-License-Identifier: MIT
#pragma once

#include "ConfinedFolder.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

/**
 * Several files of open folders (ConfinedFolder) replaced or removed as one
 * change, such as a record and the files beside it that are read with it:
 * a reader finds them all as they were or all as the change makes them.
 *
 * write() and remove() change nothing yet: each new content is written
 * whole to a hidden file beside its name, and each item there now is kept
 * under a hidden name too (a hard link, or a copy where the file system
 * takes none). putInPlace() then puts the items in place in the order they
 * were given; should one fail, those before it get their old item back and
 * the failure is thrown. Until the group ends, undo() gives every item put
 * in place its old one back. What was kept goes when the group ends, so
 * the destructive step comes last; a group that was never put in place
 * leaves nothing behind. The hidden names are those of temporary siblings
 * of this run, so a crash leaves nothing a later load does not sweep.
 *
 * A folder at one of the names fails write() or remove() with EISDIR, before
 * anything changes. The folders must outlive the group. Blocking: on a
 * worker.
 *
 * @code
 * FileGroupReplacement change;
 * change.write(bundle, QStringLiteral("Metadata.json"), record);
 * change.remove(bootstrap, QStringLiteral("manifest.json"));
 * change.putInPlace();
 * if (!stillWhereItWas)
 *     change.undo();
 * @endcode
 */
class FileGroupReplacement
{
public:
    FileGroupReplacement() = default;
    FileGroupReplacement(const FileGroupReplacement &) = delete;
    FileGroupReplacement &operator=(const FileGroupReplacement &) = delete;
    ~FileGroupReplacement();

    /// Makes `data` the content of the file `name` of `folder` once the group is put in place.
    void write(const ConfinedFolder &folder, const QString &name, const QByteArray &data);
    /// Removes the item `name` of `folder` (a file or a link) once the group is put in place; none there is nothing to do.
    void remove(const ConfinedFolder &folder, const QString &name);

    /// Puts every item in place, in the order given; a failure puts back those done before it, and is thrown.
    void putInPlace();

    /// Gives every item put in place its old one back (or none, where there was none). Never throws.
    void undo() noexcept;

private:
    struct Item {
        const ConfinedFolder *folder = nullptr;
        QString name;
        /// The new content; none for a removal.
        std::optional<ConfinedFolder::StagedFile> staged;
        /// The hidden name that holds the old item; none when there was none.
        std::optional<QString> kept;
        bool inPlace = false;
    };

    static std::optional<QString> keep(const ConfinedFolder &folder, const QString &name);
    static void putBack(Item &item);

    std::vector<Item> m_items;
};
