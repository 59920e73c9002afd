/*
 * Maps TSmuloSettings to and from the 'Settings' section of an ini file through TIniFile.
 * ReadSettings takes its fallbacks from a defaults record, normally DefaultSettings for the
 * program directory, so a missing key keeps that value. WriteSettings writes each field back under
 * the same key name. ReadSplashSetting reads a single key on its own.
 */
#include "app/services/Settings.h"

#include "app/services/IniFile.h"

#include <QFileInfo>

namespace smulo::app {

TSmuloSettings DefaultSettings(const QString &programDirectory)
{
    TSmuloSettings settings;
    // Only the two folder fields depend on the program directory; the others keep the struct's
    // member defaults.
    settings.RecentDir = programDirectory;
    settings.FotoDir = programDirectory;
    return settings;
}

TSmuloSettings ReadSettings(const QString &iniFileName, const TSmuloSettings &defaults)
{
    const TIniFile ini(iniFileName);
    const QString &s = kSettingsSection;
    // Every field of `result` is assigned below, so its own member defaults never survive; all
    // fallbacks come from `defaults`.
    TSmuloSettings result;
    result.Hints = ini.ReadBool(s, "Hints", defaults.Hints);
    result.Window = ini.ReadBool(s, "Window", defaults.Window);
    result.InMemory = ini.ReadBool(s, "InMemory", defaults.InMemory);
    result.Splash = ini.ReadBool(s, "Splash", defaults.Splash);
    result.RecentDir = ini.ReadString(s, "RecentDir", defaults.RecentDir);
    result.RecentFile = ini.ReadString(s, "RecentFile", defaults.RecentFile);
    result.SkinFile = ini.ReadString(s, "SkinFile", defaults.SkinFile);
    result.FotoDir = ini.ReadString(s, "FotoDir", defaults.FotoDir);
    result.SkinIndex = ini.ReadInteger(s, "SkinIndex", defaults.SkinIndex);
    result.FontGrootte = ini.ReadInteger(s, "FontGrootte", defaults.FontGrootte);
    result.PanelBreedte = ini.ReadInteger(s, "PanelBreedte", defaults.PanelBreedte);
    result.PanelHoogte = ini.ReadInteger(s, "PanelHoogte", defaults.PanelHoogte);
    return result;
}

bool ReadSplashSetting(const QString &iniFileName)
{
    // A missing file answers true, like the struct's Splash default; an existing file without the
    // key also reads as true.
    if (!QFileInfo(iniFileName).isFile()) // no settings yet: the default
        return true;
    const TIniFile ini(iniFileName);
    return ini.ReadBool(kSettingsSection, "Splash", true);
}

void WriteSettings(const QString &iniFileName, const TSmuloSettings &settings)
{
    // The ini object is not const here because the Write calls below change it.
    TIniFile ini(iniFileName);
    const QString &s = kSettingsSection;
    // The keys are written in this fixed order, which differs from the read order: Window follows
    // Splash here.
    ini.WriteBool(s, "Hints", settings.Hints);
    ini.WriteBool(s, "InMemory", settings.InMemory);
    ini.WriteBool(s, "Splash", settings.Splash);
    ini.WriteBool(s, "Window", settings.Window);
    ini.WriteString(s, "RecentDir", settings.RecentDir);
    ini.WriteString(s, "RecentFile", settings.RecentFile);
    ini.WriteString(s, "SkinFile", settings.SkinFile);
    ini.WriteString(s, "FotoDir", settings.FotoDir);
    ini.WriteInteger(s, "SkinIndex", settings.SkinIndex);
    ini.WriteInteger(s, "FontGrootte", settings.FontGrootte);
    ini.WriteInteger(s, "PanelBreedte", settings.PanelBreedte);
    ini.WriteInteger(s, "PanelHoogte", settings.PanelHoogte);
}

} // namespace smulo::app
