#pragma once
// A hex dump view model over a small memory image, with a panel of a chosen
// number of bytes per row and visible rows, and helpers that turn what the
// panel shows into short strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/report_record.h"
#include "hexview/view_mem.h"

// The read slots of the image, counted: how many units the view read.
struct ReadCounter {
    static inline int reads = 0;
    static int U8(void* c, uint32_t a, uint8_t* o)
    {
        ++reads;
        return MEM_ReadU8(static_cast<MemImage*>(c), a, o);
    }
    static int U16(void* c, uint32_t a, uint16_t* o)
    {
        ++reads;
        return MEM_ReadU16(static_cast<MemImage*>(c), a, o);
    }
    static int U32(void* c, uint32_t a, uint32_t* o)
    {
        ++reads;
        return MEM_ReadU32(static_cast<MemImage*>(c), a, o);
    }
    static const ViewMemSource* Table()
    {
        static ViewMemSource t = [] {
            ViewMemSource copy = *MEM_GetViewSource();
            copy.readU8 = U8;
            copy.readU16 = U16;
            copy.readU32 = U32;
            return copy;
        }();
        return &t;
    }
};

// A row as "ADDR: cell cell ... |ascii|"; an empty row as "".
inline std::string RowText(const ViewMemRow& r)
{
    if (r.empty) return "";
    std::string s = std::string(r.addressText) + ":";
    for (uint32_t j = 0; j < r.unitCount; ++j) s += std::string(" ") + r.units[j].text;
    return s + " |" + r.ascii + "|";
}

// One letter per unit: d data, p pending, - gap, b blank.
inline std::string Kinds(const ViewMemRow& r)
{
    std::string s;
    for (uint32_t j = 0; j < r.unitCount; ++j) s += "dp-b"[r.units[j].kind];
    return s;
}

class HexViewTest : public ::testing::Test {
protected:
    static constexpr int32_t kCw = 8;
    static constexpr int32_t kCh = 12;   // rows 14 pixels high
    static constexpr int32_t kScrollBar = 16;

    void SetUp() override
    {
        APP_RecordClear();
        image_ = MEM_Create();
        ReadCounter::reads = 0;
    }
    void TearDown() override
    {
        ViewMem_WheelForget(&view_);
        MEM_Free(image_);
    }

    // count bytes first, first + 1, ... at address.
    void Fill(uint32_t address, uint32_t count, uint8_t first = 0)
    {
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
        ASSERT_EQ(MEM_AddBytes(image_, address, count, bytes.data()), 0);
    }

    // Panel width that gives rowBytes bytes per row for unit size u.
    static int32_t WidthFor(uint32_t rowBytes, uint32_t u)
    {
        return static_cast<int32_t>((3 * rowBytes + 8) * kCw + (rowBytes / u) * 10 + 16) + 4 + kScrollBar;
    }

    // Attaches the image as ViewMem_SetSource does, in a panel of rowBytes x visibleRows.
    void Attach(uint32_t u = 1, uint32_t rowBytes = 16, int32_t visibleRows = 4,
                const ViewMemSource* table = MEM_GetViewSource())
    {
        view_.source = table;
        view_.context = image_;
        view_.cw = kCw;
        view_.ch = kCh;
        view_.scrollBarWidth = kScrollBar;
        view_.panelWidth = WidthFor(rowBytes, u);
        view_.panelHeight = 4 + (kCh + 2) * (visibleRows + 1);
        ViewMem_ChangeUnitSize(&view_, u);
        ViewMem_UpdateScrollBar(&view_);
    }

    ViewMemLayout Layout() const { return ViewMem_Layout(view_); }

    ViewMemPanel Build()
    {
        ViewMemPanel p;
        ViewMem_BuildPanel(&view_, &p);
        return p;
    }

    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        for (const ViewMemRow& r : Build().rows) out.push_back(RowText(r));
        return out;
    }

    // Caret as the address it stands on and its column.
    uint32_t CaretAddress() const { return ViewMem_CaretAddress(view_); }

    MemImage* image_ = nullptr;
    ViewMemState view_;
};
