// Times the hex view model on images of 2000 areas holding 64 KiB and
// 16 MiB: computing one full panel (every visible row read from the image),
// and scrolling by one row and by one page (only the exposed rows read), at
// the start, the middle and the end of the image, for the panel of the view's
// start rectangle and for a full-screen panel. Prints the median of many runs
// in microseconds, the two image sizes side by side, and what pending writes
// add.
//   hexview_bench [RUNS]    (default 300)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "hexview/view_mem.h"

namespace {

constexpr uint32_t kAreas = 2000;
constexpr uint32_t kBase = 0x08000000;

// kAreas areas holding `total` bytes, each followed by a gap of half its length.
MemImage* Build(uint32_t total)
{
    MemImage* m = MEM_Create();
    const uint32_t length = total / kAreas;
    std::vector<uint8_t> block(length);
    for (uint32_t k = 0; k < kAreas; ++k) {
        for (uint32_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>(k * 7 + i);
        MEM_AddBytes(m, kBase + k * (length + length / 2), length, block.data());
    }
    return m;
}

struct Panel {
    const char* name;
    int32_t width, height;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Micros(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Median time of `step` followed by a panel build, over `runs` runs.
double Time(ViewMemState* s, int runs, const std::function<void(int)>& step)
{
    ViewMemPanel out;
    ViewMem_BuildPanel(s, &out);
    std::vector<double> t;
    t.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        step(i);
        ViewMem_BuildPanel(s, &out);
        t.push_back(Micros(std::chrono::steady_clock::now() - t0));
    }
    return Median(t);
}

struct Figures {
    double full, row, page;
};

Figures Measure(MemImage* image, const Panel& p, int where, int runs, uint32_t* rowsShown,
                uint32_t* bytesPerRow)
{
    ViewMemState s;
    s.source = MEM_GetViewSource();
    s.context = image;
    s.cw = 8;   // the OEM fixed font
    s.ch = 12;
    s.scrollBarWidth = 17;
    s.panelWidth = p.width;
    s.panelHeight = p.height;
    ViewMem_ChangeUnitSize(&s, 1);
    ViewMem_UpdateScrollBar(&s);
    const ViewMemLayout l = ViewMem_Layout(s);
    *rowsShown = static_cast<uint32_t>(l.V) + 1;
    *bytesPerRow = l.n;
    const uint32_t maxTop = l.lastRow + 1 - static_cast<uint32_t>(l.V);
    const uint32_t top = where == 0 ? 0 : where == 1 ? l.lastRow / 2 : maxTop;
    ViewMem_SetTop(&s, top);
    Figures f{};
    f.full = Time(&s, runs, [&](int) { ViewMem_DropCache(&s); });
    // Away from the end and back, so that every step moves.
    const bool up = where == 2;
    f.row = Time(&s, runs, [&](int i) {
        ViewMem_Scroll(&s, (i % 2 == 0) == up ? VIEWMEM_SB_LINEUP : VIEWMEM_SB_LINEDOWN, 0);
    });
    f.page = Time(&s, runs, [&](int i) {
        ViewMem_Scroll(&s, (i % 2 == 0) == up ? VIEWMEM_SB_PAGEUP : VIEWMEM_SB_PAGEDOWN, 0);
    });
    return f;
}

}   // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    MemImage* small = Build(64u << 10);
    MemImage* large = Build(16u << 20);
    std::printf("hex view model, %u areas per image; median of %d runs, microseconds\n", kAreas, runs);
    std::printf("  image 64 KiB: %u bytes, %08X-%08X\n", MEM_GetByteCount(small), MEM_GetLowestAddress(small),
                MEM_GetHighestAddress(small));
    std::printf("  image 16 MiB: %u bytes, %08X-%08X\n\n", MEM_GetByteCount(large),
                MEM_GetLowestAddress(large), MEM_GetHighestAddress(large));
    const Panel panels[] = {
        {"start rectangle 680x290", 680, 290},
        {"full screen 1270x990", 1270, 990},
    };
    const char* places[] = {"start", "middle", "end"};
    std::printf("%-34s %-7s %12s %12s %12s %12s %12s %12s\n", "panel", "where", "full 64K", "full 16M",
                "row 64K", "row 16M", "page 64K", "page 16M");
    for (const Panel& p : panels) {
        for (int where = 0; where < 3; ++where) {
            uint32_t rows = 0, n = 0;
            const Figures a = Measure(small, p, where, runs, &rows, &n);
            const Figures b = Measure(large, p, where, runs, &rows, &n);
            char name[64];
            std::snprintf(name, sizeof name, "%s (%ux%u)", p.name, n, rows);
            std::printf("%-34s %-7s %12.1f %12.1f %12.1f %12.1f %12.1f %12.1f\n", where == 0 ? name : "",
                        places[where], a.full, b.full, a.row, b.row, a.page, b.page);
        }
    }
    // Every read looks through the pending writes first: a panel's cost grows
    // with their number, not with the image.
    std::printf("\n%-34s %-7s %12s\n", "16 MiB, start rectangle, pending", "where", "full");
    uint32_t written = 0;
    for (uint32_t pending : {0u, 100u, 1000u}) {
        for (; written < pending; ++written) MEM_WriteU8(large, kBase + written * 97, written);
        uint32_t rows = 0, n = 0;
        const Figures f = Measure(large, panels[0], 1, runs, &rows, &n);
        char name[64];
        std::snprintf(name, sizeof name, "%u writes", pending);
        std::printf("%-34s %-7s %12.1f\n", name, "middle", f.full);
    }
    MEM_Free(small);
    MEM_Free(large);
    return 0;
}
