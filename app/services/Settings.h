// The program's settings: the values of "Smulo.ini" in the data directory,
// section "Settings". They are read once when the main window is created
// and written once, in a fixed order, when it closes; in between only the
// copy in memory changes.
#pragma once

#include <QString>

namespace smulo::app {

struct TSmuloSettings {
    bool Hints = true;
    bool Window = true;
    bool InMemory = false;
    bool Splash = true;
    QString RecentDir;    // default: the program directory
    QString RecentFile;
    QString SkinFile;
    QString FotoDir;      // default: the program directory
    int SkinIndex = 1;
    int FontGrootte = 8;
    int PanelBreedte = 240;
    int PanelHoogte = 158;
};

inline const QString kSettingsFileName = QStringLiteral("Smulo.ini");
inline const QString kSettingsSection = QStringLiteral("Settings");

// The defaults of a first start, with both folders set to `programDirectory`.
TSmuloSettings DefaultSettings(const QString &programDirectory);

// Reads the settings file; a missing file or key leaves the value of
// `defaults`, silently.
TSmuloSettings ReadSettings(const QString &iniFileName, const TSmuloSettings &defaults);

// Reads only "Splash", as the program does before any window exists; any
// failure counts as false.
bool ReadSplashSetting(const QString &iniFileName);

// Writes every key in the order "Hints", "InMemory", "Splash", "Window",
// "RecentDir", "RecentFile", "SkinFile", "FotoDir", "SkinIndex",
// "FontGrootte", "PanelBreedte", "PanelHoogte". Raises smulo::Exception when
// the file cannot be written.
void WriteSettings(const QString &iniFileName, const TSmuloSettings &settings);

} // namespace smulo::app
