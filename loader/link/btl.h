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

// -- exchanges ----------------------------------------------------------------
//
// Every request goes through one exchange procedure, BTL_Exchange; what
// differs between the commands is its rule, plain data: how the request is
// answered, how often it goes out, how long each answer may take, and which
// answer fits it. The rules of the protocol's commands come from the
// BTL_Rule* functions below.
enum BtlAnswer : uint8_t {
    BTL_ANSWER_ACK,              // the acknowledge byte; up to two frames met first are skipped
    BTL_ANSWER_FRAME,            // a reply frame alone
    BTL_ANSWER_ACK_OR_ERROR,     // the acknowledge, or a fitting error frame in its place (a refusal)
    BTL_ANSWER_ACK_THEN_FRAME,   // the acknowledge, then a result frame when the work is done
};
// What makes a frame fit its request besides its command code and length.
enum BtlFit : uint8_t {
    BTL_FIT_ANY,
    BTL_FIT_IDENTITY,         // an identity frame whose length is what its names make it
    BTL_FIT_ERROR_IN_BLOCK,   // an error frame naming an address inside the block requested
};
struct BtlRule {
    BtlAnswer answer;
    uint8_t sends;         // how often the request goes out at most
    uint8_t receives;      // frame answers: receives after each send
    uint32_t timeout_ms;   // frame: each receive; ack or error: the wait for the error frame after the
                           // acknowledge's second; ack then frame: the work before the result frame
    int expect_code;       // frames: the only command code that fits, or -1 for any
    int expect_length;     // frames: the only L that fits, or -1 for any
    int min_length;        // frames: the least L that fits
    BtlFit fit;
    bool poll;   // a connect poll: its answers are owed to nobody and it never joins a job's doubt
};

// Connect: twice sent, two receives after each, 1210000/baud + 40 ms each.
BtlRule BTL_RuleConnect(uint32_t baud);
// Read memory of `count` bytes (1..120): the memory frame carries 6 bytes and
// then exactly the count.
BtlRule BTL_RuleRead(uint32_t count);
// Make valid, start application: the acknowledge, three sends.
BtlRule BTL_RuleAck();
// A program block: the acknowledge or an error frame naming an address in the block.
BtlRule BTL_RuleProgram();
// Clear, check blank and get CRC: the acknowledge, then the result frame of
// command code `result_code` (at least `min_length` data bytes) within `work_ms`.
BtlRule BTL_RuleAckThenFrame(uint8_t result_code, uint32_t work_ms, int min_length);

// Connect and read memory: twice sent, two receives after each send.
constexpr uint8_t BTL_TRANSACT_SENDS = 2;
constexpr uint8_t BTL_TRANSACT_RECEIVES = 2;
// Requests answered by an acknowledge: three sends.
constexpr uint8_t BTL_ACK_SENDS = 3;

// One request and its answer under `rule`: 0 answered, 1 no answer that
// fits, BTL_REFUSED a fitting error frame (BTL_ANSWER_ACK_OR_ERROR). Frame
// answers land in `buffer` (frame byte i at offset i) with their L in
// *length_out; a refusal leaves its error frame with bytes 1.. at offset 0
// (its data from offset 6 on).
constexpr int BTL_REFUSED = 2;
int BTL_Exchange(uint8_t command, const uint8_t* data, int length, const BtlRule& rule, uint8_t* buffer,
                 int* length_out = nullptr);

// -- keeping requests and answers in step ---------------------------------------
//
// An acknowledge names no request, and every full memory frame has the same
// length: an answer is matched to its request by time and by kind, and
// whatever cannot be matched puts the line in doubt.
//
// - By time: on a line that runs at its rate, no answer can begin before the
//   request's last byte has left the wire. A byte that comes earlier answers
//   something else; it is not taken, and the line is in doubt. A line faster
//   than its rate (a pty, a USB device that only plays a serial port) shows
//   itself by its polls: an identity frame whole before the wire could have
//   carried the request and the frame. There the rule cannot hold and is not
//   used. An acknowledge that comes far later than the line's acknowledges
//   use to come may be a stray byte in place of a lost answer: its exchange
//   is in doubt.
// - By kind: a frame fits only with its command code and its length.
// - Counting: each request written expects one answer. Copies of a resent
//   request whose answers have not come are owed; before the next request the
//   line is watched for them (quiet for a second, three at most), and if they
//   are still owed a sync read goes out: a read whose memory frame has a
//   length no owed answer can have. The target answers in order, so once
//   that frame has come every earlier answer has come too.
// - Doubt: any input that no exchange took as its answer (a stray byte, a
//   frame that did not fit, an acknowledge too early) puts every exchange
//   since the line was last in step in doubt, however the answers balance by
//   count, and the line is brought in step before the next request. A request
//   that went out more than once is in doubt on its own: a flash cell may not
//   take a second write. The job that made them must prove what they
//   confirmed (read it back, ask again) or fail.

// What the line saw, counted by the exchanges. The link worker keeps one per
// job: the difference of the running totals at its start and end.
struct BtlLineRecord {
    uint32_t requests = 0;            // requests written, copies and sync reads included
    uint32_t resends = 0;             // copies written because no good answer came in time
    uint32_t echo_bytes = 0;          // dropped input that answered owed copies
    uint32_t unexplained_bytes = 0;   // input that no request accounts for
    uint32_t foreign_frames = 0;      // frames that did not fit their request
    uint32_t syncs = 0;               // sync reads written, copies included
    uint32_t early_bytes = 0;         // bytes that came before their request could have been answered
    uint32_t late_answers = 0;        // acknowledges far later than the line's usual ones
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
// At the end of a job: look, until the last request's answer would have come
// twice over, whether anything more comes; when it does, or copies are owed,
// or input came that no exchange took, bring the line in step now (with a
// sync read), so that what comes later cannot be taken for this job's
// answers. Marks in doubt what that finds. 0 in step, 1 the line could not be
// brought in step.
int BTL_BringInStep();

// What the line showed of itself (its pace, its time a byte, the target's
// usual moment) belongs to one port at one rate: forgotten when a worker
// starts, which it does after every change of the port's settings.
void BTL_ForgetLineTimes();

// The waits for owed answers give up at once when this says so (the job's
// cancel, the worker's stop). Null: only the serial module's own stop.
void BTL_SetWaitCheck(bool (*give_up)());

// The longest the line is watched for owed answers before a sync read: it is
// done once the line has been quiet for the acknowledge's second, and it
// never lasts longer than this (a chattering line never falls quiet).
constexpr uint32_t BTL_ECHO_QUIET = BTL_ACK_TIMEOUT;
constexpr uint32_t BTL_ECHO_WAIT_LIMIT = 3 * BTL_ACK_TIMEOUT;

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
// Without a second range, its fields are 0.
constexpr int BTL_NAME_FIELD = 100;
struct BtlIdentity {
    uint8_t reply_code;        // frame byte 6
    uint8_t password_result;   // 0 accepted
    uint32_t version;          // times 100
    uint8_t cpu_name_length;   // as sent
    uint8_t app_name_length;
    char cpu_name[BTL_NAME_FIELD];
    char app_name[BTL_NAME_FIELD];
    uint32_t range_start[2];
    uint32_t range_length[2];
    bool has_range2;
};
// 0 parsed; 1 refused password (only reply_code and password_result set);
// -1 the frame is too short for the fields it announces (nothing past the
// password result is trusted).
int BTL_ParseIdentity(const uint8_t* frame, int length, BtlIdentity* out);
