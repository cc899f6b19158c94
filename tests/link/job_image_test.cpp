// The program and verify jobs over the loader's own memory image: every byte
// the image holds is sent and compared, bytes typed into a gap of the image
// included, and an image that cannot be read ends the job instead of being
// taken for a gap.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "data/mem_image.h"
#include "fake_target.h"
#include "link/link.h"

namespace {

class JobImage : public FakeJobTest {
protected:
    MemImage* image = MEM_Create();

    void TearDown() override { MEM_Free(image); }

    // The fake target's operations over the memory image.
    LinkJobOps Ops()
    {
        LinkJobOps o = link.Ops();
        const LinkImageOps* m = LINK_MemImageOps();
        o.image = image;
        o.get_byte = m->get_byte;
        o.extent = m->extent;
        o.first_data = m->first_data;
        return o;
    }
    // What the target holds after the blocks sent (absent: erased).
    std::map<uint32_t, uint8_t> Sent() const
    {
        std::map<uint32_t, uint8_t> out;
        for (const auto& b : link.sent)
            for (size_t i = 0; i < b.data.size(); ++i)
                if (b.data[i] != 0xFF) out[b.base + static_cast<uint32_t>(i)] = b.data[i];
        return out;
    }
};

TEST_F(JobImage, BytesTypedIntoGapsAreSentAndTheLastBytesStillGoOut)
{
    // Two areas with a gap; two bytes typed into the gap (one of them twice)
    // and one below the image. The walk must still reach the last area byte.
    std::vector<uint8_t> a(300), b(40);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i % 200 + 1);   // never 0xFF
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x80 + i);
    ASSERT_EQ(MEM_AddBytes(image, 0x1000, 300, a.data()), 0);
    ASSERT_EQ(MEM_AddBytes(image, 0x1400, 40, b.data()), 0);
    MEM_WriteU8(image, 0x1200, 0x11);
    MEM_WriteU8(image, 0x1200, 0x12);
    MEM_WriteU8(image, 0x1300, 0x13);
    MEM_WriteU8(image, 0x0F00, 0x0F);
    MEM_WriteU8(image, 0x1000, 0x55);   // over area data: counted once

    LINK_JobProgram(job, block, ranges, Ops(), reply);
    EXPECT_EQ(job.result, LINK_RESULT_OK);
    std::map<uint32_t, uint8_t> want;
    for (uint32_t i = 0; i < 300; ++i) want[0x1000 + i] = a[i];
    for (uint32_t i = 0; i < 40; ++i) want[0x1400 + i] = b[i];
    want[0x1000] = 0x55;
    want[0x1200] = 0x12;
    want[0x1300] = 0x13;
    want[0x0F00] = 0x0F;
    EXPECT_EQ(Sent(), want);
    EXPECT_EQ(link.range, (std::pair<int32_t, int32_t>{0, 343}));

    // Verify compares every one of them, the last area byte included.
    for (const auto& [at, v] : want) link.target[at] = v;
    link.target[0x1400 + 39] ^= 0xFF;
    job = LinkJobState{};
    LINK_JobVerifyLoaded(job, Ops(), reply);
    EXPECT_EQ(job.result, LINK_RESULT_FAILED);
    EXPECT_EQ(job.address, 0x1400u + 39);
}

// Another thread holds an image's lock until told to let go.
class LockHolder {
public:
    void Take(MemImage* image)
    {
        thread_ = std::thread([this, image] {
            MEM_Lock(image);
            std::unique_lock<std::mutex> g(m_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(g, [this] { return release_; });
            MEM_Unlock(image);
        });
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return held_; });
    }
    void Release()
    {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> g(m_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    ~LockHolder() { Release(); }

private:
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false, release_ = false;
};

TEST_F(JobImage, AnImageThatCannotBeReadEndsTheJobWithAnError)
{
    std::vector<uint8_t> a(600, 0x42);
    ASSERT_EQ(MEM_AddBytes(image, 0x1000, 600, a.data()), 0);
    image->lockWaitMs = 20;   // the job's wait, short for the test
    using Job = void (*)(LinkJobState&, LinkBlock&, const LinkRanges&, const LinkJobOps&, uint8_t*);
    const struct {
        const char* name;
        Job run;
    } jobs[] = {
        {"program", [](LinkJobState& j, LinkBlock& b, const LinkRanges& r, const LinkJobOps& o,
                       uint8_t* reply) { LINK_JobProgram(j, b, r, o, reply); }},
        {"verify loaded", [](LinkJobState& j, LinkBlock&, const LinkRanges&, const LinkJobOps& o,
                             uint8_t* reply) { LINK_JobVerifyLoaded(j, o, reply); }},
        {"verify all",
         [](LinkJobState& j, LinkBlock&, const LinkRanges&, const LinkJobOps& o, uint8_t* reply) {
             j.address = 0x1000;
             j.count = 600;
             LINK_JobVerifyAll(j, o, reply);
         }},
    };
    for (const auto& c : jobs) {
        SCOPED_TRACE(c.name);
        link.sent.clear();
        link.reads.clear();
        for (uint32_t i = 0; i < 600; ++i) link.target[0x1000 + i] = 0x42;
        job = LinkJobState{};
        LinkJobOps ops = Ops();
        // After 100 bytes another thread takes the lock and keeps it.
        static int calls;
        static LockHolder* holder;
        LockHolder h;
        calls = 0;
        holder = &h;
        ops.get_byte = [](void* p, uint32_t at) -> int {
            if (++calls == 100) holder->Take(static_cast<MemImage*>(p));
            return LINK_MemImageOps()->get_byte(p, at);
        };
        c.run(job, block, ranges, ops, reply);
        h.Release();
        EXPECT_NE(job.result, LINK_RESULT_OK);
        // Nothing at or past the unreadable byte was taken for a gap.
        for (const auto& s : link.sent) EXPECT_LT(s.base, 0x1000u + 99);
        for (const auto& r : link.reads) EXPECT_LE(r.first + r.second, 0x1000u + 99);
    }
}

}   // namespace
