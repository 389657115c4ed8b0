// SPDX-License-Identifier: MIT
#include "CopyFailureText.h"

#include "ItemPathText.h"
#include "VMBundle.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace CopyFailureText {

namespace {

    using Layout = VMBundle::Layout;

    /// The name StagingFolder gives: ".<name>.staging-<random hex>".
    const QRegularExpression stagingFolderName(QStringLiteral(R"(^\..+\.staging-[0-9a-f]{1,16}$)"));

    // A folder that is empty matches nothing. The "/" after the folder keeps "/lib/Vm2" from
    // counting as below "/lib/Vm".
    bool isSameOrBelow(const QString &path, const QString &folder)
    {
        return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
    }

    /// What the folder or file at the top of a bundle is to a user.
    QString topItemWords(const QString &name)
    {
        // Two rows give "the installer image". A name found in no row gives an empty string, and
        // bundleItemWords() then falls back to "the item".
        const struct {
            QStringView name;
            const char *words;
        } table[] = {
            {Layout::diskImageFileName, "the disk image"},
            {Layout::savedStateDirectoryName, "the saved state folder"},
            {Layout::metadataFileName, "the VM's settings file"},
            {Layout::sharedFoldersFileName, "the shared folder settings file"},
            {Layout::snapshotsDirectoryName, "the snapshots folder"},
            {Layout::logsDirectoryName, "the logs folder"},
            {Layout::automationDirectoryName, "the shared automation folder"},
            {Layout::restoreImagesDirectoryName, "the restore images folder"},
            {Layout::bootstrapDirectoryName, "the first-boot folder"},
            {Layout::auxiliaryStorageFileName, "the auxiliary storage"},
            {Layout::machineIdentifierFileName, "the machine identifier"},
            {Layout::hardwareModelFileName, "the hardware model"},
            {Layout::efiVariableStoreFileName, "the firmware variables"},
            {Layout::linuxInstallImageFileName, "the installer image"},
            {Layout::windowsInstallImageFileName, "the installer image"},
            {Layout::virtioDriversImageFileName, "the driver image"},
            {Layout::efiFirmwareFileName, "the firmware"},
        };
        for (const auto &row : table) {
            if (row.name == name)
                return QString::fromUtf8(row.words);
        }
        return {};
    }

    /// Where the path leads once the hidden places of the work are taken for what they stand for.
    QString unaliased(const QString &path, const Places &places)
    {
        // The first alias whose internal path holds the path wins, so the order of `aliases`
        // matters. Example: with internal "/t/.Vm.staging-3f" standing for "/lib/Vm", the path
        // "/t/.Vm.staging-3f/Disk.img" becomes "/lib/Vm/Disk.img".
        for (const Alias &alias : places.aliases) {
            if (isSameOrBelow(path, alias.internalPath))
                return alias.standsFor + path.mid(alias.internalPath.size());
        }
        return path;
    }

    /// The folder that holds a staging folder on the path, when there is one.
    std::optional<QString> stagingParent(const QString &path)
    {
        // Example: "/lib/.Vm.staging-ab/Disk.img" splits into "", "lib", ".Vm.staging-ab" and
        // "Disk.img". The match at index 2 gives "/lib". Starting at 1 keeps the parent from ever
        // being empty levels alone.
        const QStringList levels = path.split(QLatin1Char('/'));
        for (qsizetype index = 1; index < levels.size(); ++index) {
            if (stagingFolderName.match(levels[index]).hasMatch())
                return levels.mid(0, index).join(QLatin1Char('/'));
        }
        return std::nullopt;
    }

    QString quoted(const QString &text)
    {
        return QLatin1Char('"') + text + QLatin1Char('"');
    }

} // namespace

QString bundleItemWords(const QString &relativePath)
{
    // The top item is taken from the full relative path, not the shortened one. The two exact
    // paths are checked before the table, so they win over the words of their top folder.
    const QString path = ItemPathText::shortened(relativePath);
    if (path.isEmpty())
        return QStringLiteral("the bundle folder");
    const QString top = relativePath.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
    if (relativePath == Layout::savedStateFileRelativePath)
        return QStringLiteral("the saved state (%1)").arg(path);
    if (relativePath == Layout::firstBootManifestRelativePath)
        return QStringLiteral("the first-boot settings file (%1)").arg(path);
    const QString words = topItemWords(top);
    if (words.isEmpty())
        return QStringLiteral("the item %1").arg(quoted(path));
    // The path is named alone with the words only when the shortened path is just the top item's
    // name. Otherwise it is quoted "in" the top item's words.
    if (path == top)
        return QStringLiteral("%1 (%2)").arg(words, path);
    return QStringLiteral("%1 in %2").arg(quoted(path), words);
}

PlatformError reworded(const PlatformError &error, const Places &places)
{
    // An error that names no path has nothing to reword and comes back as it is.
    const QString original = error.path();
    if (original.isEmpty())
        return error;
    const QString path = unaliased(original, places);
    QString words;
    QString namedPath = path;
    // A staging folder is checked first, then the bundle, then a path an alias changed. An
    // unaliased path outside both is the user's own and stays as it is.
    if (const std::optional<QString> parent = stagingParent(path)) {
        words = QStringLiteral("the folder %1").arg(quoted(*parent));
        namedPath = *parent;
    } else if (isSameOrBelow(path, places.bundleURL)) {
        // The +1 drops the slash after the bundle path. The bundle folder itself gives an empty
        // relative path, which reads "the bundle folder".
        words = bundleItemWords(path.mid(places.bundleURL.size() + 1)) + QStringLiteral(" of the VM ") + quoted(places.vmName);
    } else if (path != original) {
        words = quoted(path);
    } else {
        return error;
    }
    QString text = error.description();
    // Only the last occurrence of the path is replaced. A description that does not hold the path
    // gets the words after ": ".
    if (const qsizetype at = text.lastIndexOf(original); at >= 0)
        text.replace(at, original.size(), words);
    else
        text += QStringLiteral(": ") + words;
    return PlatformError(error.domain(), error.code(), text, namedPath);
}

QString describe(const std::exception &error, const Places &places)
{
    // Any error other than a PlatformError keeps its own text, read as UTF-8.
    if (const auto *platform = dynamic_cast<const PlatformError *>(&error))
        return reworded(*platform, places).description();
    return QString::fromUtf8(error.what());
}

} // namespace CopyFailureText
