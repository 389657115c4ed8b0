// SPDX-License-Identifier: MIT
#pragma once

#include "FileDescriptor.h"
#include "ZipRecords.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

/**
 * The central directory of a zip archive while its entries are written: a
 * record per entry, kept until the archive ends. An entry's record holds
 * its whole name, so a tree thousands of levels deep makes an index of
 * hundreds of megabytes; past 1 MiB the records go to an unnamed file in
 * the archive's folder instead of memory, which the end of the archive
 * reads back once. Memory stays the same whatever the number or the depth
 * of the entries.
 */
class ZipCentralDirectory
{
public:
    using Output = std::function<void(const char *data, size_t size)>;

    /// `folder` takes the unnamed file when one is needed; `archivePath` names the archive in errors.
    ZipCentralDirectory(QString folder, QString archivePath);

    void add(const ZipRecords::Entry &entry, const QByteArray &name);
    quint64 entries() const { return m_entries; }
    quint64 size() const { return m_size; }
    /// Hands every record to `output`, in the order they were added.
    void writeTo(const Output &output);

private:
    void spill();

    QString m_folder;
    QString m_archivePath;
    std::string m_records;
    FileDescriptor m_spilled;
    quint64 m_entries = 0;
    quint64 m_size = 0;
};
