#include "link/com.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/report.h"
#include "support/settings.h"
#include "support/stored_port.h"
#include "support/texts.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Phase { fresh, ready, closed };

// Module state. Written by the GUI thread while the link worker is stopped
// (reconfigure, probe) and by the worker while it runs (read time-outs); the
// stop/start of the worker keeps the two apart.
struct ComModule {
    const ComDeviceOps* ops = nullptr;
    COM_Settings settings{};
    ComHandle handle = COM_NO_HANDLE;
    // Read by COM_GetSettings on both threads; atomic so that the first
    // use on one thread is seen whole by the other.
    std::atomic<Phase> phase{Phase::fresh};
    ComTimeouts timeouts{};
    bool read_timeout_known = false;   // false: the next read applies its own
    uint32_t read_timeout = 0;
    // When the last written byte will have left the port (worker thread).
    Clock::time_point wire_free{};
    ComHandle probe[COM_PROBE_PORTS];
    bool shutdown_registered = false;
    ComModule()
    {
        for (auto& p : probe) p = COM_NO_HANDLE;
    }
};

ComModule g_com;
std::atomic<bool (*)()> g_abort_check{nullptr};

const ComDeviceOps* Ops()
{
    if (!g_com.ops) g_com.ops = COM_PlatformDevice();
    return g_com.ops;
}

// The backend opens a port by its name: the Windows one makes it a device
// path, the POSIX one takes it as the device's path.
void DevicePath(const char* name, char (&path)[COM_PORT_NAME_SIZE + 8])
{
    std::snprintf(path, sizeof path, "%s", name);
}

ComDcb BuildDcb(const COM_Settings& s)
{
    ComDcb d{};
    d.baud_rate = s.baud_rate;
    d.f_binary = 1;
    d.f_parity = 1;
    d.f_dtr_control = COM_DTR_CONTROL_ENABLE;
    d.f_rts_control = COM_RTS_CONTROL_TOGGLE;
    d.xon_lim = 2048;
    d.xoff_lim = 512;
    d.byte_size = 8;
    d.parity = s.parity;
    d.stop_bits = s.stop_bits;
    d.xon_char = 0x11;
    d.xoff_char = 0x13;
    return d;
}

int OpenDevice()
{
    const ComDeviceOps* ops = Ops();
    if (g_com.handle == COM_NO_HANDLE) {
        char path[COM_PORT_NAME_SIZE + 8];
        DevicePath(g_com.settings.port_name, path);
        ComHandle h = COM_NO_HANDLE;
        if (ops->open(path, &h) != 0 || h == COM_NO_HANDLE) {
            APP_Error(TXT_PORT_NOT_AVAILABLE);
            return 1;
        }
        g_com.handle = h;
    }
    if (ops->setup_queues(g_com.handle, COM_QUEUE_SIZE, COM_QUEUE_SIZE) != 0) {
        APP_Error(TXT_SETUPCOMM_FAILED);
        return 1;
    }
    ComTimeouts t{COM_MAXDWORD, 0, 0, 0, 0};
    g_com.read_timeout_known = false;
    if (ops->set_timeouts(g_com.handle, t) != 0) {
        APP_Error(TXT_SETCOMMTIMEOUTS_FAILED);
        return 1;
    }
    g_com.timeouts = t;
    ComDcb dcb = BuildDcb(g_com.settings);
    if (ops->set_state(g_com.handle, dcb) != 0) {
        dcb.f_rts_control = COM_RTS_CONTROL_DISABLE;
        if (ops->set_state(g_com.handle, dcb) != 0) {
            APP_Error(TXT_SETCOMMSTATE_FAILED);
            return 1;
        }
    }
    g_com.phase = Phase::ready;
    return 0;
}

// Bit times a byte takes on the line: start, 8 data, parity, stop bits;
// never fewer than 11, so that a line without parity gets some slack.
uint32_t BitsPerByte(const COM_Settings& s)
{
    const uint32_t bits = 1 + 8 + (s.parity != 0 ? 1 : 0) + (s.stop_bits != 0 ? 2 : 1);
    return bits < 11 ? 11 : bits;
}

std::chrono::microseconds LineTime(uint32_t count)
{
    const uint64_t baud = g_com.settings.baud_rate ? g_com.settings.baud_rate : 1200;
    const uint64_t us =
        (static_cast<uint64_t>(count) * BitsPerByte(g_com.settings) * 1000000 + baud - 1) / baud;
    return std::chrono::microseconds(static_cast<int64_t>(us));
}

void SaveSettings()
{
    APP_SetSettingInt("COM", "Baudrate", static_cast<int32_t>(g_com.settings.baud_rate));
    APP_SetSettingString("COM", "VPort", g_com.settings.port_name);
    APP_SetSettingInt("COM", "Parity", g_com.settings.parity);
    APP_SetSettingInt("COM", "StopBits", g_com.settings.stop_bits);
}

void ShutdownAtExit() { COM_Shutdown(); }

void InitModule()
{
    // The module's own first use, before the shell has applied the stored
    // settings: a missing parity here is none (the shell's loading of the
    // stored settings, which runs first in the program, makes it odd).
    static_assert(sizeof AppStoredPort{}.vport == COM_PORT_NAME_SIZE);
    const AppStoredPort stored = APP_ReadStoredPort();
    COM_Settings& s = g_com.settings;
    s = COM_DefaultSettings("COM1");
    if (stored.hasBaudrate) s.baud_rate = static_cast<uint32_t>(stored.baudrate);
    s.parity = stored.hasParity ? static_cast<uint8_t>(stored.parity) : 0;
    if (stored.hasStopBits) s.stop_bits = static_cast<uint8_t>(stored.stopBits);
    std::snprintf(s.port_name, sizeof s.port_name, "%s", stored.vport[0] ? stored.vport : "COM1");
    OpenDevice();
    if (!g_com.shutdown_registered) {
        g_com.shutdown_registered = true;
        std::atexit(ShutdownAtExit);
    }
}

// 0 ready, 1 closed.
int EnsureReady()
{
    switch (g_com.phase.load()) {
    case Phase::fresh:
        InitModule();
        g_com.phase = Phase::ready;
        return 0;
    case Phase::ready:
        return 0;
    case Phase::closed:
        break;
    }
    return 1;
}

void CloseHandle()
{
    if (g_com.handle != COM_NO_HANDLE) {
        Ops()->close(g_com.handle);
        g_com.handle = COM_NO_HANDLE;
    }
    g_com.wire_free = Clock::time_point{};
}

}   // namespace

COM_Settings COM_DefaultSettings(const char* port_name)
{
    COM_Settings s{};
    s.baud_rate = 9600;
    std::snprintf(s.port_name, sizeof s.port_name, "%s", port_name ? port_name : "");
    s.byte_size = 8;
    s.parity = 1;
    s.stop_bits = 0;
    return s;
}

bool COM_SettingsEqual(const COM_Settings& a, const COM_Settings& b)
{
    return a.baud_rate == b.baud_rate && std::strncmp(a.port_name, b.port_name, COM_PORT_NAME_SIZE) == 0 &&
           a.byte_size == b.byte_size && a.parity == b.parity && a.stop_bits == b.stop_bits;
}

int COM_Write(const uint8_t* bytes, uint32_t count)
{
    if (EnsureReady() != 0) return 1;
    if (g_com.handle == COM_NO_HANDLE || count == 0) return 0;
    // The bytes start out at once unless earlier ones are still on the wire;
    // whether the driver returns when it has taken them or when they have
    // left, they are gone one line time later.
    const Clock::time_point start = Clock::now();
    Ops()->write(g_com.handle, bytes, count);
    g_com.wire_free = (g_com.wire_free > start ? g_com.wire_free : start) + LineTime(count);
    return 0;
}

uint32_t COM_Read(uint8_t* buffer, uint32_t count, uint32_t timeout_ms)
{
    if (EnsureReady() != 0 || g_com.handle == COM_NO_HANDLE) return 0;
    uint32_t total = timeout_ms;
    if (timeout_ms != 0) {
        std::chrono::microseconds extra = LineTime(count);
        const Clock::time_point now = Clock::now();
        if (g_com.wire_free > now)
            extra += std::chrono::duration_cast<std::chrono::microseconds>(g_com.wire_free - now);
        const uint64_t sum =
            timeout_ms + static_cast<uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(extra).count());
        total = sum > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(sum);
    }
    if (!g_com.read_timeout_known || g_com.read_timeout != total) {
        ComTimeouts t{0, 0, total, 0, 0};
        // A refusal is not reported: the read still runs under what is in force.
        if (Ops()->set_timeouts(g_com.handle, t) == 0) g_com.timeouts = t;
        g_com.read_timeout = total;
        g_com.read_timeout_known = true;
    }
    if (count == 0) return 0;
    uint32_t n = Ops()->read(g_com.handle, buffer, count);
    return n > count ? count : n;
}

uint32_t COM_Discard(uint8_t* kept, uint32_t max)
{
    if (EnsureReady() != 0 || g_com.handle == COM_NO_HANDLE || !Ops()->discard) return 0;
    return Ops()->discard(g_com.handle, kept, kept ? max : 0);
}

void COM_SetAbortCheck(bool (*check)()) { g_abort_check.store(check); }

bool COM_AbortRequested()
{
    bool (*check)() = g_abort_check.load();
    return check && check();
}

uint32_t COM_WireBusyMs()
{
    const Clock::time_point now = Clock::now();
    if (g_com.wire_free <= now) return 0;
    return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(g_com.wire_free - now).count());
}

void COM_WireLeft()
{
    const Clock::time_point now = Clock::now();
    if (g_com.wire_free > now) g_com.wire_free = now;
}

uint32_t COM_LineTime(uint32_t count)
{
    return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(LineTime(count)).count());
}

uint64_t COM_WireTimeUs(uint32_t count)
{
    const COM_Settings& s = g_com.settings;
    const uint64_t baud = s.baud_rate ? s.baud_rate : 1200;
    // One and a half stop bits count as one: this is a lower bound.
    const uint64_t bits = 1 + 8 + (s.parity != 0 ? 1 : 0) + (s.stop_bits == 2 ? 2 : 1);
    return static_cast<uint64_t>(count) * bits * 1000000 / baud;
}

int COM_GetSettings(COM_Settings* out)
{
    if (EnsureReady() != 0) return 1;
    *out = g_com.settings;
    return 0;
}

int COM_Reconfigure(const COM_Settings& wanted)
{
    COM_Settings next = wanted;
    next.port_name[COM_PORT_NAME_SIZE - 1] = '\0';
    const COM_Settings kept = g_com.settings;
    if (COM_SettingsEqual(next, kept)) return 0;
    g_com.settings = next;
    if (g_com.handle != COM_NO_HANDLE) {
        CloseHandle();
        g_com.phase = Phase::closed;
        g_com.read_timeout_known = false;
    }
    if (OpenDevice() == 0) {
        SaveSettings();
        return 0;
    }
    if (g_com.handle == COM_NO_HANDLE) {
        // The new settings stay current, unsaved; the port stays closed.
        g_com.phase = Phase::closed;
        return 1;
    }
    g_com.settings = kept;
    CloseHandle();
    g_com.phase = Phase::closed;
    OpenDevice();
    return 1;
}

int COM_ProbePorts(int indices[COM_PROBE_PORTS])
{
    char current[COM_PORT_NAME_SIZE];
    std::memcpy(current, g_com.settings.port_name, COM_PORT_NAME_SIZE);
    current[COM_PORT_NAME_SIZE - 1] = '\0';
    for (char* p = current; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    int found = 0;
    for (int i = 0; i < COM_PROBE_PORTS; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "COM%d", i + 1);
        if (std::strcmp(name, current) == 0) {
            indices[found++] = i;
            continue;
        }
        if (g_com.probe[i] != COM_NO_HANDLE) {   // left open by an earlier probe
            indices[found++] = i;
            continue;
        }
        char path[COM_PORT_NAME_SIZE + 8];
        DevicePath(name, path);
        ComHandle h = COM_NO_HANDLE;
        if (Ops()->open(path, &h) == 0 && h != COM_NO_HANDLE) {
            g_com.probe[i] = h;
            indices[found++] = i;
        }
    }
    return found;
}

void COM_CloseProbeHandles()
{
    for (auto& h : g_com.probe) {
        if (h != COM_NO_HANDLE) {
            Ops()->close(h);
            h = COM_NO_HANDLE;
        }
    }
}

void COM_Shutdown()
{
    if (g_com.phase == Phase::fresh) return;
    g_com.phase = Phase::closed;
    CloseHandle();
    SaveSettings();
}

void COM_SetDeviceOps(const ComDeviceOps* ops) { g_com.ops = ops ? ops : COM_PlatformDevice(); }

void COM_ResetModule()
{
    CloseHandle();
    COM_CloseProbeHandles();
    g_com.settings = COM_Settings{};
    g_com.phase = Phase::fresh;
    g_com.read_timeout_known = false;
    g_com.timeouts = ComTimeouts{};
}
