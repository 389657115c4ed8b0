// SPDX-License-Identifier: MIT
#pragma once

#include <QUrl>

/// A remote restore-image catalog that fails at once and offline: tests of the whole application never fetch the real one.
inline QUrl offlineRestoreImageCatalogURL()
{
    return QUrl::fromLocalFile(QStringLiteral("/nonexistent/restore-images.json"));
}
