// The looks of the program. Four looks are built in; a user look is a
// ".skn" file holding a Qt style sheet. A look applies to every window of
// the application at once.
#pragma once

#include <QString>

namespace smulo::app {

// The built-in looks, numbered as the "SkinIndex" setting numbers them.
enum TBuiltInSkin { skXPSteel = 1, skRoodkoper = 2, skGroen = 3, skXPBlue = 4 };

// The style sheet of built-in look `index` (1 to 4); empty for other numbers.
QString BuiltInSkinSheet(int index);

// Applies built-in look `index`; returns false (and changes nothing) for
// numbers outside 1 to 4.
bool ApplyBuiltInSkin(int index);

// Loads a ".skn" style sheet into the user-look holder and applies it;
// false when the file cannot be read.
bool ApplySkinFile(const QString &fileName);

// The look in force: 1 to 4 for a built-in look, 0 for a user look.
int CurrentSkin();

} // namespace smulo::app
