// Application-wide services the forms use: title, processing pending
// messages, the executable's folder.
#pragma once

#include <string>

void LMSetApplicationTitle(const std::string& title);
std::string LMApplicationTitle();
// Handles the window messages that are waiting, then returns.
void LMProcessMessages();
// Folder of the running executable, ending with a path separator.
std::string LMExeDir();
// Prepares a QApplication for the program: system colours, title.
void LMInitApplication(const std::string& title);
