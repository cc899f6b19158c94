// btlsim: serves the bootloader protocol on a pty until SIGTERM or SIGINT.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btlsim.h"
#include "data/data_file.h"
#include "data/mem_image.h"

namespace {

// Writes the whole option text to `out`: stdout for --help, which then exits with 0, and stderr
// before an unknown option or a missing --link ends the program with status 2.
void Usage(std::FILE* out)
{
    std::fputs("usage: btlsim --link PATH [options]\n"
               "  --link PATH            make PATH a symlink to the pty's slave\n"
               "  --password TEXT        password the bootloader accepts (default empty)\n"
               "  --version N            bootloader version times 100 (default 112)\n"
               "  --cpu NAME             CPU name (default RX62N)\n"
               "  --app NAME             application name (default KALUNA)\n"
               "  --range1 START:LENGTH  application range 1, hexadecimal (default 1000:1000)\n"
               "  --range2 START:LENGTH  application range 2, hexadecimal (default none)\n"
               "  --memory FILE          initial contents: Intel HEX (first character ':'), S-record\n"
               "                         ('S') or else binary from the start of range 1\n"
               "  --baud N               pace both directions at N baud, 11 bit times per byte\n"
               "  --reply-slices MS      replies reach the host only at the end of each MS slice,\n"
               "                         as a USB serial adapter without low latency hands them on\n"
               "  --dump FILE            at exit, range 1 start to the end of the last range, binary\n"
               "  --stats FILE           at exit, what was received: requests by command, bad\n"
               "                         requests, bytes of an unfinished request, blocks written\n"
               "  --trace FILE           every request (<) and reply (>) as it goes, one line of\n"
               "                         hex bytes each\n"
               "  --clear-ms N           time a clear takes (default 50)\n"
               "  --crc-ms N             time a CRC takes (default 10)\n"
               "  --blank-ms N           time a check blank takes (default 10)\n"
               "faults:\n"
               "  --silent               never answer (requests are still counted and traced)\n"
               "  --refuse-password N    refuse the next N connects\n"
               "  --bad-checksum N       spoil the checksum of the next N replies\n"
               "  --wrong-crc N          report a wrong CRC for the next N ranges asked for\n"
               "  --frame-for-ack N      answer the next N acknowledged requests with a frame\n"
               "  --drop-reply N         leave out the next N replies\n"
               "  --cut-reply N          send the next N frames without their last byte\n"
               "  --double-reply N       send the next N replies twice\n"
               "  --late MS:N            send the next N replies MS late\n"
               "  --write-error BLOCK    answer program request BLOCK (from 0) with an error frame\n"
               "  --stall CMD:K:MS       wait MS ms before answering request K (from 0, resends\n"
               "                         count) of command CMD (2 program, 8 read, ...), once;\n"
               "                         requests that arrive meanwhile are answered afterwards;\n"
               "                         give it again for more requests (a request and its copy)\n"
               "  --chatter MS[:N]       a port that chatters: a byte every MS ms (acknowledge\n"
               "                         and frame bytes among them), never an answer; with N,\n"
               "                         from the moment N program blocks have been written\n"
               "  --not-blank            clear and check blank report the first byte not blank\n"
               "  --disconnect-after N   fall silent after N program blocks\n"
               "  --weak-cell ADDR       a flash cell (hexadecimal address) that keeps what it held\n"
               "                         when written, while the write is acknowledged and the CRC\n"
               "                         is computed over what was sent: only a read shows it\n"
               "  --ignore K[:CMD]       never take in request K (from 0, resends count; of\n"
               "                         command CMD if given): no answer, nothing done;\n"
               "                         give it again for more requests\n"
               "  --noise MS[:N]         a noisy line: a byte every MS ms (acknowledge and\n"
               "                         frame bytes among them) while every request is\n"
               "                         still answered; with N, from the moment N program\n"
               "                         blocks have been written\n"
               "  --stray-ack MS[:N[:B]] N lone acknowledge bytes (default 1), MS ms apart,\n"
               "                         the first MS ms after program request B (from 0,\n"
               "                         default 0) was answered\n"
               "  --inject-frame K:HEX[:CMD]\n"
               "                         send the bytes HEX (as --trace writes them, without\n"
               "                         blanks) before the reply to request K (of command\n"
               "                         CMD if given)\n"
               "  --ecc-cell ADDR        a flash cell (hexadecimal address) of an ECC line:\n"
               "                         a second write without an erase flips one of its\n"
               "                         bits, and is acknowledged\n"
               "  --unplug-after N       after N program blocks (the last one answered) the\n"
               "                         pty goes away and the link is removed: a cable\n"
               "                         pulled out\n"
               "  --faults-from K[:CMD]  the counted faults (--refuse-password,\n"
               "                         --bad-checksum, --wrong-crc, --frame-for-ack,\n"
               "                         --drop-reply, --cut-reply, --double-reply, --late)\n"
               "                         begin with request K (of command CMD if given)\n"
               "  --help                 this text\n",
               out);
}

// Accepts only a whole text of digits in `base` that fits in 32 bits; `*out` is left untouched on
// failure. With base 16 strtoull also takes a "0x" prefix, so "0x1000" and "1000" both give 4096.
bool ParseUnsigned(const char* text, int base, uint32_t* out)
{
    // Without this an empty text would pass as 0, because strtoull then leaves `end` on the
    // terminating null.
    if (!text || !*text) return false;
    // strtoull sets errno only on overflow and leaves it as it was otherwise, so it is cleared
    // first to tell ERANGE from an earlier call's value.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    // strtoull negates a leading '-' instead of failing ("-1" would give the largest value), hence
    // the sign test; values that fit an unsigned long long but not 32 bits are refused by the
    // comparison.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// "START:LENGTH", both hexadecimal and split at the first colon: "1000:1000" gives start 0x1000
// and length 0x1000. A second colon ends up in the length text, where ParseUnsigned refuses it.
bool ParseRange(const char* text, uint32_t* start, uint32_t* length)
{
    const char* colon = text ? std::strchr(text, ':') : nullptr;
    if (!colon) return false;
    std::string a(text, static_cast<size_t>(colon - text));
    return ParseUnsigned(a.c_str(), 16, start) && ParseUnsigned(colon + 1, 16, length);
}

// "A:B:C", three decimal numbers.
bool ParseTriple(const char* text, uint32_t* a, uint32_t* b, uint32_t* c)
{
    // The second colon is looked for only after the first; without both the text is refused.
    // "2:5:300" gives 2, 5 and 300, and a third colon makes the last part fail in ParseUnsigned.
    const char* first = text ? std::strchr(text, ':') : nullptr;
    const char* second = first ? std::strchr(first + 1, ':') : nullptr;
    if (!second) return false;
    const std::string x(text, static_cast<size_t>(first - text));
    const std::string y(first + 1, static_cast<size_t>(second - first - 1));
    return ParseUnsigned(x.c_str(), 10, a) && ParseUnsigned(y.c_str(), 10, b) &&
           ParseUnsigned(second + 1, 10, c);
}

// The parts of "A:B:..." between the colons.
std::vector<std::string> Split(const char* text)
{
    // Starts with one empty part, so a text without colons gives one part and "" gives one empty
    // part; "a::b" gives three, the middle one empty, which later fails as a number. Callers can
    // therefore always read parts[0].
    std::vector<std::string> parts(1);
    for (const char* c = text; *c; ++c) {
        if (*c == ':')
            parts.emplace_back();
        else
            parts.back() += *c;
    }
    return parts;
}

// "K" or "K:CMD", decimal.
bool ParsePick(const std::vector<std::string>& parts, size_t command_at, BtlSimPick* pick)
{
    // K must also fit an int, since BtlSimPick holds it as one; values above 0x7FFFFFFF are
    // refused rather than turned negative.
    uint32_t k = 0, code = 0;
    if (parts.empty() || !ParseUnsigned(parts[0].c_str(), 10, &k) || k > 0x7FFFFFFF) return false;
    pick->request = static_cast<int>(k);
    pick->command = -1;
    // The command sits at `command_at`, 1 for --ignore and --faults-from and 2 for --inject-frame,
    // where the hex bytes take index 1. Absent, the command stays -1 and the pick counts requests
    // of every command: "3" is request 3 overall, "3:2" request 3 of command 2.
    if (parts.size() > command_at) {
        // Codes above 15 are refused, matching the 16 per-command counters in BtlSimStats.
        if (!ParseUnsigned(parts[command_at].c_str(), 10, &code) || code > 15) return false;
        pick->command = static_cast<int>(code);
    }
    return true;
}

// Two hexadecimal digits per byte, in order: "0A1B" gives 0x0A then 0x1B. An empty or odd-length
// text is refused, and so is any pair that is not two hex digits.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes)
{
    if (text.empty() || text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint32_t b = 0;
        if (!ParseUnsigned(text.substr(i, 2).c_str(), 16, &b)) return false;
        bytes->push_back(static_cast<uint8_t>(b));
    }
    return true;
}

// Prints "btlsim: what: value", or just "btlsim: what" when `value` is null, and returns 2, which
// main hands on as its exit status.
int Fail(const char* what, const char* value)
{
    std::fprintf(stderr, "btlsim: %s%s%s\n", what, value ? ": " : "", value ? value : "");
    return 2;
}

// Reads the file with the loader's own readers, chosen by the first
// character as the loader chooses, and copies every area into the flash.
int LoadMemory(BtlSim& sim, const std::string& path, uint32_t binary_base)
{
    // The file is opened only to read its first character; the readers below open it again by
    // path.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Fail("cannot open", path.c_str());
    // An empty file gives EOF here, which matches neither ':' nor 'S' and so goes to the binary
    // reader.
    const int first = std::fgetc(f);
    std::fclose(f);
    MemImage* image = MEM_Create();
    if (!image) return Fail("no memory for", path.c_str());
    char error[512] = {};
    int rc;
    if (first == ':')
        rc = HEX_LoadFile(image, path.c_str(), error, sizeof error);
    else if (first == 'S')
        rc = MOT_LoadFile(image, path.c_str(), error, sizeof error);
    else
        rc = BIN_LoadFile(image, path.c_str(), error, sizeof error, binary_base);
    // The reader's own message is used when it wrote one; otherwise a generic "cannot read" names
    // the file.
    if (rc != 0) {
        MEM_Free(image);
        return Fail(error[0] ? error : "cannot read", path.c_str());
    }
    // Areas are copied only when MEM_Lock returns 0; each goes to Load at its own start address,
    // so binary data lands at `binary_base`, which main passes as the start of range 1.
    if (MEM_Lock(image) == 0) {
        for (const MemArea* a = image->first; a; a = a->next) sim.Load(a->start, a->data, a->length);
        MEM_Unlock(image);
    }
    // The image is freed on every path after it was created, the load having copied its bytes into
    // the simulator.
    MEM_Free(image);
    return 0;
}

// One "name value" line each; requests by command code as "request CODE COUNT".
int WriteStats(const BtlSimStats& s, const std::string& path)
{
    // "w" truncates any earlier stats file, so the file holds only this run.
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    // Command codes with no requests are left out: a run of 3 requests of code 2 and none else
    // writes the single line "request 2 3".
    for (int code = 0; code < 16; ++code)
        if (s.requests[code]) std::fprintf(f, "request %d %d\n", code, s.requests[code]);
    std::fprintf(f, "bad_requests %d\npending %d\nblocks %d\nvalid %d\n", s.bad_requests, s.pending, s.blocks,
                 s.valid ? 1 : 0);
    std::fprintf(f, "ignored %d\nunplugged %d\n", s.ignored, s.unplugged ? 1 : 0);
    // The result of fclose is checked because buffered writes can fail only when the file is
    // closed.
    return std::fclose(f) == 0 ? 0 : 1;
}

}   // namespace

// Options are read in order: a later scalar option overrides an earlier one, while --stall,
// --ignore and --inject-frame append each time. Then signals are blocked, the simulator is built,
// loaded, given its faults and started, and the program waits for SIGTERM or SIGINT before
// stopping and writing the dump and stats.
int main(int argc, char** argv)
{
    BtlSimConfig config;
    BtlSimFaults faults;
    std::string link, memory, dump, stats;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        // The next argument, if any; an option that takes it advances `i` past it.
        const char* val = i + 1 < argc ? argv[i + 1] : nullptr;
        uint32_t n = 0, m = 0;
        // Parses `val` into `n` and consumes it only on success, so a failed parse leaves `i`
        // alone before main returns.
        auto number = [&](int base = 10) {
            if (!ParseUnsigned(val, base, &n)) return false;
            ++i;
            return true;
        };
        // The options without a value are tested before the missing-value check so that they also
        // work as the last argument.
        if (opt == "--help") {
            Usage(stdout);
            return 0;
        } else if (opt == "--silent") {
            faults.silent = true;
        } else if (opt == "--not-blank") {
            faults.force_not_blank = true;
        } else if (!val) {
            return Fail("missing value for", opt.c_str());
        } else if (opt == "--link") {
            link = val;
            ++i;
        } else if (opt == "--password") {
            config.password = val;
            ++i;
        } else if (opt == "--cpu") {
            config.cpu = val;
            ++i;
        } else if (opt == "--app") {
            config.app = val;
            ++i;
        } else if (opt == "--memory") {
            memory = val;
            ++i;
        } else if (opt == "--dump") {
            dump = val;
            ++i;
        } else if (opt == "--stats") {
            stats = val;
            ++i;
        } else if (opt == "--trace") {
            config.trace = val;
            ++i;
        } else if (opt == "--stall") {
            uint32_t code = 0, k = 0, ms = 0;
            // The code is limited to 15 like every other command code; K and MS are kept as given.
            if (!ParseTriple(val, &code, &k, &ms) || code > 15) return Fail("bad --stall (CMD:K:MS)", val);
            faults.stalls.push_back({static_cast<int>(code), static_cast<int>(k), ms});
            ++i;
        } else if (opt == "--chatter") {
            // MS, or MS:AFTER (program blocks written before the chatter starts)
            const char* colon = val ? std::strchr(val, ':') : nullptr;
            const std::string ms =
                colon ? std::string(val, static_cast<size_t>(colon - val)) : (val ? val : "");
            // MS of 0 is refused because chatter_ms 0 means no chatter. "20:3" chatters every 20
            // ms once 3 program blocks have been written; "20" sets no block count, keeping
            // whatever the faults hold.
            if (!ParseUnsigned(ms.c_str(), 10, &n) || n == 0 || (colon && !ParseUnsigned(colon + 1, 10, &m)))
                return Fail("bad --chatter (MS or MS:AFTER)", val);
            faults.chatter_ms = n;
            if (colon) faults.chatter_after_blocks = static_cast<int>(m);
            ++i;
        } else if (opt == "--weak-cell") {
            if (!ParseUnsigned(val, 16, &n)) return Fail("bad --weak-cell (hexadecimal address)", val);
            // weak_cell is 64 bits wide, so every 32-bit address fits and -1 stays apart as "no
            // weak cell".
            faults.weak_cell = n;
            ++i;
        } else if (opt == "--ignore" || opt == "--faults-from") {
            const std::vector<std::string> parts = Split(val);
            BtlSimPick pick;
            // More than two parts, as "K:CMD:X", is refused; the command is taken from index 1.
            if (parts.size() > 2 || !ParsePick(parts, 1, &pick))
                return Fail(
                    opt == "--ignore" ? "bad --ignore (K or K:CMD)" : "bad --faults-from (K or K:CMD)", val);
            if (opt == "--ignore")
                faults.ignores.push_back(pick);
            else
                faults.counted_from = pick;
            ++i;
        } else if (opt == "--noise") {
            const std::vector<std::string> parts = Split(val);
            // parts[0] always exists because Split returns at least one part. "10:4" makes noise
            // every 10 ms from the moment 4 blocks are written.
            if (parts.size() > 2 || !ParseUnsigned(parts[0].c_str(), 10, &n) || n == 0 ||
                (parts.size() == 2 && !ParseUnsigned(parts[1].c_str(), 10, &m)))
                return Fail("bad --noise (MS or MS:AFTER)", val);
            faults.noise_ms = n;
            if (parts.size() == 2) faults.noise_after_blocks = static_cast<int>(m);
            ++i;
        } else if (opt == "--stray-ack") {
            const std::vector<std::string> parts = Split(val);
            // Defaults: one acknowledge, after program request 0. "5:3:2" sends three lone
            // acknowledges 5 ms apart, the first 5 ms after program request 2 was answered; a
            // count of 0 is refused.
            uint32_t count = 1, after = 0;
            if (parts.size() > 3 || !ParseUnsigned(parts[0].c_str(), 10, &n) ||
                (parts.size() > 1 && (!ParseUnsigned(parts[1].c_str(), 10, &count) || count == 0)) ||
                (parts.size() > 2 && !ParseUnsigned(parts[2].c_str(), 10, &after)))
                return Fail("bad --stray-ack (MS, MS:N or MS:N:B)", val);
            faults.stray_ack_ms = n;
            faults.stray_ack_count = static_cast<int>(count);
            faults.stray_ack_after = static_cast<int>(after);
            ++i;
        } else if (opt == "--inject-frame") {
            const std::vector<std::string> parts = Split(val);
            BtlSimInjection injection;
            // "4:0102:8" sends the bytes 0x01 0x02 before the reply to request 4 of command 8;
            // without the third part the pick counts every command.
            if (parts.size() < 2 || parts.size() > 3 || !ParsePick(parts, 2, &injection.at) ||
                !ParseHex(parts[1], &injection.bytes))
                return Fail("bad --inject-frame (K:HEX or K:HEX:CMD)", val);
            faults.injections.push_back(injection);
            ++i;
        } else if (opt == "--ecc-cell") {
            if (!ParseUnsigned(val, 16, &n)) return Fail("bad --ecc-cell (hexadecimal address)", val);
            faults.ecc_cell = n;
            ++i;
        } else if (opt == "--range1" || opt == "--range2") {
            // --range1 sets index 0 and --range2 index 1; a length of 0 for range 2 means no
            // second range.
            const int r = opt == "--range1" ? 0 : 1;
            if (!ParseRange(val, &n, &m)) return Fail("bad range", val);
            config.range_start[r] = n;
            config.range_length[r] = m;
            ++i;
        } else if (opt == "--late") {
            // ParseRange only checks the "MS:N" shape, reading both parts as hexadecimal, which
            // every decimal number also passes; the values used are read again in decimal, so
            // "100:3" makes the next 3 replies 100 ms late.
            if (!ParseRange(val, &n, &m)) return Fail("bad --late (MS:N)", val);
            faults.late_ms = static_cast<uint32_t>(std::strtoul(val, nullptr, 10));
            faults.late_count = static_cast<int>(std::strtoul(std::strchr(val, ':') + 1, nullptr, 10));
            ++i;
        } else if (!number()) {
            return Fail("bad value for", opt.c_str());
        } else if (opt == "--version") {
            config.version = n;
        } else if (opt == "--baud") {
            config.baud = n;
        } else if (opt == "--reply-slices") {
            config.reply_slice_ms = n;
        } else if (opt == "--clear-ms") {
            config.clear_ms = n;
        } else if (opt == "--crc-ms") {
            config.crc_ms = n;
        } else if (opt == "--blank-ms") {
            config.blank_ms = n;
        } else if (opt == "--refuse-password") {
            faults.refuse_password = static_cast<int>(n);
        } else if (opt == "--bad-checksum") {
            faults.bad_checksum = static_cast<int>(n);
        } else if (opt == "--wrong-crc") {
            faults.wrong_crc = static_cast<int>(n);
        } else if (opt == "--frame-for-ack") {
            faults.frame_instead_of_ack = static_cast<int>(n);
        } else if (opt == "--drop-reply") {
            faults.drop_reply = static_cast<int>(n);
        } else if (opt == "--cut-reply") {
            faults.cut_reply = static_cast<int>(n);
        } else if (opt == "--double-reply") {
            faults.double_reply = static_cast<int>(n);
        } else if (opt == "--write-error") {
            faults.write_error_at_block = static_cast<int>(n);
        } else if (opt == "--disconnect-after") {
            faults.disconnect_after_blocks = static_cast<int>(n);
        } else if (opt == "--unplug-after") {
            faults.unplug_after_blocks = static_cast<int>(n);
        } else {
            Usage(stderr);
            return Fail("unknown option", opt.c_str());
        }
    }
    // The link is the only required option, since it is the path the host is given to open.
    if (link.empty()) {
        Usage(stderr);
        return Fail("--link PATH is required", nullptr);
    }
    // 16u << 20 is 16,777,216 bytes; either range beyond that stops the program before anything is
    // built.
    if (config.range_length[0] > (16u << 20) || config.range_length[1] > (16u << 20))
        return Fail("a range is longer than 16 MiB", nullptr);

    // Signals are taken by sigwait below, never by a handler; the serving
    // thread inherits the blocked mask.
    sigset_t set;
    // The mask is set before the simulator exists so that the serving thread, created by Start,
    // inherits it and the signals reach sigwait here rather than ending the process.
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    BtlSim sim(config);
    // Memory is loaded before Start, so the flash already holds it when the host first connects;
    // binary files are placed from the start of range 1.
    if (!memory.empty() && LoadMemory(sim, memory, config.range_start[0]) != 0) return 2;
    // Faults are set before serving starts so that they apply from the very first request.
    sim.SetFaults(faults);
    if (sim.Start(link) != 0) return Fail(sim.StartError().c_str(), nullptr);
    // The flush makes the line visible at once even when stdout is a pipe and thus fully buffered,
    // so a script can wait for it before opening the link.
    std::printf("btlsim: serving on %s (%s)\n", sim.SlavePath().c_str(), link.c_str());
    std::fflush(stdout);

    int sig = 0;
    // sigwait is retried while it returns an error; it returns 0 once SIGTERM or SIGINT is taken,
    // and which one does not matter.
    while (sigwait(&set, &sig) != 0) {
    }
    // Serving is stopped before the dump and stats are taken, so what they report is not changed
    // by requests arriving while they are written.
    sim.Stop();
    // A failed dump returns 2 at once, and the stats file is then not written.
    if (!dump.empty() && sim.DumpToFile(dump) != 0) return Fail("cannot write", dump.c_str());
    if (!stats.empty() && WriteStats(sim.Stats(), stats) != 0) return Fail("cannot write", stats.c_str());
    return 0;
}
