#pragma once
// The report backend of the fuzz targets: nothing is shown, the reports
// are counted so that a target can check that a reader reports what it says.
#include <string>

struct FuzzReports {
    int errors = 0;
    int boxes = 0;
    std::string lastError;
};
extern FuzzReports g_fuzzReports;
