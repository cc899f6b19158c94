#pragma once
// Job codes, job results and the target record shared by the link worker and
// the GUI thread.
#include <cstdint>

#include "link/btl.h"

// The one-byte job code the GUI writes to ask the worker for a job. The jobs
// that are one bootloader command carry that command's code.
enum LinkJob : uint8_t {
    LINK_JOB_POLL = 0,
    LINK_JOB_CLEAR = BTL_CMD_CLEAR,
    LINK_JOB_PROGRAM = BTL_CMD_PROGRAM,
    LINK_JOB_MAKE_VALID = BTL_CMD_MAKE_VALID,
    LINK_JOB_CHECK_BLANK = BTL_CMD_CHECK_BLANK,
    LINK_JOB_GET_CRC = BTL_CMD_GET_CRC,
    LINK_JOB_START_APP = BTL_CMD_START_APP,
    LINK_JOB_READ_BACK = BTL_CMD_READ,
    LINK_JOB_VERIFY_LOADED = 9,
    LINK_JOB_VERIFY_ALL = 10,
};

enum LinkResult : uint8_t {
    LINK_RESULT_OK = 0,
    LINK_RESULT_FAILED = 1,   // the target reported a fault, or a verify difference
    LINK_RESULT_ERROR = 2,    // an exchange failed
    LINK_RESULT_CANCELLED = 3,
};

constexpr uint32_t LINK_CRC_UNKNOWN = 0xFFFFFFFFu;
constexpr int LINK_NAME_FIELD = BTL_NAME_FIELD;

// What the loader knows of the connected target. Written by the link worker
// only (polls and jobs); the GUI thread reads it through LINK_GetTargetInfo,
// which hands out a consistent copy. Compared and copied as a whole, so every
// writer starts from a zero-filled record (padding included).
struct TargetInfo : BtlIdentity {   // what its last connect reply told
    uint8_t connected;
    uint8_t password_refused;
    uint32_t target_crc;   // LINK_CRC_UNKNOWN when unknown
};
