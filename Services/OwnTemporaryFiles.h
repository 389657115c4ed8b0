// SPDX-License-Identifier: MIT
#pragma once

#include "StagingMarker.h"
#include "VMBundle.h"
#include "VMCIRunnerService.h"
#include "VMFirstBootService.h"
#include "VMNetworkTopologyService.h"
#include "VMTemplateService.h"

#include <QString>
#include <QStringView>

#include <array>

/**
 * The files that the application writes into a bundle, its protection
 * mirror or its own folders (the data folder and the second data folder of
 * the application-wide lists) through a hidden temporary sibling (an atomic
 * write or a copy), and how such a sibling is told: the one list from which
 * the writers take their names and by which a load finds what a run that
 * ended left half written (LeftoverSweeper). A file written that way under
 * a name left out here would stay hidden beside it for good, and go into
 * every backup, export and clone of the VM.
 *
 * @code
 * if (OwnTemporaryFiles::isTemporaryName(name) && ...run has ended...) remove(name);
 * @endcode
 */
namespace OwnTemporaryFiles {

using Layout = VMBundle::Layout;

inline constexpr QStringView savedStateFileName = u"MachineState.bin";
inline constexpr QStringView savedStateOriginFileName = u"Origin.json";
inline constexpr QStringView snapshotTimelineFileName = u"Timeline.json";
inline constexpr QStringView restoreImageInfoFileName = u"RestoreImage.json";
inline constexpr QStringView trackedBundlesFileName = u"TrackedBundles.json";
inline constexpr QStringView recentDestinationsFileName = u"RecentDestinations.json";

inline constexpr std::array names{
    Layout::metadataFileName,
    Layout::sharedFoldersFileName,
    Layout::diskImageFileName,
    Layout::auxiliaryStorageFileName,
    Layout::machineIdentifierFileName,
    Layout::hardwareModelFileName,
    Layout::linuxBootFileName,
    Layout::efiVariableStoreFileName,
    Layout::windowsConfigFileName,
    Layout::diskGrowthHistoryFileName,
    Layout::linuxInstallImageFileName,
    Layout::windowsInstallImageFileName,
    Layout::virtioDriversImageFileName,
    Layout::efiFirmwareFileName,
    savedStateFileName,
    savedStateOriginFileName,
    snapshotTimelineFileName,
    restoreImageInfoFileName,
    VMFirstBootService::manifestFileName,
    VMFirstBootService::scriptFileName,
    VMFirstBootService::readmeFileName,
    StagingMarker::fileName,
    trackedBundlesFileName,
    recentDestinationsFileName,
    VMTemplateService::storeFileName,
    VMCIRunnerService::storeFileName,
    VMNetworkTopologyService::storeFileName,
};

/**
 * Whether `name` is a temporary sibling of one of the names above, as this
 * version or an earlier one named it, or a staged name of a snapshot's
 * restore; never a user's or a guest's own name.
 */
bool isTemporaryName(const QString &name);

} // namespace OwnTemporaryFiles
