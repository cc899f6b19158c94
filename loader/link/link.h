#pragma once
// The link worker: one background thread that owns the serial port, polls the
// bootloader while idle and runs one target job at a time for the GUI thread.
#include <cstdint>
#include <string>

#include "link/link_jobs.h"
#include "link/link_types.h"

// The bootloader exchanges the worker needs, one entry per command sequence.
// The program fills it with the serial protocol (link_btl.cpp); tests may put
// a fake in its place while no worker runs.
struct LinkTransport {
    // Connect request with the password; 0 and the identity frame in `reply`
    // (frame byte i at offset i), its data length in *length.
    int (*connect)(const char* password, uint8_t length, uint32_t baud, uint8_t* reply, uint8_t* out_length);
    // Clear or check blank: LINK_RESULT_OK blank, LINK_RESULT_FAILED not blank
    // (address, value), LINK_RESULT_ERROR when an exchange failed.
    int (*blank_command)(uint8_t command, uint32_t* address, uint32_t* value, uint8_t* reply);
    // Make valid, start application: LINK_RESULT_OK acknowledged, else LINK_RESULT_ERROR.
    int (*simple_command)(uint8_t command);
    // Get CRC over range 1 and range 2 (when its length is not 0):
    // LINK_RESULT_OK and the CRC, or LINK_RESULT_ERROR.
    int (*get_crc)(const LinkRanges& ranges, uint16_t* crc, uint8_t* reply);
    int (*send_block)(uint32_t base, const uint8_t* data, uint32_t n, uint8_t* reply);
    int (*read_mem)(uint32_t address, uint32_t n, uint8_t* reply);
    // The configured baud rate (0 counts as 1200).
    uint32_t (*baud)();
    // The line's ledger (btl.h): running totals of what it saw, exchange
    // numbers, the exchanges in doubt, bringing it in step, where a sync read
    // may read. A transport without a line may leave them null.
    BtlLineRecord (*line_record)();
    uint32_t (*last_exchange)();
    bool (*take_doubt)(uint32_t* first, uint32_t* last);
    int (*bring_in_step)();
    void (*set_sync_read)(uint32_t address, uint32_t count);
};
void LINK_SetTransport(const LinkTransport* transport);
const LinkTransport* LINK_DefaultTransport();

// The image operations the jobs use (MEM_ in the program); see LinkJobOps.
struct LinkImageOps {
    int (*get_byte)(void* image, uint32_t address);
    int (*extent)(void* image, uint32_t* lowest, uint32_t* highest, uint32_t* count);
    int (*first_data)(void* image, uint32_t low, uint32_t high, uint32_t* at);
    void* (*create)();
    int (*add_bytes)(void* image, uint32_t address, uint32_t n, const uint8_t* data);
};
// Null restores the memory image's operations (MEM_), the program's choice.
void LINK_SetImageOps(const LinkImageOps* ops);
const LinkImageOps* LINK_MemImageOps();

// Called on the worker thread right after "Connected with target" is logged
// (the shell logs the CRC of the loaded file there).
void LINK_SetConnectHook(void (*hook)());

// How a job ended, with what the line saw during it; handed to the job-end
// hook on the worker thread once the job (and its proof) is done, before the
// GUI thread learns of the end.
struct LinkJobEnd {
    uint8_t code = 0;     // LinkJob
    uint8_t result = 0;   // LinkResult
    uint32_t address = 0;
    int32_t value = 0;
    uint8_t said = 0;   // LinkSaid: what address and value are
    LinkLineRecord line;
    bool timed_out = false;   // ended by the job's limit in time
    double seconds = 0;
};
void LINK_SetJobEndHook(void (*hook)(const LinkJobEnd&));

// Every wait on the line ends now, a running job with it (as an error), and
// polls find nothing until the worker is started again. For a program that
// is told to end at once (a console's second interrupt). Any thread.
void LINK_Interrupt();

using LinkWorkerHandle = uintptr_t;   // 0: no worker

LinkWorkerHandle LINK_Start();
// Ends the worker: every wait on the line ends at once, the worker finishes
// its pass and ends. A worker that is still running after ten seconds (held
// in the system) is abandoned.
void LINK_Stop();
// 1 while a worker runs (started and not stopped), else 0. GUI thread.
int LINK_IsRunning();
int LINK_IsConnected();
// How often a target was connected since the program started: a sequence of
// jobs that sees it change lost its target (or got another) on the way.
uint32_t LINK_ConnectionCount();
// 1 once the target has refused the password three times in a row: it will
// not change its mind, and a bootloader that locks out after refusals must
// not be driven there. From then on the worker polls once every 10 s.
int LINK_PasswordGivenUp();
int LINK_IsIdle();
// Connected: the whole record and 1. Otherwise zeros with the password
// refused field set from the flag, and that flag.
int LINK_GetTargetInfo(TargetInfo* out);
void LINK_Poll();
void LINK_WorkerMain();

// Job start and wait (GUI thread). Does nothing unless connected, nor while
// another job is still pending.
void LINK_RunJob(uint8_t code, const char* title, const char* text, uint32_t flags);
int LINK_ReportEnd(int interactive);
void LINK_CancelCallback();

// Reports (GUI thread); return the job result unless said otherwise.
int LINK_CheckBlank(int interactive);
uint32_t LINK_GetCrc(int interactive);   // the target CRC, LINK_CRC_UNKNOWN when unknown
int LINK_Clear(int interactive);
int LINK_Program(int interactive, void* image);
int LINK_VerifyLoaded(int interactive, void* image);
int LINK_VerifyAll(int interactive, void* image);
void* LINK_ReadBack(int interactive, uint32_t start, uint32_t count);
int LINK_StartApplication(int interactive);
int LINK_MakeValid(int interactive);

// The last job's result, for the callers that composed jobs (Auto).
int LINK_GetJobResult();

// Whether `image` (a memory image) can be programmed whole into the
// connected target (LINK_CheckFit over its ranges); *text says why not.
// GUI thread, before a job that would change the target starts.
LinkFit LINK_CheckImageFit(void* image, uint32_t* first, std::string* text);
