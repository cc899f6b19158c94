// The link worker thread: polls the bootloader while idle, runs the jobs the
// GUI thread hands over, and keeps TargetInfo current.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "link/btl.h"
#include "link/com.h"
#include "link/link_platform.h"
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

LinkRanges Ranges()
{
    LinkState& s = LINK_State();
    std::lock_guard<std::mutex> hold(s.info_lock);
    LinkRanges r;
    for (int i = 0; i < 2; ++i) {
        r.start[i] = s.info.range_start[i];
        r.length[i] = s.info.range_length[i];
    }
    return r;
}

bool StopAsked() { return LINK_State().stop.load(std::memory_order_acquire) != 0 || g_interrupt.load() != 0; }

// The waits for late answers also end at a job's cancel.
bool WaitGivenUp() { return g_job_cancellable.load() && LINK_State().cancel.load() != 0; }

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
    o.aborted = StopAsked;
    o.last_exchange = t->last_exchange;
    o.take_doubt = t->take_doubt;
    o.bring_in_step = t->bring_in_step;
    o.trail = trail;
    return o;
}

// A short job (clear, check blank, CRC, make valid, start application)
// whose own exchanges the line put in doubt is asked once more with the line
// in step; its second answer counts. Clear is proven by a check blank.
void ProveShortJob(uint8_t code, uint32_t first_exchange, LinkJobState& job, uint8_t* reply)
{
    const LinkTransport* t = Transport();
    if (job.result != LINK_RESULT_OK || !t->bring_in_step || !t->take_doubt) return;
    if (t->bring_in_step() != 0) {
        job.result = LINK_RESULT_ERROR;
        return;
    }
    uint32_t first = 0, last = 0;
    if (!t->take_doubt(&first, &last) || last < first_exchange) return;
    job.line.doubtful++;
    const uint32_t again = t->last_exchange ? t->last_exchange() + 1 : 0;
    switch (code) {
    case LINK_JOB_CLEAR:
    case LINK_JOB_CHECK_BLANK: {
        uint32_t address = 0, value = 0;
        job.result = static_cast<uint8_t>(t->blank_command(BTL_CMD_CHECK_BLANK, &address, &value, reply));
        if (job.result == LINK_RESULT_FAILED) {
            job.address = address;
            job.value = static_cast<int32_t>(value);
            job.said = LINK_SAID_HOLDS;
        }
        break;
    }
    case LINK_JOB_GET_CRC: {
        uint16_t crc = 0;
        if (t->get_crc(Ranges(), &crc, reply) == 0) {
            std::lock_guard<std::mutex> hold(LINK_State().info_lock);
            LINK_State().info.target_crc = crc;
        } else {
            job.result = LINK_RESULT_ERROR;
        }
        break;
    }
    case LINK_JOB_MAKE_VALID:
        job.result = static_cast<uint8_t>(t->simple_command(BTL_CMD_MAKE_VALID));
        break;
    default:
        // A started application answers no second request: unproven.
        job.result = LINK_RESULT_ERROR;
        break;
    }
    if (job.result == LINK_RESULT_OK &&
        (t->bring_in_step() != 0 || (t->take_doubt(&first, &last) && last >= again)))
        job.result = LINK_RESULT_ERROR;
    if (job.result != LINK_RESULT_OK && code == LINK_JOB_GET_CRC) SetCrcUnknown();
}

void RunJob(uint8_t code)
{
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
    std::vector<LinkTrailEntry> trail;
    g_job_cancellable.store(code == LINK_JOB_PROGRAM || code == LINK_JOB_VERIFY_LOADED ||
                            code == LINK_JOB_VERIFY_ALL || code == LINK_JOB_READ_BACK);
    bool needs_image = code == LINK_JOB_PROGRAM || code == LINK_JOB_VERIFY_LOADED ||
                       code == LINK_JOB_VERIFY_ALL || code == LINK_JOB_READ_BACK;
    if (needs_image && (!g_image_ops || (code != LINK_JOB_READ_BACK && !s.job_image))) code = kNoImage;
    switch (code) {
    case kNoImage:
        job.result = LINK_RESULT_ERROR;   // reported as a failed exchange
        break;
    case LINK_JOB_CLEAR:
    case LINK_JOB_CHECK_BLANK: {
        if (code == LINK_JOB_CLEAR) SetCrcUnknown();
        PROGRESS_SetRange(0, 2);
        PROGRESS_SetPos(1);
        uint32_t address = 0, value = 0;
        job.result = static_cast<uint8_t>(t->blank_command(code, &address, &value, reply));
        if (job.result == LINK_RESULT_FAILED) {
            job.address = address;
            job.value = static_cast<int32_t>(value);
        }
        break;
    }
    case LINK_JOB_MAKE_VALID:
        job.result = static_cast<uint8_t>(t->simple_command(BTL_CMD_MAKE_VALID));
        break;
    case LINK_JOB_START_APP:
        job.result = static_cast<uint8_t>(t->simple_command(BTL_CMD_START_APP));
        break;
    case LINK_JOB_GET_CRC: {
        PROGRESS_SetRange(0, 2);
        PROGRESS_SetPos(1);
        SetCrcUnknown();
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
        SetCrcUnknown();
        LINK_JobProgram(job, g_block, Ranges(), JobOps(s.job_image, &trail), reply);
        if (job.refused_fit != LINK_FIT_OK)
            ViewLog_Print(
                (LINK_FitText(static_cast<LinkFit>(job.refused_fit), job.address, Ranges()) + "\r\n")
                    .c_str());
        LINK_JobProve(code, first_exchange, job, JobOps(s.job_image, &trail), reply);
        break;
    case LINK_JOB_VERIFY_LOADED:
        LINK_JobVerifyLoaded(job, JobOps(s.job_image, &trail), reply);
        LINK_JobProve(code, first_exchange, job, JobOps(s.job_image, &trail), reply);
        break;
    case LINK_JOB_VERIFY_ALL: {
        LinkRanges r = Ranges();
        job.address = r.start[0];
        job.count = static_cast<int32_t>(r.length[0]);
        LINK_JobVerifyAll(job, JobOps(s.job_image, &trail), reply);
        LINK_JobProve(code, first_exchange, job, JobOps(s.job_image, &trail), reply);
        break;
    }
    case LINK_JOB_READ_BACK:
        s.job_image = g_image_ops ? g_image_ops->create() : nullptr;
        if (!s.job_image) {
            job.result = LINK_RESULT_ERROR;
            break;
        }
        LINK_JobReadBack(job, JobOps(s.job_image, &trail), reply);
        LINK_JobProve(code, first_exchange, job, JobOps(s.job_image, &trail), reply);
        break;
    default:
        return;   // unused codes: nothing happens (and the code stays as it is)
    }
    if (code != LINK_JOB_PROGRAM && code != LINK_JOB_VERIFY_LOADED && code != LINK_JOB_VERIFY_ALL &&
        code != LINK_JOB_READ_BACK && code != kNoImage)
        ProveShortJob(code, first_exchange, job, reply);
    g_job_cancellable.store(false);
    if (t->line_record) job.line.line = BTL_RecordDiff(t->line_record(), before);
    if (job.line.proven_bytes > 0 || job.line.doubtful > 0) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "Line out of step: %u exchange%s in doubt, %u byte%s read back to prove them\r\n",
                      job.line.doubtful, job.line.doubtful == 1 ? "" : "s", job.line.proven_bytes,
                      job.line.proven_bytes == 1 ? "" : "s");
        ViewLog_Print(line);
    }
    if (auto hook = g_job_end_hook.load()) {
        LinkJobEnd end;
        end.code = code;
        end.result = job.result;
        end.address = job.address;
        end.value = job.value;
        end.said = job.said;
        end.line = job.line;
        end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        hook(end);
    }
    s.job_result = job.result;
    // The flag is set before the hand-over as well, so a caller that ends the
    // program right after the job already sees it.
    if (job.result == LINK_RESULT_FAILED) APP_SetRunFailed();
    s.job_code.store(0, std::memory_order_release);
    LINK_PlatformJobEnded();
}

// An identity that differs from the target's record while it is connected
// is taken only when the next poll gives it again: a frame that a late
// answer left on the line (a memory frame of a read, say) must not change
// the ranges that the jobs and the checksum use. Worker thread.
struct {
    bool held = false;
    BtlIdentity identity{};
} g_candidate;

bool SameIdentity(const BtlIdentity& a, const BtlIdentity& b)
{
    return a.version == b.version && a.cpu_name_length == b.cpu_name_length &&
           a.app_name_length == b.app_name_length && std::strcmp(a.cpu_name, b.cpu_name) == 0 &&
           std::strcmp(a.app_name, b.app_name) == 0 && a.range_start[0] == b.range_start[0] &&
           a.range_length[0] == b.range_length[0] && a.has_range2 == b.has_range2 &&
           (!a.has_range2 ||
            (a.range_start[1] == b.range_start[1] && a.range_length[1] == b.range_length[1]));
}

bool ConfirmedIdentity(const BtlIdentity& id)
{
    LinkState& s = LINK_State();
    if (!s.connected.load()) {
        g_candidate.held = false;
        return true;
    }
    BtlIdentity current{};
    {
        std::lock_guard<std::mutex> hold(s.info_lock);
        const TargetInfo& i = s.info;
        current.version = i.version;
        current.cpu_name_length = i.cpu_name_length;
        current.app_name_length = i.app_name_length;
        std::memcpy(current.cpu_name, i.cpu_name, sizeof current.cpu_name);
        std::memcpy(current.app_name, i.app_name, sizeof current.app_name);
        current.range_start[0] = i.range_start[0];
        current.range_length[0] = i.range_length[0];
        current.has_range2 = id.has_range2;   // a frame without range 2 keeps the one in force
        current.range_start[1] = i.range_start[1];
        current.range_length[1] = i.range_length[1];
    }
    if (SameIdentity(id, current)) {
        g_candidate.held = false;
        return true;
    }
    if (g_candidate.held && SameIdentity(id, g_candidate.identity)) {
        g_candidate.held = false;
        return true;
    }
    g_candidate.held = true;
    g_candidate.identity = id;
    return false;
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
        // Whoever clears the flag logs the loss: this poll or a LINK_Stop
        // that cut it short, never both.
        if (s.connected.exchange(0)) {
            ViewLog_Print(TXT_CONNNECTION_TO_TARGET_LOST_LINE);
            std::lock_guard<std::mutex> hold(s.info_lock);
            s.info.connected = 0;
            s.info.target_crc = LINK_CRC_UNKNOWN;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s.info_lock);
        s.info.reply_code = id.reply_code;
        s.info.password_result = id.password_result;
    }
    if (id.password_result == 0 && !ConfirmedIdentity(id)) return;
    if (id.password_result != 0) {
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
    {
        std::lock_guard<std::mutex> hold(s.info_lock);
        TargetInfo& i = s.info;
        i.password_refused = 0;
        s.refused.store(0);
        i.version = id.version;
        i.cpu_name_length = id.cpu_name_length;
        i.app_name_length = id.app_name_length;
        // The parser cuts long names and terminates them; the rest of each
        // field is zero so a shorter name leaves nothing of a longer one.
        std::memset(i.cpu_name, 0, sizeof i.cpu_name);
        std::memset(i.app_name, 0, sizeof i.app_name);
        std::memcpy(i.cpu_name, id.cpu_name, strnlen(id.cpu_name, sizeof id.cpu_name - 1));
        std::memcpy(i.app_name, id.app_name, strnlen(id.app_name, sizeof id.app_name - 1));
        i.range_start[0] = id.range_start[0];
        i.range_length[0] = id.range_length[0];
        if (id.has_range2) {
            i.range_start[1] = id.range_start[1];
            i.range_length[1] = id.range_length[1];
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
    COM_SetAbortCheck(StopAsked);
    BTL_SetWaitCheck(WaitGivenUp);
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
        } else
            RunJob(code);
        if (s.job_result == LINK_RESULT_FAILED) APP_SetRunFailed();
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
