// SPDX-License-Identifier: MIT
#pragma once

#include <QUuid>

#include <optional>

class ConfinedFolder;

namespace RecordedVMIdentifier {

/// The name of the record inside a bundle's folder.
inline constexpr char16_t metadataFileName[] = u"Metadata.json";

/**
 * The identifier of the VM the bundle folder's Metadata.json records, read
 * through the open folder without following a link; none when it records
 * none (no file, something else than a file in its place, a file too large
 * or one that names no VM). Other failures to read are thrown.
 */
std::optional<QUuid> of(const ConfinedFolder &bundle);

} // namespace RecordedVMIdentifier
