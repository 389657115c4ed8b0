// SPDX-License-Identifier: MIT
#pragma once

/**
 * Where the application keeps its settings (window places, the folder of
 * the last import): QSettings under the organization "Zovozu VM Lab", the
 * name of the application's data folder, so that they lie in
 * ~/.config/Zovozu VM Lab/DuvuzodOvevav.conf (XDG_CONFIG_HOME). Earlier
 * versions named no organization, and Qt put them under "Unknown
 * Organization": what is stored there is moved over once, when the new
 * place holds nothing yet. Call before anything reads a setting.
 *
 * @code
 * QApplication::setApplicationName(QStringLiteral("DuvuzodOvevav"));
 * ApplicationSettings::apply();
 * @endcode
 */
namespace ApplicationSettings {

/// Names the organization, moves the settings of the unnamed one over and reads them all (SettingsWriter::load()).
void apply();

} // namespace ApplicationSettings
