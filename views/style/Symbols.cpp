// SPDX-License-Identifier: MIT
#include "Symbols.h"

#include <QHash>
#include <QLabel>
#include <QPainter>

#include <functional>

namespace {

// Name given back for any symbol the table lacks, and also the theme icon asked for when the
// mapped name is missing from the theme.
const QString genericIcon = QStringLiteral("image-missing");

// Maps the dotted symbol names that views ask for onto icon-theme names. Several symbols share one
// name: "play", "play.circle", "play.fill" and "play.circle.fill" all give "media-playback-start".
// Adding a symbol means adding a row here; themeName, isKnown and icon all read this one table.
const QHash<QString, QString> &symbolTable()
{
    // A function-local static, so the table is built on the first call and then reused for the
    // rest of the program.
    static const QHash<QString, QString> table {
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.clockwise.circle"), QStringLiteral("view-refresh")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("plus.square.on.square"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-save")},
        {QStringLiteral("archivebox"), QStringLiteral("package-x-generic")},
        {QStringLiteral("play"), QStringLiteral("media-playback-start")},
        {QStringLiteral("play.circle"), QStringLiteral("media-playback-start")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("pause.circle.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("stop"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("stop.circle"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("stop.circle.fill"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        {QStringLiteral("tag"), QStringLiteral("bookmark-new")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.badge.gearshape"), QStringLiteral("folder-remote")},
        {QStringLiteral("bolt.horizontal.circle"), QStringLiteral("media-record")},
        {QStringLiteral("bolt.horizontal.circle.fill"), QStringLiteral("media-record")},
        {QStringLiteral("rectangle.on.rectangle"), QStringLiteral("video-display")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear")},
        {QStringLiteral("arrow.up.arrow.down"), QStringLiteral("view-sort-ascending")},
        {QStringLiteral("arrow.down"), QStringLiteral("go-down")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent")},
        {QStringLiteral("textformat"), QStringLiteral("format-text-bold")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning")},
        {QStringLiteral("info.circle.fill"), QStringLiteral("dialog-information")},
        {QStringLiteral("macwindow.badge.plus"), QStringLiteral("computer")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-system")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic")},
        {QStringLiteral("macwindow.on.rectangle"), QStringLiteral("computer")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("go-bottom")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-default")},
        {QStringLiteral("circle"), QStringLiteral("radio")},
        {QStringLiteral("circle.fill"), QStringLiteral("radio-checked")},
        {QStringLiteral("circle.dotted"), QStringLiteral("emblem-synchronizing")},
        {QStringLiteral("clock.badge.xmark"), QStringLiteral("alarm")},
        {QStringLiteral("gearshape.2"), QStringLiteral("emblem-system")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("camera"), QStringLiteral("camera-photo")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("folder-download")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("document-save")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.richtext"), QStringLiteral("x-office-document")},
        {QStringLiteral("doc.zipper"), QStringLiteral("media-zip")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("app.gift"), QStringLiteral("application-x-addon")},
        {QStringLiteral("camera.fill"), QStringLiteral("camera-photo")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("document-revert")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system")},
        {QStringLiteral("cpu"), QStringLiteral("computer")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("computer")},
        {QStringLiteral("arrow.turn.up.left"), QStringLiteral("mail-reply-sender")},
        {QStringLiteral("externaldrive"), QStringLiteral("drive-removable-media")},
        {QStringLiteral("leaf"), QStringLiteral("emblem-default")},
        {QStringLiteral("gauge.with.dots.needle.33percent"), QStringLiteral("emblem-system")},
        {QStringLiteral("memorychip"), QStringLiteral("media-flash")},
        {QStringLiteral("chart.xyaxis.line"), QStringLiteral("document-open-recent")},
        {QStringLiteral("network"), QStringLiteral("network-wired")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("network-workgroup")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove")},
        {QStringLiteral("plus.circle"), QStringLiteral("list-add")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("dialog-error")},
        {QStringLiteral("arrow.down.to.line"), QStringLiteral("go-bottom")},
        {QStringLiteral("hammer"), QStringLiteral("applications-engineering")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("emblem-default")},
        {QStringLiteral("sparkles"), QStringLiteral("starred")},
        {QStringLiteral("bolt"), QStringLiteral("system-run")},
        {QStringLiteral("apple.logo"), QStringLiteral("computer")},
        {QStringLiteral("pc"), QStringLiteral("computer")},
        {QStringLiteral("largecircle.fill.circle"), QStringLiteral("radio-checked")},
        {QStringLiteral("camera.slash"), QStringLiteral("camera-disabled")},
        {QStringLiteral("opticaldisc"), QStringLiteral("media-optical")},
        {QStringLiteral("opticaldisc.fill"), QStringLiteral("media-optical")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("web-browser")},
        {QStringLiteral("xmark.circle"), QStringLiteral("dialog-error")},
        {QStringLiteral("checkmark.shield.fill"), QStringLiteral("security-high")},
        {QStringLiteral("xmark.shield.fill"), QStringLiteral("security-low")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-copy")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("applications-engineering")},
    };
    // The reference stays valid for the program's life, because the table is static.
    return table;
}

} // namespace

// Looks the symbol up in the table. A symbol with no row gives the generic name instead of
// failing.
QString Symbols::themeName(const QString &symbol)
{
    // For example, "trash" gives "user-trash", and a symbol with no row, such as "foo", gives
    // "image-missing".
    return symbolTable().value(symbol, genericIcon);
}

// Tells a mapped symbol apart from one that themeName would quietly turn into the generic name.
bool Symbols::isKnown(const QString &symbol)
{
    return symbolTable().contains(symbol);
}

namespace {

/// The theme's icon under `name`, else `fallback`, looked up once: Qt looks again on the disk, each time it is asked,
/// for a name its theme lacks.
QIcon themeIcon(const QString &name, const std::function<QIcon()> &fallback)
{
    // Shared by icon and tinted, and keyed by theme name, not by symbol. Entries are never
    // removed, so the first lookup of a name fixes its icon for the rest of the run.
    // ensureIconTheme therefore has to run before any icon is asked for.
    static QHash<QString, QIcon> lookedUp;
    const auto found = lookedUp.constFind(name);
    if (found != lookedUp.cend())
        return *found;
    // fallback() runs only on a miss. QIcon::fromTheme returns it when the theme has no icon under
    // the name. The stored copy is what gets returned, through the iterator that insert gives
    // back.
    return *lookedUp.insert(name, QIcon::fromTheme(name, fallback()));
}

} // namespace

// Because the cache is keyed by theme name, symbols that map to one name share one cached icon.
// For example, "stop" and "stop.circle.fill" both use the "media-playback-stop" entry.
QIcon Symbols::icon(const QString &symbol)
{
    // Only evaluated on the first miss for this theme name. The generic icon is then cached under
    // the mapped name, so the theme is not searched again.
    return themeIcon(themeName(symbol), [] { return QIcon::fromTheme(genericIcon); });
}

// Traced for "trash": it looks up "user-trash-symbolic". If the theme lacks it, it falls back to
// icon("trash"), which is the full-colour "user-trash" or else the generic icon. Either result is
// cached under the "-symbolic" name.
QPixmap Symbols::tinted(const QString &symbol, const QColor &color, int size)
{
    // Only a one-colour drawing keeps its shape when tinted: the theme's symbolic variant where it has one.
    const QIcon source = themeIcon(themeName(symbol) + QStringLiteral("-symbolic"), [&symbol] { return icon(symbol); });
    // A square pixmap of `size` on each side; an icon with no image gives a null pixmap.
    QPixmap pixmap = source.pixmap(size, size);
    // A null pixmap is handed back untouched, so no painter is ever opened on it.
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    // With SourceIn the fill colour lands only where the icon's pixels have alpha, and it takes
    // their alpha. The outline and antialiasing are kept, while every colour is replaced by
    // `color`.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// Picks the theme that the icon lookups above will search.
void Symbols::ensureIconTheme()
{
    // An empty theme name, or the bare "hicolor" one, counts as no theme chosen; any other name
    // the desktop set is kept.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    // A desktop may name a theme that is not installed here (a KDE session's Breeze, say); the symbols then come from
    // Adwaita rather than from nowhere.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

// Builds a parentless label showing the tinted symbol, so whoever adds it to a layout or widget
// takes ownership.
QLabel *Symbols::label(const QString &symbol, const QColor &color, int size)
{
    auto *made = new QLabel;
    made->setPixmap(tinted(symbol, color, size));
    // Fixed to the pixmap's size, so a layout cannot stretch or squeeze the symbol.
    made->setFixedSize(size, size);
    // Stores the symbol name as a dynamic property, so it can be read back from the label later.
    made->setProperty("symbol", symbol);
    return made;
}
