// The link worker thread: polls the bootloader while idle, runs the jobs the
// GUI thread hands over, and keeps TargetInfo current.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "link/btl.h"
#include "link/com.h"
#include "link/job_wait.h"
#include "link/link_state.h"
#include "link/progress.h"
#include "link/view_log.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/texts.h"

namespace {

const LinkTransport* g_transport = nullptr;   // set before a worker starts
const LinkImageOps* g_image_ops = LINK_MemImageOps();
void (*g_connect_hook)() = nullptr;
std::atomic<void (*)(const LinkJobEnd&)> g_job_end_hook{nullptr};
// Set by LINK_Interrupt, cleared by LINK_Start: every wait on the line ends.
std::atomic<int> g_interrupt{0};
// Whether the running job has a Cancel button (its waits for late answers
// end at a cancel; the exchanges themselves always run to their end).
std::atomic<bool> g_job_cancellable{false};

// How long LINK_Stop waits for the worker. Every wait of the worker ends at
// once when the stop flag is set, so a worker that takes longer is stuck in
// the system; it is abandoned then.
constexpr auto kStopLimit = std::chrono::seconds(10);

// Worker bookkeeping, GUI thread only except `running`, which the worker
// clears when it ends.
struct Worker {
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<uint32_t> generation{0};   // a forced stop abandons a worker by bumping it
    LinkWorkerHandle handle = 0;
    LinkWorkerHandle next_handle = 1;
} g_worker;

LinkBlock g_block;   // worker thread: the block assembler of the program job

// Not a job code: a job that needs an image and has none.
constexpr uint8_t kNoImage = 0xFF;

// A failed poll quicker than this cannot have waited for a reply.
constexpr auto kDeadPortPoll = std::chrono::milliseconds(2);
constexpr auto kDeadPortPause = std::chrono::milliseconds(20);

const LinkTransport* Transport() { return g_transport ? g_transport : LINK_DefaultTransport(); }

void SetCrcUnknown()
{
    LinkState& s = LINK_State();
    std::lock_guard<std::mutex> hold(s.info_lock);
    s.info.target_crc = LINK_CRC_UNKNOWN;
}

// The ranges of the target's last identity: the worker's own record, kept
// after a loss, so a job goes on with the ranges it began with.
LinkRanges Ranges()
{
    LinkState& s = LINK_State();
    std::lock_guard<std::mutex> hold(s.info_lock);
    return LINK_RangesOf(s.info);
}

bool StopAsked() { return LINK_State().stop.load(std::memory_order_acquire) != 0 || g_interrupt.load() != 0; }

// The waits for late answers also end at a job's cancel.
bool WaitGivenUp() { return g_job_cancellable.load() && LINK_State().cancel.load() != 0; }

// -- the job's deadline ---------------------------------------------------------
//
// Every exchange ends by its own bound, and a job makes a bounded number of
// them; still, no line may stretch a job past a limit that follows from its
// data: a minute, the target's configured times, and four times the line
// time of twice its bytes. Past it every wait ends at once and the job
// fails.
std::atomic<int64_t> g_deadline{0};   // steady clock ticks; 0: none

int64_t Ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

bool DeadlinePassed()
{
    const int64_t d = g_deadline.load();
    return d != 0 && Ticks() > d;
}

bool StopOrDeadline() { return StopAsked() || DeadlinePassed(); }

LinkJobOps JobOps(void* image, std::vector<LinkTrailEntry>* trail)
{
    LinkJobOps o;
    o.image = image;
    if (g_image_ops) {
        o.get_byte = g_image_ops->get_byte;
        o.extent = g_image_ops->extent;
        o.first_data = g_image_ops->first_data;
        o.add_bytes = g_image_ops->add_bytes;
    }
    const LinkTransport* t = Transport();
    o.send_block = t->send_block;
    o.read_mem = t->read_mem;
    o.set_range = [](int32_t lo, int32_t hi) { PROGRESS_SetRange(lo, hi); };
    o.set_pos = [](int32_t p) { PROGRESS_SetPos(p); };
    o.cancel = &LINK_State().cancel;
    o.aborted = StopOrDeadline;
    o.last_exchange = t->last_exchange;
    o.take_doubt = t->take_doubt;
    o.bring_in_step = t->bring_in_step;
    o.trail = trail;
    return o;
}

// How a job whose exchanges the line put in doubt is proven.
enum class Proof : uint8_t {
    read_again,    // what its exchanges confirmed is read again and compared
    ask_again,     // the question is asked once more with the line in step; that answer counts
    blank_check,   // a check blank shows the erase happened
    none,          // it cannot be asked twice (a started application answers nothing more)
};

// What each job is: the one place the job end and the worker read.
struct JobKind {
    uint8_t code;
    bool cancellable;   // has a Cancel button: its waits for late answers end at a cancel
    bool image;         // works on the job image (read back makes its own)
    bool unknown_crc;   // the target's CRC is unknown from its start on
    Proof proof;
};

constexpr JobKind kJobs[] = {
    {LINK_JOB_CLEAR, false, false, true, Proof::blank_check},
    {LINK_JOB_PROGRAM, true, true, true, Proof::read_again},
    {LINK_JOB_MAKE_VALID, false, false, false, Proof::ask_again},
    {LINK_JOB_CHECK_BLANK, false, false, false, Proof::ask_again},
    {LINK_JOB_GET_CRC, false, false, true, Proof::ask_again},
    {LINK_JOB_START_APP, false, false, false, Proof::none},
    {LINK_JOB_READ_BACK, true, true, false, Proof::read_again},
    {LINK_JOB_VERIFY_LOADED, true, true, false, Proof::read_again},
    {LINK_JOB_VERIFY_ALL, true, true, false, Proof::read_again},
};

const JobKind* KindOf(uint8_t code)
{
    for (const JobKind& k : kJobs)
        if (k.code == code) return &k;
    return nullptr;
}

uint32_t JobBytes(uint8_t code, void* image)
{
    LinkState& s = LINK_State();
    if (code == LINK_JOB_READ_BACK) return static_cast<uint32_t>(std::max<int32_t>(0, s.job.count));
    if (code == LINK_JOB_VERIFY_ALL) return Ranges().length[0];
    uint32_t lowest = 0, highest = 0, count = 0;
    if (image && g_image_ops && g_image_ops->extent(image, &lowest, &highest, &count) == 0) return count;
    return 0;
}

std::chrono::milliseconds JobLimit(uint8_t code, void* image)
{
    const uint64_t bytes = 2ull * JobBytes(code, image) + 1024;
    const uint64_t line_ms =
        static_cast<uint64_t>(COM_LineTime(static_cast<uint32_t>(std::min<uint64_t>(bytes, 0x0FFFFFFF))));
    const uint64_t configured = static_cast<uint64_t>(APP_GetTimeout(APP_TIMEOUT)) +
                                static_cast<uint64_t>(APP_GetTimeout(APP_TIMEOUT_CHECK_BLANK)) +
                                3ull * static_cast<uint64_t>(APP_GetTimeout(APP_TIMEOUT_GET_CRC));
    return std::chrono::milliseconds(60000 + configured + 4 * line_ms);
}

// -- the end of a job -------------------------------------------------------------

// The one end step of every job whose body succeeded: the line is brought in
// step, and what the line put in doubt is proven as the job's kind says, or
// the job fails.
void ProveJob(const JobKind& kind, uint32_t first_exchange, LinkJobState& job, void* image,
              std::vector<LinkTrailEntry>* trail, uint8_t* reply)
{
    if (kind.proof == Proof::read_again) {
        LINK_JobProve(kind.code, first_exchange, job, JobOps(image, trail), reply);
        return;
    }
    const LinkTransport* t = Transport();
    if (job.result != LINK_RESULT_OK || !t->bring_in_step || !t->take_doubt) return;
    if (t->bring_in_step() != 0) {
        job.result = LINK_RESULT_ERROR;
        return;
    }
    uint32_t first = 0, last = 0;
    if (!t->take_doubt(&first, &last) || last < first_exchange) return;
    job.line.doubtful++;
    if (kind.proof == Proof::none) {
        // A started application answers no second request: unproven.
        job.result = LINK_RESULT_ERROR;
        return;
    }
    // The question is asked again until an answer comes that the line does
    // not put in doubt (a noisy line may spoil one or two), three times at most.
    constexpr int kAsks = 3;
    for (int ask = 0; ask < kAsks; ++ask) {
        const uint32_t again = t->last_exchange ? t->last_exchange() + 1 : 0;
        job.result = LINK_RESULT_OK;
        job.said = LINK_SAID_NOTHING;
        if (kind.proof == Proof::blank_check || kind.code == LINK_JOB_CHECK_BLANK) {
            uint32_t address = 0, value = 0;
            job.result = static_cast<uint8_t>(t->blank_command(BTL_CMD_CHECK_BLANK, &address, &value, reply));
            if (job.result == LINK_RESULT_FAILED) {
                job.address = address;
                job.value = static_cast<int32_t>(value);
                job.said = LINK_SAID_HOLDS;
            }
        } else if (kind.code == LINK_JOB_GET_CRC) {
            uint16_t crc = 0;
            if (t->get_crc(Ranges(), &crc, reply) == 0) {
                std::lock_guard<std::mutex> hold(LINK_State().info_lock);
                LINK_State().info.target_crc = crc;
            } else {
                job.result = LINK_RESULT_ERROR;
            }
        } else {
            job.result = static_cast<uint8_t>(t->simple_command(kind.code));
        }
        if (t->bring_in_step() != 0) {
            job.result = LINK_RESULT_ERROR;
            return;
        }
        const bool doubt = t->take_doubt(&first, &last) && last >= again;
        if (!doubt) return;
        if (job.result == LINK_RESULT_OK) job.result = LINK_RESULT_ERROR;
        if (StopOrDeadline()) return;
    }
}

// The body of a job, up to its proof.
void RunBody(const JobKind& kind, LinkJobState& job, std::vector<LinkTrailEntry>* trail, uint8_t* reply)
{
    LinkState& s = LINK_State();
    const LinkTransport* t = Transport();
    switch (kind.code) {
    case LINK_JOB_CLEAR:
    case LINK_JOB_CHECK_BLANK: {
        PROGRESS_SetRange(0, 2);
        PROGRESS_SetPos(1);
        uint32_t address = 0, value = 0;
        job.result = static_cast<uint8_t>(t->blank_command(kind.code, &address, &value, reply));
        if (job.result == LINK_RESULT_ERROR && kind.code == LINK_JOB_CLEAR && !StopOrDeadline() &&
            t->bring_in_step && t->bring_in_step() == 0) {
            // The clear's answer was lost or torn, not necessarily the clear:
            // a check blank tells whether the target is what a clear makes it.
            ViewLog_Print("Clear target: no valid answer; the target is asked whether it is blank\r\n");
            job.result = static_cast<uint8_t>(t->blank_command(BTL_CMD_CHECK_BLANK, &address, &value, reply));
            if (job.result == LINK_RESULT_FAILED) job.said = LINK_SAID_HOLDS;
        }
        if (job.result == LINK_RESULT_FAILED) {
            job.address = address;
            job.value = static_cast<int32_t>(value);
        }
        break;
    }
    case LINK_JOB_MAKE_VALID:
    case LINK_JOB_START_APP:
        job.result = static_cast<uint8_t>(t->simple_command(kind.code));
        break;
    case LINK_JOB_GET_CRC: {
        PROGRESS_SetRange(0, 2);
        PROGRESS_SetPos(1);
        uint16_t crc = 0;
        if (t->get_crc(Ranges(), &crc, reply) == 0) {
            std::lock_guard<std::mutex> hold(s.info_lock);
            s.info.target_crc = crc;
        } else {
            job.result = LINK_RESULT_ERROR;
        }
        break;
    }
    case LINK_JOB_PROGRAM:
        LINK_JobProgram(job, g_block, Ranges(), JobOps(s.job_image, trail), reply);
        if (job.refused_fit != LINK_FIT_OK)
            ViewLog_Print(
                (LINK_FitText(static_cast<LinkFit>(job.refused_fit), job.address, Ranges()) + "\r\n")
                    .c_str());
        break;
    case LINK_JOB_VERIFY_LOADED:
        LINK_JobVerifyLoaded(job, JobOps(s.job_image, trail), reply);
        break;
    case LINK_JOB_VERIFY_ALL: {
        const LinkRanges r = Ranges();
        job.address = r.start[0];
        job.count = static_cast<int32_t>(r.length[0]);
        LINK_JobVerifyAll(job, JobOps(s.job_image, trail), reply);
        break;
    }
    case LINK_JOB_READ_BACK:
        s.job_image = g_image_ops ? g_image_ops->create() : nullptr;
        if (!s.job_image) {
            job.result = LINK_RESULT_ERROR;
            break;
        }
        LINK_JobReadBack(job, JobOps(s.job_image, trail), reply);
        break;
    default:
        break;
    }
}

void RunJob(uint8_t code)
{
    const JobKind* kind = KindOf(code);
    if (!kind) return;   // unused codes: nothing happens (and the code stays as it is)
    LinkState& s = LINK_State();
    const LinkTransport* t = Transport();
    uint8_t reply[BTL_REPLY_BUFFER] = {};
    s.job_result = LINK_RESULT_OK;
    LinkJobState& job = s.job;
    job.result = LINK_RESULT_OK;
    job.refused_fit = LINK_FIT_OK;
    job.said = LINK_SAID_NOTHING;
    job.line = LinkLineRecord{};
    const BtlLineRecord before = t->line_record ? t->line_record() : BtlLineRecord{};
    const uint32_t first_exchange = t->last_exchange ? t->last_exchange() + 1 : 0;
    const auto started = std::chrono::steady_clock::now();
    const auto limit = JobLimit(code, kind->image ? s.job_image : nullptr);
    g_deadline.store((started + limit).time_since_epoch().count());
    std::vector<LinkTrailEntry> trail;
    g_job_cancellable.store(kind->cancellable);
    if (kind->unknown_crc) SetCrcUnknown();
    const bool no_image = kind->image && (!g_image_ops || (code != LINK_JOB_READ_BACK && !s.job_image));
    if (no_image) {
        job.result = LINK_RESULT_ERROR;   // reported as a failed exchange
    } else {
        RunBody(*kind, job, &trail, reply);
        ProveJob(*kind, first_exchange, job, s.job_image, &trail, reply);
    }
    const bool overran = DeadlinePassed();
    g_deadline.store(0);
    g_job_cancellable.store(false);
    if (overran && !StopAsked() && job.result != LINK_RESULT_OK) {
        // Ended by its limit, not by the user: a failure of the line.
        job.result = LINK_RESULT_ERROR;
        char line[120];
        std::snprintf(
            line, sizeof line, "The job took longer than its limit of %lld s\r\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        ViewLog_Print(line);
    }
    if (job.result != LINK_RESULT_OK && code == LINK_JOB_GET_CRC) SetCrcUnknown();
    if (t->line_record) job.line.counts = BTL_RecordDiff(t->line_record(), before);
    if (job.line.proven_bytes > 0 || job.line.doubtful > 0) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "Line out of step: %u exchange%s in doubt, %u byte%s read back to prove them\r\n",
                      job.line.doubtful, job.line.doubtful == 1 ? "" : "s", job.line.proven_bytes,
                      job.line.proven_bytes == 1 ? "" : "s");
        ViewLog_Print(line);
    }
    if (job.line.rewritten_blocks > 0) {
        char line[120];
        std::snprintf(line, sizeof line, "%u block%s found erased and written again\r\n",
                      job.line.rewritten_blocks, job.line.rewritten_blocks == 1 ? "" : "s");
        ViewLog_Print(line);
    }
    if (auto hook = g_job_end_hook.load()) {
        LinkJobEnd end;
        end.code = no_image ? kNoImage : code;
        end.result = job.result;
        end.address = job.address;
        end.value = job.value;
        end.said = job.said;
        end.line = job.line;
        end.timed_out = overran;
        end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        hook(end);
    }
    s.job_result = job.result;
    // The flag is set before the hand-over as well, so a caller that ends the
    // program right after the job already sees it.
    if (job.result == LINK_RESULT_FAILED) APP_SetRunFailed();
    s.job_code.store(0, std::memory_order_release);
    LINK_JobEnded();
}

// Whether the identity `a` that a poll just read is the one recorded, `b`; a
// frame without range 2 leaves that range as it was.
bool SameIdentity(const BtlIdentity& a, const BtlIdentity& b)
{
    return a.version == b.version && a.cpu_name_length == b.cpu_name_length &&
           a.app_name_length == b.app_name_length &&
           std::strncmp(a.cpu_name, b.cpu_name, sizeof a.cpu_name) == 0 &&
           std::strncmp(a.app_name, b.app_name, sizeof a.app_name) == 0 &&
           a.range_start[0] == b.range_start[0] && a.range_length[0] == b.range_length[0] &&
           (!a.has_range2 ||
            (a.range_start[1] == b.range_start[1] && a.range_length[1] == b.range_length[1]));
}

// Every "Connected with target" so far: a job sequence that began with one
// count and ends with another had its target lost (or replaced) meanwhile.
std::atomic<uint32_t> g_connections{0};

// Connects in a row that the target refused; from kRefusalsEnough on, a
// poll comes only every kRefusedPollPause: a bootloader that locks out after
// some refusals must not be driven there, and the answer will not change.
std::atomic<int> g_refusals{0};
constexpr int kRefusalsEnough = 3;
constexpr auto kRefusedPollPause = std::chrono::seconds(10);

// The target is no longer the one connected: its loss is logged once, by
// whoever clears the flag (this poll, or a LINK_Stop that cut it short).
void LoseTarget()
{
    LinkState& s = LINK_State();
    if (s.connected.exchange(0)) {
        ViewLog_Print(TXT_CONNNECTION_TO_TARGET_LOST_LINE);
        std::lock_guard<std::mutex> hold(s.info_lock);
        s.info.connected = 0;
        s.info.target_crc = LINK_CRC_UNKNOWN;
    }
}

}   // namespace

LinkState& LINK_State()
{
    static LinkState s;
    return s;
}

void LINK_SetTransport(const LinkTransport* transport) { g_transport = transport; }
void LINK_SetImageOps(const LinkImageOps* ops) { g_image_ops = ops ? ops : LINK_MemImageOps(); }
void LINK_SetConnectHook(void (*hook)()) { g_connect_hook = hook; }
void LINK_SetJobEndHook(void (*hook)(const LinkJobEnd&)) { g_job_end_hook.store(hook); }
void LINK_Interrupt() { g_interrupt.store(1); }

void LINK_Poll()
{
    LinkState& s = LINK_State();
    const LinkTransport* t = Transport();
    char password[APP_PASSWORD_SIZE] = {};
    APP_GetPassword(password);
    uint8_t length = static_cast<uint8_t>(strnlen(password, BTL_MAX_PASSWORD));
    uint32_t baud = t->baud();
    if (baud == 0) baud = 1200;
    uint8_t reply[BTL_REPLY_BUFFER] = {};
    uint8_t L = 0;
    int failed = t->connect(password, length, baud, reply, &L);
    BtlIdentity id{};
    int parsed = failed ? -1 : BTL_ParseIdentity(reply, L, &id);
    // A frame too short for the fields it announces counts as no answer.
    if (failed || parsed < 0) {
        // A job asked for meanwhile was asked of the target connected until
        // now: it tells whether the target is gone (a target slow to wake
        // misses a poll now and then while it answers late).
        if (s.job_code.load(std::memory_order_acquire) != LINK_JOB_POLL) return;
        LoseTarget();
        return;
    }
    if (id.password_result != 0) {
        {
            std::lock_guard<std::mutex> hold(s.info_lock);
            s.info.reply_code = id.reply_code;
            s.info.password_result = id.password_result;
        }
        g_refusals.fetch_add(1);
        if (!s.refused.load()) {
            {
                std::lock_guard<std::mutex> hold(s.info_lock);
                s.info.password_refused = 1;
                s.refused.store(1);
            }
            ViewLog_Print(TXT_PASSWORD_COMPARISON_FAILED_LINE);
        }
        return;
    }
    g_refusals.store(0);
    if (s.connected.load()) {
        bool same;
        {
            std::lock_guard<std::mutex> hold(s.info_lock);
            same = SameIdentity(id, s.info);
        }
        if (!same) {
            // Another target, or a frame that only looks like its identity:
            // either way the jobs must not go on with what they believe of
            // the ranges. It is connected anew by the next poll.
            ViewLog_Print("The target's identity changed\r\n");
            LoseTarget();
            return;
        }
    }
    {
        std::lock_guard<std::mutex> hold(s.info_lock);
        TargetInfo& i = s.info;
        i.password_refused = 0;
        s.refused.store(0);
        // The whole identity, names zero to the end of their fields, so a
        // shorter name leaves nothing of a longer one; a frame without range
        // 2 leaves that range as it was.
        const BtlIdentity was = i;
        static_cast<BtlIdentity&>(i) = id;
        if (!id.has_range2) {
            i.has_range2 = was.has_range2;
            i.range_start[1] = was.range_start[1];
            i.range_length[1] = was.range_length[1];
        }
        // A sync read reads the start of range 1, which every target reads.
        if (t->set_sync_read) t->set_sync_read(i.range_start[0], i.range_length[0]);
    }
    if (!s.connected.load()) {
        ViewLog_Print(TXT_CONNECTED_WITH_TARGET_LINE);
        {
            std::lock_guard<std::mutex> hold(s.info_lock);
            s.info.connected = 1;
            s.connected.store(1);
            g_connections.fetch_add(1);
        }
        if (g_connect_hook) g_connect_hook();
    }
}

namespace {

void PaceRefusedPoll(std::chrono::steady_clock::time_point began)
{
    const uint32_t baud = Transport()->baud ? Transport()->baud() : 0;
    const auto silent =
        std::chrono::milliseconds(BTL_TRANSACT_SENDS * BTL_TRANSACT_RECEIVES * BTL_ConnectTimeout(baud));
    while (std::chrono::steady_clock::now() - began < silent && !StopAsked())
        std::this_thread::sleep_for(kDeadPortPause);
}

void WorkerBody(uint32_t generation)
{
    LinkState& s = LINK_State();
    COM_SetAbortCheck(StopOrDeadline);
    BTL_SetWaitCheck(WaitGivenUp);
    BTL_ForgetLineTimes();
    SetCrcUnknown();
    while (!s.stop.load(std::memory_order_acquire) && g_worker.generation.load() == generation) {
        uint8_t code = s.job_code.load(std::memory_order_acquire);
        if (code == LINK_JOB_POLL && g_interrupt.load()) {
            // Told to end at once: nothing on the line counts any more, and a
            // poll would only report a loss that is none.
            std::this_thread::sleep_for(kDeadPortPause);
        } else if (code == LINK_JOB_POLL) {
            auto began = std::chrono::steady_clock::now();
            LINK_Poll();
            // Polls run back to back, each as long as its exchange; a port that
            // is gone fails at once, and without a pause the worker would spin
            // a whole core until the user notices.
            if (!s.connected.load() && std::chrono::steady_clock::now() - began < kDeadPortPoll)
                std::this_thread::sleep_for(kDeadPortPause);
            // A target that refuses the password answers at once: polled back
            // to back it would get hundreds of connects a second, and a
            // bootloader that locks out after a number of refusals would trip.
            // Such polls come as often as polls of a silent line do.
            if (s.refused.load() && !s.connected.load()) PaceRefusedPoll(began);
            if (g_refusals.load() >= kRefusalsEnough) {
                const auto until = std::chrono::steady_clock::now() + kRefusedPollPause;
                while (std::chrono::steady_clock::now() < until && !StopAsked() &&
                       s.job_code.load(std::memory_order_acquire) == LINK_JOB_POLL)
                    std::this_thread::sleep_for(kDeadPortPause);
            }
        } else
            RunJob(code);
        // A job that failed made its entry in the run's ledger itself.
        s.cancel.store(0);
    }
    if (g_worker.generation.load() == generation) {
        COM_SetAbortCheck(nullptr);
        s.stop.store(0);
        g_worker.running.store(false, std::memory_order_release);
    }
}

}   // namespace

void LINK_WorkerMain() { WorkerBody(g_worker.generation.load()); }

LinkWorkerHandle LINK_Start()
{
    if (g_worker.handle != 0 && g_worker.running.load(std::memory_order_acquire)) return g_worker.handle;
    if (g_worker.thread.joinable()) g_worker.thread.join();   // an ended worker: release it
    g_interrupt.store(0);
    g_refusals.store(0);
    g_worker.running.store(true);
    uint32_t generation = g_worker.generation.load();
    g_worker.thread = std::thread(WorkerBody, generation);
    g_worker.handle = g_worker.next_handle++;
    return g_worker.handle;
}

void LINK_Stop()
{
    LinkState& s = LINK_State();
    s.stop.store(1, std::memory_order_release);
    if (g_worker.handle != 0) {
        bool ended = false;
        const auto until = std::chrono::steady_clock::now() + kStopLimit;
        while (std::chrono::steady_clock::now() < until) {
            if (!g_worker.running.load(std::memory_order_acquire)) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (ended) {
            if (g_worker.thread.joinable()) g_worker.thread.join();
        } else {
            // A thread cannot be killed portably: abandon it. It sees the new
            // generation after its pass and ends without touching the state.
            g_worker.generation.fetch_add(1);
            g_worker.thread.detach();
            g_worker.running.store(false);
        }
        g_worker.handle = 0;
    }
    s.stop.store(0);
    // The worker's last poll, cut short by the stop, may have logged the
    // loss already and cleared the flag.
    bool was_connected = s.connected.exchange(0) != 0;
    {
        std::lock_guard<std::mutex> hold(s.info_lock);
        std::memset(&s.info, 0, sizeof s.info);
        s.refused.store(0);
    }
    if (was_connected) {
        ViewLog_Print(TXT_CONNNECTION_TO_TARGET_LOST_LINE);
        std::lock_guard<std::mutex> hold(s.info_lock);
        s.info.target_crc = LINK_CRC_UNKNOWN;
    }
}

int LINK_IsRunning()
{
    return g_worker.handle != 0 && g_worker.running.load(std::memory_order_acquire) ? 1 : 0;
}

int LINK_IsConnected() { return LINK_State().connected.load() ? 1 : 0; }

uint32_t LINK_ConnectionCount() { return g_connections.load(); }

int LINK_PasswordGivenUp() { return g_refusals.load() >= kRefusalsEnough ? 1 : 0; }

int LINK_IsIdle() { return LINK_State().job_code.load(std::memory_order_acquire) == 0 ? 1 : 0; }

int LINK_GetTargetInfo(TargetInfo* out)
{
    LinkState& s = LINK_State();
    std::lock_guard<std::mutex> hold(s.info_lock);
    if (s.info.connected) {
        std::memcpy(out, &s.info, sizeof *out);
        return 1;
    }
    std::memset(out, 0, sizeof *out);
    out->password_refused = s.info.password_refused;
    return out->password_refused;
}
