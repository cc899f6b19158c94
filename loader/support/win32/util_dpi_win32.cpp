/*
 * Answers the DPI questions of the windows and keeps the scaled stock fonts. The two per-DPI
 * user32 calls are looked up once through Api(). Where either is absent, UTIL_WindowDpi and
 * UTIL_MetricForDpi fall back to the system DPI, which UTIL_SystemDpi measures once, and scale
 * with MulDiv. UTIL_StockFont caches each font it creates in g_dpi, keyed by stock index and DPI.
 * On the first creation it registers FreeFonts with atexit, so the cache is deleted when the
 * program ends.
 */
#include "support/win32/util_dpi_win.h"

#include <cstdlib>
#include <vector>

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);

// Looked up once: Windows 10 1607 has them, earlier systems do not.
struct DpiApi {
    GetDpiForWindowFn dpiForWindow = nullptr;
    GetSystemMetricsForDpiFn metricsForDpi = nullptr;
    DpiApi()
    {
        if (HMODULE user = GetModuleHandleA("user32.dll")) {
            dpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
                reinterpret_cast<void (*)()>(GetProcAddress(user, "GetDpiForWindow")));
            metricsForDpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
                reinterpret_cast<void (*)()>(GetProcAddress(user, "GetSystemMetricsForDpi")));
        }
    }
};

const DpiApi& Api()
{
    // A function-local static: the lookup runs on the first call, and C++11 makes its
    // initialisation happen only once even with concurrent callers.
    static const DpiApi api;
    return api;
}

struct ScaledFont {
    int stock;
    UINT dpi;
    HFONT font;
};

struct {
    std::vector<ScaledFont> fonts;
    bool freeAtExit = false;
} g_dpi;   // GUI thread only

void FreeFonts()
{
    for (const ScaledFont& f : g_dpi.fonts) DeleteObject(f.font);
    g_dpi.fonts.clear();
}

}   // namespace

UINT UTIL_SystemDpi()
{
    static const UINT dpi = [] {
        HDC dc = GetDC(nullptr);
        const int y = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
        if (dc) ReleaseDC(nullptr, dc);
        // A missing screen DC or a zero answer falls back to 96, the DPI at which UTIL_Scale
        // leaves every size unchanged.
        return y > 0 ? static_cast<UINT>(y) : 96u;
    }();
    return dpi;
}

UINT UTIL_WindowDpi(HWND w)
{
    if (w && Api().dpiForWindow) {
        const UINT dpi = Api().dpiForWindow(w);
        // A zero answer is not a usable DPI and falls through to the system DPI.
        if (dpi > 0) return dpi;
    }
    return UTIL_SystemDpi();
}

HFONT UTIL_StockFont(int stock, UINT dpi)
{
    HFONT base = static_cast<HFONT>(GetStockObject(stock));
    // The two ANSI fonts keep their 96-DPI pixel size at every DPI (Windows
    // and Wine alike); the system makes the others for its own DPI.
    const UINT madeFor = stock == ANSI_VAR_FONT || stock == ANSI_FIXED_FONT ? 96u : UTIL_SystemDpi();
    if (dpi == madeFor || !base) return base;
    for (const ScaledFont& f : g_dpi.fonts)
        if (f.stock == stock && f.dpi == dpi) return f.font;
    LOGFONTA lf{};
    if (!GetObjectA(base, sizeof lf, &lf)) return base;
    // For example, a height of -16 made for 96 DPI becomes MulDiv(-16, 144, 96) = -24 at 144 DPI,
    // keeping the sign that selects character height rather than cell height.
    lf.lfHeight = MulDiv(lf.lfHeight, static_cast<int>(dpi), static_cast<int>(madeFor));
    lf.lfWidth = MulDiv(lf.lfWidth, static_cast<int>(dpi), static_cast<int>(madeFor));
    HFONT font = CreateFontIndirectA(&lf);
    if (!font) return base;
    g_dpi.fonts.push_back({stock, dpi, font});
    // atexit is registered once, however many fonts are added later.
    if (!g_dpi.freeAtExit) {
        g_dpi.freeAtExit = true;
        std::atexit(FreeFonts);
    }
    return font;
}

int UTIL_MetricForDpi(int index, UINT dpi)
{
    if (Api().metricsForDpi) return Api().metricsForDpi(index, dpi);
    return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(UTIL_SystemDpi()));
}
