// The user's own mail program: a prepared message with the recipe file
// attached, handed to the desktop's "xdg-email", which opens the mail
// program's compose window. The command is started with an argument list,
// never through a shell.
#pragma once

#include <QString>

namespace smulo::app {

struct TMailProgramMessage {
    QString Subject;
    QString Body;
    QString ToAddress;
    QString AttachmentPath;
};

// Starts "xdg-email" (found on PATH) and waits for it to hand the message
// over. False when it could not be started or ended with a non-zero status.
// A mail program that is still busy after the wait is left to run and
// counts as started.
bool SendWithMailProgram(const TMailProgramMessage &message);

} // namespace smulo::app
