// SPDX-License-Identifier: MIT
#include "LinuxGuestToolsTexts.h"

#include <QFile>

#include <stdexcept>

namespace LinuxGuestToolsTexts {

namespace {

/// Where the build embeds the files of guest-tools/linux.
constexpr QStringView folder = u":/linux-guest-tools/";
/// Where the README names the VM.
constexpr QByteArrayView vmNamePlace = "@VM_NAME@";

/**
 * The embedded file `name` as the guest receives it: the files end in a line break, as text files do, and the
 * texts do not. The guest runs them as they stand, so what is staged is exactly what was reviewed and tested.
 */
QByteArray embedded(QStringView name)
{
    QFile file(folder.toString() + name.toString());
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("a Linux guest tools file is missing from the build: " + name.toString().toStdString());
    QByteArray text = file.readAll();
    if (text.endsWith('\n'))
        text.chop(1);
    return text;
}

} // namespace

QString installerScript() { return QString::fromUtf8(embedded(u"install-linux-tools.sh")); }

QString agentScript() { return QString::fromUtf8(embedded(u"duvuzodovevav-linux-agent.sh")); }

QString clipboardScript() { return QString::fromUtf8(embedded(u"duvuzodovevav-linux-clipboard.sh")); }

QString systemdUnit() { return QString::fromUtf8(embedded(u"duvuzodovevav-agent.service")); }

QString desktopEntry() { return QString::fromUtf8(embedded(u"duvuzodovevav-clipboard.desktop")); }

QString readme(const QString &vmName)
{
    const QByteArray text = embedded(u"README-Linux.txt");
    const qsizetype place = text.indexOf(vmNamePlace);
    return QString::fromUtf8(text.left(place)) + vmName + QString::fromUtf8(text.mid(place + vmNamePlace.size()));
}

} // namespace LinuxGuestToolsTexts
