// The project view's texts.
#include "shell/project_view.h"

#include <cstring>

namespace {
// The file name and extension: behind the last folder separator.
const char* NameOf(const char* path)
{
    // name starts at the whole path and moves past each '\\' or '/' met, so "C:\\a/b.hex" gives
    // "b.hex" and a path without a separator comes back whole.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}
}   // namespace

ProjectViewTexts ViewProject_Texts(const char* dataFileName, const COM_Settings& port)
{
    ProjectViewTexts t;
    t.file = NameOf(dataFileName ? dataFileName : "");
    // strnlen stops at the array's size, so a port name that fills the array with no closing zero
    // is still copied without reading past it.
    t.port.assign(port.port_name, strnlen(port.port_name, sizeof port.port_name));
    t.baud = std::to_string(port.baud_rate);
    return t;
}

std::string ViewProject_Title(const char* base, const char* projectPath)
{
    std::string title = base ? base : "";
    // A null or empty project path leaves the base alone; base "Base" with "C:/p/x.prj" gives
    // "Base - [x.prj]".
    if (projectPath && *projectPath) title += std::string(" - [") + NameOf(projectPath) + "]";
    return title;
}
