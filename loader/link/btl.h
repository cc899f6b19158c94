#pragma once
// The bootloader protocol: request and reply frames, the acknowledge byte,
// the exchange procedures with their retries and time-outs, and the CRC-16
// the bootloader reports. Run only by the link worker; nothing is printed or
// logged here, the callers report.
#include <cstddef>
#include <cstdint>

constexpr uint8_t BTL_FRAME_START = 0x68;
constexpr uint8_t BTL_FRAME_END = 0x16;
constexpr uint8_t BTL_REPLY_MARKER = 0x80;
constexpr uint8_t BTL_ACK = 0x90;

// Frame layout: 68 L L 68 M 00 C data... sum 16, with M 0 in requests and
// the reply marker in replies.
constexpr int BTL_LENGTH_OFFSET = 1;   // L, and L again at 2
constexpr int BTL_MARKER_OFFSET = 4;
constexpr int BTL_COMMAND_OFFSET = 6;   // command code of a request, of a reply's result
constexpr int BTL_DATA_OFFSET = 7;      // frame offset of the data
constexpr int BTL_HEADER_SIZE = 7;      // the bytes before the data
constexpr int BTL_FRAME_OVERHEAD = 9;   // header, checksum and end byte
constexpr int BTL_MAX_DATA = 255;
constexpr int BTL_MAX_FRAME = BTL_MAX_DATA + BTL_FRAME_OVERHEAD;

constexpr int BTL_REPLY_BUFFER = 500;       // every reply buffer
constexpr int BTL_MAX_PROGRAM_DATA = 236;   // data bytes per program block (a multiple of 4)
constexpr int BTL_PROGRAM_HEADER = 4;       // the block's address before its bytes
constexpr int BTL_MAX_READ_COUNT = 120;     // bytes per read request
constexpr int BTL_MAX_PASSWORD = 99;

enum BtlCommand : uint8_t {
    BTL_CMD_CONNECT = 0,
    BTL_CMD_CLEAR = 1,
    BTL_CMD_PROGRAM = 2,
    BTL_CMD_MAKE_VALID = 3,
    BTL_CMD_CHECK_BLANK = 4,
    BTL_CMD_GET_CRC = 5,
    BTL_CMD_START_APP = 7,
    BTL_CMD_READ = 8,
};

// Clear and check blank both end with a result frame of this command code:
// no data when the target is blank, else the first address that is not
// blank and the value found there (4 bytes each).
constexpr uint8_t BTL_BLANK_RESULT = BTL_CMD_CHECK_BLANK;
// Error frame of a refused program block: the address at data bytes 1 to 4,
// the value at data byte 5.
constexpr int BTL_ERROR_ADDRESS_DATA = 1;
constexpr int BTL_ERROR_VALUE_DATA = 5;
// CRC frame: the CRC at data bytes 1 and 2.
constexpr int BTL_CRC_DATA = 1;
// Memory frame: the bytes read from data byte 6 on.
constexpr int BTL_READ_DATA = 6;
constexpr int BTL_READ_DATA_OFFSET = BTL_DATA_OFFSET + BTL_READ_DATA;
// Identity frame: the fixed part besides the two names, and the bytes that a
// second application range adds to it.
constexpr int BTL_IDENTITY_FIXED = 15;
constexpr int BTL_IDENTITY_RANGE2 = 8;

// Fixed time-outs of the exchanges, in ms.
constexpr uint32_t BTL_ACK_TIMEOUT = 1000;
constexpr uint32_t BTL_PROGRAM_TIMEOUT = 1000;
constexpr uint32_t BTL_READ_TIMEOUT = 200;

// Identity frame time-out per read: 1210000 / baud + 40 (baud 0 counts as 1200).
uint32_t BTL_ConnectTimeout(uint32_t baud);

// Results: 0 success, nonzero failure.
int BTL_SendFrame(uint8_t command, const uint8_t* data, int length);
// One reply frame into `buffer` (frame byte i at offset i). Each read has the
// time-out on its own.
int BTL_ReceiveFrame(uint8_t* buffer, uint32_t timeout_ms, int* length_out = nullptr);
// The same after the start byte was read: frame bytes 1..6 at offsets 0..5,
// the data from offset 6.
int BTL_ReceiveFrameRest(uint8_t* buffer, uint32_t timeout_ms, int* length_out = nullptr);
// Waits for the acknowledge byte; `last` holds the last byte read.
int BTL_WaitAck(uint8_t* last);

// -- exchanges ----------------------------------------------------------------
//
// Every request goes through one exchange procedure; what differs between
// the commands is its rule: how the request is answered, how often it goes
// out, how long each answer may take, and which answer fits it.
enum BtlAnswer : uint8_t {
    BTL_ANSWER_ACK,            // the acknowledge byte; a frame met first is skipped (two rounds)
    BTL_ANSWER_FRAME,          // a reply frame alone
    BTL_ANSWER_ACK_OR_ERROR,   // the acknowledge, or an error frame in its place
};
struct BtlRule {
    BtlAnswer answer;
    uint8_t sends;         // how often the request goes out at most
    uint8_t receives;      // frame answers: receives after each send
    uint32_t timeout_ms;   // each read of a frame (the acknowledge has its own second)
    int expect_length;     // frame answers: the only L that fits, or -1 for any
};

// Connect and read memory: twice sent, two receives after each send.
constexpr uint8_t BTL_TRANSACT_SENDS = 2;
constexpr uint8_t BTL_TRANSACT_RECEIVES = 2;
// Requests answered by an acknowledge: three sends.
constexpr uint8_t BTL_ACK_SENDS = 3;

// One request and its answer under `rule`: 0 answered, 1 no answer that
// fits. For frame answers the reply is in `buffer` and its L in *length_out;
// for BTL_ANSWER_ACK_OR_ERROR a refused request leaves its error frame (bytes
// 1.. at offset 0, as BTL_ReceiveFrameRest puts them) in `buffer` and gives
// BTL_REFUSED. A program
// request's error frame must name an address inside the block it answers;
// one that does not answers another request and is not believed.
constexpr int BTL_REFUSED = 2;
int BTL_Exchange(uint8_t command, const uint8_t* data, int length, const BtlRule& rule, uint8_t* buffer,
                 int* length_out = nullptr);

int BTL_SendWithAck(uint8_t command, const uint8_t* data, int length);
// `expect_length` >= 0: a frame with another L is no answer to this request
// (a memory frame carries 6 bytes and then exactly the count asked for).
int BTL_Transact(uint8_t command, const uint8_t* data, int length, uint8_t* buffer, uint32_t timeout_ms,
                 int* length_out = nullptr, int expect_length = -1);
int BTL_SendWithAckOrFrame(uint8_t command, const uint8_t* data, int length, uint8_t* buffer,
                           uint32_t timeout_ms);

// -- keeping requests and answers in step ---------------------------------------
//
// An acknowledge names no request, and every full memory frame has the same
// length, so timing cannot prove which request an answer belongs to. The
// line keeps a ledger instead: each request written expects one answer, and
// each answer heard (accepted, or dropped as input nobody waited for) pays
// one. Copies of a resent request whose answers have not come are owed; an
// answer heard when nothing is owed is unexplained.
//
// Before each request the line is prepared: input that waits is dropped (and
// counted against the ledger); when copies are owed, the line is first given
// a bounded while to fall quiet, and if they are still owed then, a sync
// read goes out: a read whose memory frame has a length no owed answer can
// have. The target answers in order, so once that frame has come every
// earlier answer has come too, and the ledger is square again.
//
// Input that the ledger cannot explain means that some exchange since the
// line was last known in step may have taken another request's answer for
// its own. Those exchanges are marked in doubt; the job that made them must
// prove what they confirmed (read it back) or fail.

// What the line saw, counted by the exchanges. The link worker keeps one per
// job: the difference of the running totals at its start and end.
struct BtlLineRecord {
    uint32_t requests = 0;            // requests written, copies and sync reads included
    uint32_t resends = 0;             // copies written because no good answer came in time
    uint32_t echo_bytes = 0;          // dropped input that answered owed copies
    uint32_t unexplained_bytes = 0;   // dropped input that no request accounts for
    uint32_t foreign_frames = 0;      // frames that did not fit their request
    uint32_t syncs = 0;               // sync reads written, copies included
};

// The running totals since the line was reset; what came between two of them.
BtlLineRecord BTL_LineRecord();
BtlLineRecord BTL_RecordDiff(const BtlLineRecord& now, const BtlLineRecord& before);

// Exchanges are numbered from 1 in the order they begin; 0 is none.
uint32_t BTL_LastExchange();
// The exchanges (first..last) marked in doubt since the last call; false
// when none. The mark is cleared.
bool BTL_TakeDoubt(uint32_t* first, uint32_t* last);
// Where a sync read may read: `count` bytes from `address` (at most 120 are
// used). Without one (count 0) no sync is possible and the line cannot be
// brought back in step.
void BTL_SetSyncRead(uint32_t address, uint32_t count);
// At the end of a job: when copies are owed or unexplained input came, bring
// the line in step now (with a sync read), so that what comes later cannot
// be taken for this job's answers. Marks in doubt what that finds. 0 in step,
// 1 the line could not be brought in step.
int BTL_BringInStep();
// Whether the line needs BTL_BringInStep (copies owed, or input unexplained).
bool BTL_OutOfStep();

// The waits for owed answers give up at once when this says so (the job's
// cancel, the worker's stop). Null: only the serial module's own stop.
void BTL_SetWaitCheck(bool (*give_up)());

// The longest the line is watched for owed answers before a sync read: it is
// done once the line has been quiet for the acknowledge's second, and it
// never lasts longer than this (a chattering line never falls quiet).
constexpr uint32_t BTL_ECHO_QUIET = BTL_ACK_TIMEOUT;
constexpr uint32_t BTL_ECHO_WAIT_LIMIT = 3 * BTL_ACK_TIMEOUT;

// Tests: forget the ledger, the record, the sync read and the doubt.
void BTL_ResetLine();

// CRC-16 over `count` bytes, kept in *crc across calls (start value 0xFFFF).
void BTL_Crc16Update(uint16_t* crc, const uint8_t* bytes, size_t count);

// Frame field helpers over a moving cursor; little-endian; no bounds checks.
// BTL_ReadU32 reads at a place without moving anything.
void BTL_PutU32(uint8_t** cursor, uint32_t value);
void BTL_PutU8(uint8_t** cursor, uint8_t value);
uint8_t BTL_GetU8(const uint8_t** cursor);
uint16_t BTL_GetU16(const uint8_t** cursor);
uint32_t BTL_GetU32(const uint8_t** cursor);
void BTL_GetBytes(const uint8_t** cursor, void* dest, int count);
uint32_t BTL_ReadU32(const uint8_t* at);

// Identity frame (reply to connect) taken apart. Names are cut to 99 bytes
// and always zero-terminated; the length fields keep the frame's values.
struct BtlIdentity {
    uint8_t reply_code;        // frame byte 6
    uint8_t password_result;   // 0 accepted
    uint32_t version;          // times 100
    uint8_t cpu_name_length;   // as sent
    uint8_t app_name_length;
    char cpu_name[100];
    char app_name[100];
    uint32_t range_start[2];
    uint32_t range_length[2];
    bool has_range2;
};
// 0 parsed; 1 refused password (only reply_code and password_result set);
// -1 the frame is too short for the fields it announces (nothing past the
// password result is trusted).
int BTL_ParseIdentity(const uint8_t* frame, int length, BtlIdentity* out);
