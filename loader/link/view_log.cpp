// The application log's one entry: the lines go to the installed printer.
#include "link/view_log.h"

namespace {
ViewLogPrintFn g_print = nullptr;
}

void ViewLog_Install(ViewLogPrintFn print) { g_print = print; }

void ViewLog_Print(const char* text)
{
    if (g_print) g_print(text);
}
