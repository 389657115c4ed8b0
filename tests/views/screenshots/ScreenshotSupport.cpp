// SPDX-License-Identifier: MIT
#include "ScreenshotSupport.h"

#include "ScriptedVirtualMachineFactory.h"

#include "AppState.h"
#include "LabPalette.h"
#include "OfflineCatalog.h"
#include "ScriptedVirtualMachine.h"
#include "ScriptedVirtualMachineFactory.h"
#include "Symbols.h"
#include "TestBundle.h"
#include "VirtualMachineSession.h"
#include "VirtualMachineSessionTable.h"

#include <QApplication>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTest>
#include <QTextStream>
#include <QWidget>

#include <cstdlib>

namespace ScreenshotSupport {

namespace {
// The tally of failed checks for the whole process. check() raises it and exitCode() reads it, so
// a failure never stops a run: every later shot is still taken and saved.
int failures = 0;
}

void prepareApplication()
{
    // Fusion is set before any widget exists, so every shot uses the same style.
    QApplication::setStyle(QStringLiteral("Fusion"));
    Symbols::ensureIconTheme();
}

AppState::Options scriptedOptions()
{
    AppState::Options options;
    // Machines come from a script rather than a real backend, and the restore-image catalog is the
    // one offlineRestoreImageCatalogURL() names.
    options.machineFactory = std::make_unique<ScriptedVirtualMachineFactory>();
    options.resources = ApplicationResources(std::nullopt);
    options.restoreImageCatalogURL = offlineRestoreImageCatalogURL();
    return options;
}

void check(bool condition, const QString &what)
{
    // Passing checks print nothing. Each failure prints one line and adds one to the tally.
    if (!condition) {
        ++failures;
        QTextStream(stderr) << "FAILED: " << what << '\n';
    }
}

int exitCode()
{
    // Any number of failures gives 1. For example, one failure and five failures both exit with 1.
    return failures == 0 ? 0 : 1;
}

QString outputFolder(int argc, char *argv[])
{
    // Only argv[1] is read, decoded in the local 8-bit encoding. The result of mkpath is not
    // checked, so a folder that cannot be made shows up only as failed saves in shoot().
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    return folder;
}

QImage shoot(QWidget &widget, const QString &path)
{
    // The grab paints the widget afresh: what must run first are the layouts, polishing and deletions still queued.
    for (int round = 0; round < 10; ++round) {
        // Ten rounds, because delivering one batch can post more. The explicit DeferredDelete pass
        // delivers deleteLater() requests that processEvents() alone leaves queued outside a
        // running event loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const QImage image = widget.grab().toImage();
    // The image is returned even when saving failed, so callers still sample its pixels.
    // QImage::save picks the format from the path's suffix.
    check(image.save(path), QStringLiteral("saving ") + path);
    return image;
}


std::unique_ptr<AppState> scriptedState()
{
    return std::make_unique<AppState>(scriptedOptions());
}

std::shared_ptr<VirtualMachineSession> addSession(AppState &state, const VMBundle &bundle, VMRuntimeState runtimeState)
{
    VirtualMachineConfiguration configuration;
    // The same default configuration goes to the session and to its scripted machine.
    auto session = std::make_shared<VirtualMachineSession>(bundle, configuration, std::make_unique<ScriptedVirtualMachine>(configuration), QStringList(),
                                                           state.sharedFolderService(), state.loggingService());
    // The runtime state is set directly, so a session can show as running without the machine ever
    // being started.
    session->setRuntimeState(runtimeState);
    state.coordinator().sessions().insert(session);
    return session;
}

int distance(const QColor &left, const QColor &right)
{
    // Alpha is ignored and the result lies from 0 to 765. For example, (220, 40, 40) against (200,
    // 40, 60) gives 20 + 0 + 20 = 40.
    return std::abs(left.red() - right.red()) + std::abs(left.green() - right.green()) + std::abs(left.blue() - right.blue());
}

int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    // Every third pixel in both directions is sampled. A 1280 x 800 shot gives 427 x 267 samples.
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

VMBundle addBundle(AppState &state, const QString &name, int day, const std::function<void(VMMetadata &)> &change)
{
    // Only slashes are replaced. "A/B" becomes "A-B.vm", while "Sonoma <b>Lab & Co" keeps its
    // other characters.
    const QString folder = QString(name).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".vm");
    VMBundle bundle = TestBundle(state.vmStore().rootURL() + QLatin1Char('/') + folder)
                          .named(name)
                          .created(QDateTime(QDate(2026, 1, day), QTime(9, 0), Qt::UTC))
                          .installSource(VMInstallSource::latestSupportedAutomatic())
                          .installed()
                          .cpus(4)
                          .memory(quint64(8) << 30)
                          .disk(quint64(64) << 30);
    VMMetadata &metadata = bundle.metadata;
    metadata.bundleName = folder;
    // The builder's defaults are set before `change` runs, so `change` can override them, as a
    // cpuCount of 1 does. normalize() then runs over the caller's edits too.
    change(metadata);
    metadata.normalize();
    QDir().mkpath(bundle.bundleURL);
    QFile disk(bundle.layout().diskImageURL());
    // When the file cannot be opened, the bundle is stored without a disk of that size and no
    // check fails.
    if (disk.open(QIODevice::WriteOnly))
        disk.resize(qint64(1) << 30);
    state.vmStore().updateBundle(bundle);
    // The store's copy is returned, not the local one, so callers see the metadata as the store
    // keeps it. This dereference assumes updateBundle stored it.
    return *state.vmStore().bundle(metadata.id);
}


QPalette darkPalette()
{
    // The palette starts from a default QPalette, so roles not set here keep their defaults.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(36, 38, 44));
    palette.setColor(QPalette::WindowText, QColor(230, 232, 236));
    palette.setColor(QPalette::Base, QColor(28, 30, 36));
    palette.setColor(QPalette::AlternateBase, QColor(44, 46, 52));
    palette.setColor(QPalette::Text, QColor(230, 232, 236));
    palette.setColor(QPalette::Button, QColor(48, 50, 58));
    palette.setColor(QPalette::ButtonText, QColor(230, 232, 236));
    palette.setColor(QPalette::PlaceholderText, QColor(150, 154, 162));
    palette.setColor(QPalette::Mid, QColor(70, 72, 80));
    palette.setColor(QPalette::Highlight, LabPalette::accent().dark);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(110, 112, 120));
    return palette;
}

} // namespace ScreenshotSupport
