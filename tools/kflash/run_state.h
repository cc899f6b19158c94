#pragma once
// The state of one run and what its parts share: the run itself (run.cpp:
// the device, the wait for the target, the sequence), its commands
// (run_commands.cpp), what it checks before any port (run_prepare.cpp) and
// its outcome (run_outcome.cpp). One run per process: the loader's modules
// keep one port and one worker.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "data/mem_image.h"
#include "link/link_types.h"
#include "summary.h"

// Main thread only, except the atomics the link worker sets.
struct RunState {
    MemImage* image = nullptr;    // the current data; owned here
    bool executing = false;       // a queued command runs
    bool exitRequested = false;   // the exit command ran
    bool interruptReported = false;
    bool targetKnown = false;   // `target` holds the last connected target's record
    bool targetShown = false;
    bool refusalSent = false;   // the parent has heard of a refused password
    bool sendsImage = false;    // the options queue a job that sends the image (Program, Auto)
    bool fitChecked = false;    // the image was found to fit before the first job that changes the target
    bool verifyRead = false;    // --verify-read
    TargetInfo target{};
    std::string failedStep;    // the first step after which the run had failed
    std::string failedCause;   // ... and why, one of FLASH_REASONS
    int failedId = 0;          // ... the command it was, when it was one
    // The worker's connect: 1 in bit 32 and the data generation it saw.
    std::atomic<uint64_t> crcAsked{0};
    // Connect requests written until the target first answered; -1 before.
    std::atomic<int64_t> connectRequests{-1};
    uint32_t baud = 0;    // the rate the device was opened with
    std::string unitId;   // the bytes read at --unit-id, in hex; "" before
};
extern RunState g_run;

// The data commands' home for the current data: this run holds it.
MemImage* RUN_CurrentImage();
void RUN_ReplaceImage(MemImage* image);
std::string RUN_Hex(uint32_t v);
// What an identity frame told (the link's record of the target is one too).
FlashTarget RUN_TargetFrom(const BtlIdentity& id, bool passwordRefused);

// The target as the link's record of the connect reply tells it.
FlashTarget RUN_TargetOf(const TargetInfo& t);
// The step after which the run has failed, the first one only, why (one of
// FLASH_REASONS) and the command it was (its id; 0 for none).
void RUN_NoteStep(const char* step, const char* cause, int id = 0);

// run_commands.cpp: the loader's executor as this run has it.
bool RUN_SendsImage(int id);
void RUN_Execute(int id, int);
void RUN_EchoCommandLineError(const char* text, const char* caption);

// run_prepare.cpp: the loader's start-up, and everything a run checks before
// it touches a port (FLASH_OK, FLASH_FAILED or FLASH_USAGE).
void RUN_SetUp();
int RUN_Prepare(const FlashArguments& a);

// run_outcome.cpp: the run's outcome as its last line, the parent and the
// record have it.
FlashSummary RUN_Summarise(double seconds);
int64_t RUN_FileSize(const std::string& path);
