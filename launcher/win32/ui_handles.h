#pragma once
// Owners of Win32 handles. A handle type whose invalid value is NULL and one
// whose invalid value is INVALID_HANDLE_VALUE are different types, so one can
// never be tested against the other's invalid value.
#include <windows.h>

template <typename Traits> class UiHandle {
public:
    using Type = typename Traits::Type;
    UiHandle() = default;
    explicit UiHandle(Type h) : FHandle(h) {}
    ~UiHandle() { Reset(); }
    UiHandle(const UiHandle&) = delete;
    UiHandle& operator=(const UiHandle&) = delete;
    UiHandle(UiHandle&& o) noexcept : FHandle(o.Release()) {}
    UiHandle& operator=(UiHandle&& o) noexcept
    {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    Type Get() const { return FHandle; }
    bool Valid() const { return FHandle != Traits::Invalid(); }
    Type Release()
    {
        Type h = FHandle;
        FHandle = Traits::Invalid();
        return h;
    }
    void Reset(Type h = Traits::Invalid())
    {
        if (Valid()) Traits::Close(FHandle);
        FHandle = h;
    }

private:
    Type FHandle = Traits::Invalid();
};

struct KernelHandleTraits {   // processes, threads: NULL when invalid
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { CloseHandle(h); }
};
struct FileHandleTraits {   // CreateFile: INVALID_HANDLE_VALUE when invalid
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) { CloseHandle(h); }
};
struct FindHandleTraits {   // FindFirstFile: INVALID_HANDLE_VALUE, closed by FindClose
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) { FindClose(h); }
};
struct RegKeyTraits {
    using Type = HKEY;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { RegCloseKey(h); }
};
template <typename T> struct GdiObjectTraits {
    using Type = T;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { DeleteObject(h); }
};
struct MemoryDcTraits {
    using Type = HDC;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { DeleteDC(h); }
};

using UiKernelHandle = UiHandle<KernelHandleTraits>;
using UiFileHandle = UiHandle<FileHandleTraits>;
using UiFindHandle = UiHandle<FindHandleTraits>;
using UiRegKey = UiHandle<RegKeyTraits>;
using UiFont = UiHandle<GdiObjectTraits<HFONT>>;
using UiBitmap = UiHandle<GdiObjectTraits<HBITMAP>>;
using UiBrush = UiHandle<GdiObjectTraits<HBRUSH>>;
using UiMemoryDc = UiHandle<MemoryDcTraits>;

// A window's device context, released to that window.
class UiWindowDc {
public:
    explicit UiWindowDc(HWND w) : FWindow(w), FDc(GetDC(w)) {}
    ~UiWindowDc()
    {
        if (FDc) ReleaseDC(FWindow, FDc);
    }
    UiWindowDc(const UiWindowDc&) = delete;
    UiWindowDc& operator=(const UiWindowDc&) = delete;
    HDC Get() const { return FDc; }

private:
    HWND FWindow;
    HDC FDc;
};

// Selects a GDI object into a DC for one scope.
class UiSelect {
public:
    UiSelect(HDC dc, HGDIOBJ obj) : FDc(dc), FOld(SelectObject(dc, obj)) {}
    ~UiSelect()
    {
        if (FOld) SelectObject(FDc, FOld);
    }
    UiSelect(const UiSelect&) = delete;
    UiSelect& operator=(const UiSelect&) = delete;

private:
    HDC FDc;
    HGDIOBJ FOld;
};
