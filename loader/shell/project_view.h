#pragma once
// What the project view shows, worked out without a window: the data file
// without its folder, the port and the baud rate, and the view's title.
#include <string>

#include "link/com.h"

struct ProjectViewTexts {
    std::string file;   // behind "Hexfile:"
    std::string port;   // behind "COM Port:"
    std::string baud;   // behind "Baudrate:"
};
ProjectViewTexts ViewProject_Texts(const char* dataFileName, const COM_Settings& port);

// "<base>" or "<base> - [<file name>]" for a project path.
std::string ViewProject_Title(const char* base, const char* projectPath);
