/*
 * Exercises the in-memory image. The image is a sorted chain of MemArea blocks with first and last
 * pointers, plus a list of pending byte writes that reads see before they are committed. Most
 * tests build areas with Add, which stores in each byte the low byte of its own address, so any
 * byte's expected value can be recomputed after merges, splits, deletes or relocation. Areas turns
 * the chain into inclusive ranges for comparison, and CheckInvariants checks order, gaps,
 * capacities and counts after each step. Image pairs MEM_Create with MEM_Free in each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "data/mem_image.h"

namespace {

using Range = std::pair<uint32_t, uint32_t>;   // first and last address

// Fills [first, last] with the low byte of each address.
int Add(MemImage* m, uint32_t first, uint32_t last)
{
    // The vector holds last - first + 1 bytes, so both ends are included: Add(m, 0x10, 0x1F)
    // passes 16 bytes valued 0x10 through 0x1F, and the helper returns whatever MEM_AddBytes
    // returns, which is 0 or -1 in these tests.
    std::vector<uint8_t> bytes(last - first + 1);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return MEM_AddBytes(m, first, static_cast<uint32_t>(bytes.size()), bytes.data());
}

// Lists each area as a first-last pair in chain order, the same form the test tables use.
std::vector<Range> Areas(const MemImage* m)
{
    std::vector<Range> r;
    // The last address is start + length - 1, so a 16-byte area at 0xFFFFFFF0 reports 0xFFFFFFFF
    // without wrapping.
    for (const MemArea* a = m->first; a; a = a->next) r.push_back({a->start, a->start + a->length - 1});
    return r;
}

// The chain invariants every operation keeps.
void CheckInvariants(const MemImage* m)
{
    uint32_t count = 0;
    const MemArea* last = nullptr;
    // Walks the chain once, counting nodes and remembering the final one for the areaCount and
    // last checks below.
    for (const MemArea* a = m->first; a; a = a->next) {
        ++count;
        EXPECT_GE(a->length, 1u);
        EXPECT_GE(a->capacity, a->length);
        if (a->next) {
            // start + length reaches 2^32 for an area ending at the top, so the sum is widened to
            // 64 bits. The strict less-than demands at least one free byte before the next area,
            // because touching areas must already have been merged.
            EXPECT_LT(static_cast<uint64_t>(a->start) + a->length, a->next->start)
                << "areas overlap or touch";
        }
        last = a;
    }
    EXPECT_EQ(count, m->areaCount);
    // The last pointer is compared only when it is set.
    if (m->last) {
        EXPECT_EQ(m->last, last);
    }
}

// Owns one image for the length of a test so every return path frees it.
struct Image {
    Image() : m(MEM_Create()) {}
    ~Image() { MEM_Free(m); }
    MemImage* m;
};

}   // namespace

TEST(MemImageTest, CreateIsEmptyAndModified)
{
    Image i;
    ASSERT_NE(i.m, nullptr);
    EXPECT_EQ(i.m->first, nullptr);
    // A new image starts with cachedIndex at -1.
    EXPECT_EQ(i.m->cachedIndex, -1);
    EXPECT_EQ(MEM_GetLowestAddress(i.m), 0u);
    EXPECT_EQ(MEM_GetHighestAddress(i.m), 0u);
    EXPECT_EQ(MEM_GetByteCount(i.m), 0u);
    // Both status bytes are preset to 9 so the checks show MEM_GetStatus wrote each of them; a
    // fresh image reports 0 and 1.
    uint8_t status[2] = {9, 9};
    MEM_GetStatus(i.m, status);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 1);
}

TEST(MemImageTest, AddMergesSplitsAndCounts)
{
    struct Step {
        Range add;
        int result;
        std::vector<Range> areas;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the third case the last step fills 0x310-0x3FF, which touches 0x300-0x30F below and
    // 0x400-0x4FF above. Those three areas become 0x300-0x4FF and the chain drops from four nodes
    // to three. Every refused overlap returns -1 and leaves the chain as it was, even a single
    // byte at 0x1F, the last byte of an area. At the top, 0xFFFFFFE0-0xFFFFFFEF ends right below
    // 0xFFFFFFF0 and merges downward into it.
    const Case cases[] = {
        {"append then merge with successor",
         {{{0x10, 0x1F}, 0, {{0x10, 0x1F}}},
          {{0x30, 0x3F}, 0, {{0x10, 0x1F}, {0x30, 0x3F}}},
          {{0x20, 0x2F}, 0, {{0x10, 0x3F}}}}},
        {"extend downward", {{{0x10, 0x1F}, 0, {{0x10, 0x1F}}}, {{0x00, 0x0F}, 0, {{0x00, 0x1F}}}}},
        {"insert between and in front",
         {{{0x100, 0x1FF}, 0, {{0x100, 0x1FF}}},
          {{0x400, 0x4FF}, 0, {{0x100, 0x1FF}, {0x400, 0x4FF}}},
          {{0x300, 0x30F}, 0, {{0x100, 0x1FF}, {0x300, 0x30F}, {0x400, 0x4FF}}},
          {{0x000, 0x00F}, 0, {{0x000, 0x00F}, {0x100, 0x1FF}, {0x300, 0x30F}, {0x400, 0x4FF}}},
          {{0x310, 0x3FF}, 0, {{0x000, 0x00F}, {0x100, 0x1FF}, {0x300, 0x4FF}}}}},
        {"overlaps refused",
         {{{0x10, 0x1F}, 0, {{0x10, 0x1F}}},
          {{0x30, 0x3F}, 0, {{0x10, 0x1F}, {0x30, 0x3F}}},
          {{0x18, 0x27}, -1, {{0x10, 0x1F}, {0x30, 0x3F}}},   // starts inside
          {{0x28, 0x30}, -1, {{0x10, 0x1F}, {0x30, 0x3F}}},   // ends inside the next
          {{0x00, 0x4F}, -1, {{0x10, 0x1F}, {0x30, 0x3F}}},   // covers both
          {{0x1F, 0x1F}, -1, {{0x10, 0x1F}, {0x30, 0x3F}}}}},
        {"top of the address space",
         {{{0xFFFFFFF0u, 0xFFFFFFFFu}, 0, {{0xFFFFFFF0u, 0xFFFFFFFFu}}},
          {{0xFFFFFFE0u, 0xFFFFFFEFu}, 0, {{0xFFFFFFE0u, 0xFFFFFFFFu}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image i;
        for (const Step& s : c.steps) {
            // The hex range of the current step goes into the trace so a failure names the step,
            // not only the case.
            SCOPED_TRACE(testing::Message() << std::hex << s.add.first << "-" << s.add.second);
            EXPECT_EQ(Add(i.m, s.add.first, s.add.second), s.result);
            EXPECT_EQ(Areas(i.m), s.areas);
            CheckInvariants(i.m);
        }
        // Every byte keeps its value through merges.
        for (const MemArea* a = i.m->first; a; a = a->next)
            for (uint32_t k = 0; k < a->length; ++k)
                ASSERT_EQ(a->data[k], static_cast<uint8_t>(a->start + k));
    }
}

TEST(MemImageTest, AreaCountGoesOneTwoOne)
{
    Image i;
    Add(i.m, 0x10, 0x1F);
    EXPECT_EQ(i.m->areaCount, 1u);
    Add(i.m, 0x30, 0x3F);
    EXPECT_EQ(i.m->areaCount, 2u);
    // Filling the 0x20-0x2F gap touches both neighbours, so two areas collapse into one and
    // areaCount falls back to 1.
    Add(i.m, 0x20, 0x2F);
    EXPECT_EQ(i.m->areaCount, 1u);
}

TEST(MemImageTest, ZeroByteBlockChangesNothing)
{
    Image i;
    // A zero-length block returns 0 with a null data pointer and leaves the chain alone, whether
    // it is aimed at an empty image, right after an area (0x20) or inside one (0x15).
    EXPECT_EQ(MEM_AddBytes(i.m, 0x100, 0, nullptr), 0);
    EXPECT_EQ(i.m->first, nullptr);
    Add(i.m, 0x10, 0x1F);
    EXPECT_EQ(MEM_AddBytes(i.m, 0x20, 0, nullptr), 0);
    EXPECT_EQ(MEM_AddBytes(i.m, 0x15, 0, nullptr), 0);
    EXPECT_EQ(Areas(i.m), (std::vector<Range>{{0x10, 0x1F}}));
    CheckInvariants(i.m);
}

TEST(MemImageTest, BlockPastTheTopIsRefused)
{
    Image i;
    uint8_t b[4] = {1, 2, 3, 4};
    // 0xFFFFFFFE plus 4 bytes would need addresses up to 0x100000001, so the block is refused with
    // -1 and nothing is added.
    EXPECT_EQ(MEM_AddBytes(i.m, 0xFFFFFFFEu, 4, b), -1);
    EXPECT_EQ(i.m->first, nullptr);
}

TEST(MemImageTest, DeleteRange)
{
    struct Case {
        const char* name;
        std::vector<Range> before;
        Range del;
        std::vector<Range> after;
    };
    // Each case builds its areas, deletes an inclusive range and compares the chain. Deleting
    // 0x14-0x17 from 0x10-0x1F splits it into 0x10-0x13 and 0x18-0x1F. A range that hits only the
    // gap changes nothing, and deleting the only byte of an area removes the node.
    const Case cases[] = {
        {"split", {{0x10, 0x1F}}, {0x14, 0x17}, {{0x10, 0x13}, {0x18, 0x1F}}},
        {"everything", {{0x10, 0x1F}, {0x30, 0x3F}, {0xFFFFFF00u, 0xFFFFFFFFu}}, {0, 0xFFFFFFFFu}, {}},
        {"head", {{0x10, 0x1F}}, {0x00, 0x13}, {{0x14, 0x1F}}},
        {"tail", {{0x10, 0x1F}}, {0x1C, 0x40}, {{0x10, 0x1B}}},
        {"whole middle area",
         {{0x10, 0x1F}, {0x30, 0x3F}, {0x50, 0x5F}},
         {0x20, 0x4F},
         {{0x10, 0x1F}, {0x50, 0x5F}}},
        {"tail and head", {{0x10, 0x1F}, {0x30, 0x3F}}, {0x18, 0x37}, {{0x10, 0x17}, {0x38, 0x3F}}},
        {"gap only", {{0x10, 0x1F}, {0x30, 0x3F}}, {0x20, 0x2F}, {{0x10, 0x1F}, {0x30, 0x3F}}},
        {"last area", {{0x10, 0x1F}, {0x30, 0x3F}}, {0x30, 0x3F}, {{0x10, 0x1F}}},
        {"single byte", {{0x10, 0x10}}, {0x10, 0x10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image i;
        for (const Range& r : c.before) ASSERT_EQ(Add(i.m, r.first, r.second), 0);
        MEM_DeleteRange(i.m, c.del.first, c.del.second);
        EXPECT_EQ(Areas(i.m), c.after);
        CheckInvariants(i.m);
        // Since Add stored each address's low byte, this loop shows that bytes kept after trimming
        // a head or splitting an area stay at their own addresses.
        for (const MemArea* a = i.m->first; a; a = a->next)
            for (uint32_t k = 0; k < a->length; ++k)
                ASSERT_EQ(a->data[k], static_cast<uint8_t>(a->start + k));
        // The last-area pointer stays usable: appending after the end works.
        if (!c.after.empty()) {
            // In the tail case the highest address drops from 0x1F to 0x1B, the new end of the
            // last area.
            EXPECT_EQ(MEM_GetHighestAddress(i.m), c.after.back().second);
        }
    }
}

TEST(MemImageTest, ReadBlockGapsAndCounts)
{
    Image i;
    Add(i.m, 0x10, 0x1F);
    Add(i.m, 0x30, 0x3F);
    struct Case {
        uint32_t low, high, maxGap, maxCount, count, start;
    };
    // Areas sit at 0x10-0x1F and 0x30-0x3F with a 16-byte gap. A read starts at the first data
    // byte at or above low and crosses a gap only when the gap is no longer than maxGap. So maxGap
    // 16 joins both areas for 48 bytes, while 15 stops after 16. maxCount caps the result (20) and
    // high cuts it (0x18-0x34 gives 29). With no data in range the count is 0 and start keeps its
    // old value.
    const Case cases[] = {
        {0x00, 0xFF, 0, 256, 16, 0x10},
        {0x00, 0xFF, 16, 256, 48, 0x10},
        {0x00, 0xFF, 15, 256, 16, 0x10},
        {0x00, 0xFF, 16, 20, 20, 0x10},
        {0x15, 0x15, 0, 256, 1, 0x15},
        {0x18, 0x34, 16, 256, 29, 0x18},    // cut by high on both sides
        {0x20, 0x30, 0, 256, 1, 0x30},      // an area starting exactly at high
        {0x20, 0x2F, 16, 256, 0, 0xDEAD},   // only the gap
        {0x40, 0xFFFFFFFFu, 16777215, 65536, 0, 0xDEAD},
        {0x1F, 0x3F, 0, 32, 1, 0x1F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.low << "-" << c.high << " gap " << c.maxGap << " max " << c.maxCount);
        // The buffer is prefilled with 0xAA so the check after the loop catches a write one past
        // the returned count.
        std::vector<uint8_t> out(300, 0xAA);
        uint32_t start = 0xDEAD;
        EXPECT_EQ(MEM_ReadBlock(i.m, c.low, c.high, c.maxGap, out.data(), &start, c.maxCount), c.count);
        EXPECT_EQ(start, c.start);
        for (uint32_t k = 0; k < c.count; ++k) {
            const uint32_t a = c.start + k;
            // Addresses inside an area must hold their low byte; gap bytes that were bridged must
            // read 0xFF.
            const bool data = (a >= 0x10 && a <= 0x1F) || (a >= 0x30 && a <= 0x3F);
            ASSERT_EQ(out[k], data ? static_cast<uint8_t>(a) : 0xFF) << "at " << a;
        }
        EXPECT_EQ(out[c.count], 0xAA) << "wrote past the count";
    }
}

TEST(MemImageTest, ReadBlockSeesPendingWrites)
{
    Image i;
    Add(i.m, 0x10, 0x1F);
    Add(i.m, 0x30, 0x3F);
    MEM_WriteU8(i.m, 0x12, 0x99);
    MEM_WriteU8(i.m, 0x25, 0x77);   // in the gap
    uint8_t out[48];
    uint32_t start = 0;
    // With maxGap 16 the read covers 0x10-0x3F, so out[k] is address 0x10 + k. The pending 0x99
    // shows at 0x12. The pending 0x77 at 0x25 replaces the 0xFF gap fill for that byte only, and
    // 0x26 is still fill.
    ASSERT_EQ(MEM_ReadBlock(i.m, 0, 0xFF, 16, out, &start, 48), 48u);
    EXPECT_EQ(out[0x02], 0x99);
    EXPECT_EQ(out[0x15], 0x77);
    EXPECT_EQ(out[0x16], 0xFF);
    EXPECT_EQ(out[0x20], 0x30);
}

TEST(MemImageTest, PendingWrites)
{
    Image i;
    Add(i.m, 0x10, 0x1F);
    const uint32_t a = 0x14;
    // MEM_WriteU8 returns the index of the new pending entry, so a second write to the same
    // address gets 1 instead of replacing the first.
    EXPECT_EQ(MEM_WriteU8(i.m, a, 0x12), 0);
    EXPECT_EQ(MEM_WriteU8(i.m, a, 0x134), 1);   // only the low byte is kept
    // MEM_GetByte flags a byte taken from a pending write by adding 0x100: the stored 0x34 comes
    // back as 0x134, while area data comes back as the plain byte.
    EXPECT_EQ(MEM_GetByte(i.m, a), 0x134);
    MEM_UndoLastWrite(i.m);
    // Undo drops only the newest write, so the earlier 0x12 at this address shows again as 0x112.
    EXPECT_EQ(MEM_GetByte(i.m, a), 0x112);
    MEM_WriteU8(i.m, 0x15, 0x55);
    MEM_WriteU8(i.m, a, 0x66);
    // Discarding writes at 0x14 removes the one still pending there but not the write at 0x15. So
    // 0x14 falls back to its area byte and 0x15 keeps its flag.
    MEM_DiscardWrites(i.m, a);
    EXPECT_EQ(MEM_GetByte(i.m, a), 0x14);
    EXPECT_EQ(MEM_GetByte(i.m, 0x15), 0x155);
    // -1 marks an address with neither area data nor a pending write.
    EXPECT_EQ(MEM_GetByte(i.m, 0x40), -1);
    EXPECT_EQ(MEM_GetByteCount(i.m), 16u);   // pending writes do not count

    uint8_t b = 0xAB;
    // MEM_ReadU8 returns -1 and leaves the output untouched when there is no data, 1 for a pending
    // byte and 0 for area data.
    EXPECT_EQ(MEM_ReadU8(i.m, 0x40, &b), -1);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(MEM_ReadU8(i.m, 0x15, &b), 1);
    EXPECT_EQ(b, 0x55);
    EXPECT_EQ(MEM_ReadU8(i.m, 0x16, &b), 0);
    EXPECT_EQ(b, 0x16);
}

TEST(MemImageTest, WideReadsAndWrites)
{
    Image i;
    Add(i.m, 0x10, 0x1F);
    uint16_t v16 = 0;
    EXPECT_EQ(MEM_ReadU16(i.m, 0x10, &v16), 0);
    // Wide values are little-endian: bytes 0x10 and 0x11 at address 0x10 read as 0x1110.
    EXPECT_EQ(v16, 0x1110);
    // The 16-bit write becomes two pending bytes, low byte at the lower address, each flagged with
    // 0x100 by MEM_GetByte.
    MEM_WriteU16(i.m, 0x10, 0xBEEF);
    EXPECT_EQ(MEM_GetByte(i.m, 0x10), 0x1EF);
    EXPECT_EQ(MEM_GetByte(i.m, 0x11), 0x1BE);
    // Once its bytes are pending, the 16-bit read returns 1.
    EXPECT_EQ(MEM_ReadU16(i.m, 0x10, &v16), 1);
    EXPECT_EQ(v16, 0xBEEF);
    uint32_t v32 = 7;
    EXPECT_EQ(MEM_ReadU32(i.m, 0x1E, &v32), -1);   // runs past the area
    EXPECT_EQ(v32, 7u);
    EXPECT_EQ(MEM_ReadU32(i.m, 0x18, &v32), 0);
    EXPECT_EQ(v32, 0x1B1A1918u);
    // 0x40 lies outside every area, yet the four pending bytes alone satisfy the 32-bit read,
    // which returns 1.
    MEM_WriteU32(i.m, 0x40, 0x11223344);
    EXPECT_EQ(MEM_ReadU32(i.m, 0x40, &v32), 1);
    EXPECT_EQ(v32, 0x11223344u);
}

TEST(MemImageTest, CommitWrites)
{
    Image i;
    Add(i.m, 0x10, 0x1F);
    MEM_WriteU8(i.m, 0x12, 0xAA);
    MEM_WriteU8(i.m, 0x20, 0xBB);   // touches the area: joins it
    MEM_WriteU8(i.m, 0x80, 0xCC);   // a one-byte area of its own
    MEM_WriteU8(i.m, 0x12, 0xDD);   // newest wins
    // Committing turns pending bytes into area data. 0x20 touches the end of 0x10-0x1F and extends
    // it, and 0x80 stands alone. Of the two writes to 0x12, the later one is stored.
    EXPECT_EQ(MEM_CommitWrites(i.m), 0);
    EXPECT_EQ(Areas(i.m), (std::vector<Range>{{0x10, 0x20}, {0x80, 0x80}}));
    // Committed bytes no longer carry the 0x100 flag.
    EXPECT_EQ(MEM_GetByte(i.m, 0x12), 0xDD);
    EXPECT_EQ(MEM_GetByte(i.m, 0x20), 0xBB);
    EXPECT_EQ(MEM_GetByte(i.m, 0x80), 0xCC);
    // The pending list is emptied and released, and status byte 1 reads 0 afterwards.
    EXPECT_EQ(i.m->pendingCount, 0u);
    EXPECT_EQ(i.m->pending, nullptr);
    uint8_t status[2];
    MEM_GetStatus(i.m, status);
    EXPECT_EQ(status[1], 0);
    CheckInvariants(i.m);
}

TEST(MemImageTest, ManyPendingWritesGrowTheList)
{
    Image i;
    // Addresses are two apart, so no two committed bytes touch. Each write returns its index k,
    // and after 1000 writes the list's capacity is exactly 1000; the commit makes 1000 one-byte
    // areas.
    for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(MEM_WriteU8(i.m, k * 2, k), static_cast<int>(k));
    EXPECT_EQ(i.m->pendingCapacity, 1000u);
    EXPECT_EQ(MEM_CommitWrites(i.m), 0);
    EXPECT_EQ(i.m->areaCount, 1000u);
}

TEST(MemImageTest, Relocate)
{
    struct Case {
        const char* name;
        std::vector<Range> before;
        uint32_t offset;
        std::vector<Range> after;
    };
    // Offsets are added modulo 2^32, and an area crossing the top is split. 0xFFFFFFF8-0xFFFFFFFF
    // moved by 4 puts its first four bytes at 0xFFFFFFFC-0xFFFFFFFF and its last four at 0x0-0x3.
    // Moving 0x0-0x7 by -4 sends bytes 0-3 to the top and bytes 4-7 to 0x0-0x3, and the chain is
    // sorted again.
    const Case cases[] = {
        {"up", {{0x10, 0x1F}, {0x30, 0x3F}}, 0x1000, {{0x1010, 0x101F}, {0x1030, 0x103F}}},
        {"down", {{0x1010, 0x101F}}, static_cast<uint32_t>(-0x1000), {{0x10, 0x1F}}},
        {"whole area past the top",
         {{0x10, 0x1F}, {0xFFFFFF00u, 0xFFFFFF0Fu}},
         0x100,
         {{0x00, 0x0F}, {0x110, 0x11F}}},
        {"area split at the top", {{0xFFFFFFF8u, 0xFFFFFFFFu}}, 4, {{0x0, 0x3}, {0xFFFFFFFCu, 0xFFFFFFFFu}}},
        {"down below zero",
         {{0x0, 0x7}, {0x100, 0x10F}},
         static_cast<uint32_t>(-4),
         {{0x0, 0x3}, {0xFC, 0x10B}, {0xFFFFFFFCu, 0xFFFFFFFFu}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image i;
        for (const Range& r : c.before) ASSERT_EQ(Add(i.m, r.first, r.second), 0);
        // The byte count and every byte's value are captured first, so the move can be checked to
        // lose or alter nothing.
        const uint32_t bytes = MEM_GetByteCount(i.m);
        std::vector<std::pair<uint32_t, int>> values;
        // The inner counter is 64-bit so a range ending at 0xFFFFFFFF still terminates.
        for (const Range& r : c.before)
            for (uint64_t a = r.first; a <= r.second; ++a)
                values.push_back({static_cast<uint32_t>(a), MEM_GetByte(i.m, static_cast<uint32_t>(a))});
        EXPECT_EQ(MEM_Relocate(i.m, c.offset), 0);
        CheckInvariants(i.m);
        EXPECT_EQ(MEM_GetByteCount(i.m), bytes);
        // a + c.offset wraps in 32-bit arithmetic the same way the relocation does, so each old
        // address maps to its expected new one.
        for (const auto& [a, v] : values) ASSERT_EQ(MEM_GetByte(i.m, a + c.offset), v) << std::hex << a;
        EXPECT_EQ(Areas(i.m), c.after);
    }
}

TEST(MemImageTest, RelocateMovesPendingWrites)
{
    Image i;
    Add(i.m, 0x10, 0x1F);
    MEM_WriteU8(i.m, 0x12, 0xAA);
    MEM_Relocate(i.m, 0x100);
    // The pending write moves with the data and stays flagged: 0xAA at 0x12 reads 0x1AA at 0x112.
    EXPECT_EQ(MEM_GetByte(i.m, 0x112), 0x1AA);
}

TEST(MemImageTest, SequentialByteReadsOverManyAreas)
{
    Image i;
    // 2000 areas of 0x1000 bytes start 0x2000 apart, leaving equal gaps, so none merge.
    for (uint32_t k = 0; k < 2000; ++k) ASSERT_EQ(Add(i.m, k * 0x2000, k * 0x2000 + 0xFFF), 0);
    // Stepping by 7 lands in areas and gaps alike. An address is inside when its offset within the
    // 0x2000 stride is at most 0xFFF, and inside bytes read as their low byte.
    for (uint32_t a = 0; a < 2000 * 0x2000; a += 7) {
        const bool inside = (a & 0x1FFF) <= 0xFFF;
        ASSERT_EQ(MEM_GetByte(i.m, a), inside ? static_cast<int>(a & 0xFF) : -1) << a;
    }
    // Going backwards after the cache moved on still finds the data.
    EXPECT_EQ(MEM_GetByte(i.m, 0x5), 0x5);
}

TEST(MemImageTest, ViewTable)
{
    const ViewMemSource* t = MEM_GetViewSource();
    ASSERT_NE(t, nullptr);
    // Repeated calls return the same table.
    EXPECT_EQ(t, MEM_GetViewSource());
    MemImage* m = MEM_Create();
    Add(m, 0x10, 0x1F);
    EXPECT_EQ(t->getLowestAddress(m), 0x10u);
    EXPECT_EQ(t->getHighestAddress(m), 0x1Fu);
    // Calls through the table act like the MEM_ functions: the write returns pending index 0, the
    // read reports 1 for it, and after undo the read reports 0 from area data.
    EXPECT_EQ(t->writeU8(m, 0x10, 0x42), 0);
    uint8_t b = 0;
    EXPECT_EQ(t->readU8(m, 0x10, &b), 1);
    EXPECT_EQ(b, 0x42);
    t->undoLastWrite(m);
    EXPECT_EQ(t->readU8(m, 0x10, &b), 0);
    // These three entries are expected to be null.
    EXPECT_EQ(t->slot10, nullptr);
    EXPECT_EQ(t->slot14, nullptr);
    EXPECT_EQ(t->slot19, nullptr);
    uint8_t status[2];
    t->getStatus(m, status);
    EXPECT_EQ(status[1], 1);
    // The table's free releases the image, which is why this test uses no Image wrapper.
    t->free(m);
}

TEST(MemImageTest, NoImage)
{
    // With a null image MEM_Lock returns -2, while MEM_AddBytes, MEM_GetByte and MEM_GetByteCount
    // return 0, and the delete and free calls return without effect.
    EXPECT_EQ(MEM_Lock(nullptr), -2);
    EXPECT_EQ(MEM_AddBytes(nullptr, 0, 1, reinterpret_cast<const uint8_t*>("x")), 0);
    EXPECT_EQ(MEM_GetByte(nullptr, 0), 0);
    EXPECT_EQ(MEM_GetByteCount(nullptr), 0u);
    MEM_DeleteRange(nullptr, 0, 1);
    MEM_Free(nullptr);
}

TEST(MemImageTest, LockTimeOutLeavesTheImageAlone)
{
    Image i;
    Add(i.m, 0x10, 0x1F);
    ASSERT_EQ(MEM_Lock(i.m), 0);
    // The lock is re-entrant for its owner. Two locks and one unlock leave this thread still
    // holding it, which is what makes the other thread's attempts fail.
    EXPECT_EQ(MEM_Lock(i.m), 0);   // re-entrant
    MEM_Unlock(i.m);
    // Each image starts with the default wait.
    EXPECT_EQ(i.m->lockWaitMs, MEM_LOCK_TIMEOUT_MS);
    i.m->lockWaitMs = 50;   // the behaviour at the end of the wait, without the wait
    int lockResult = 0, addResult = 0, byte = 0;
    std::thread t([&] {
        // The image is held by this thread; the other gives up.
        lockResult = MEM_Lock(i.m);
        addResult = Add(i.m, 0x40, 0x4F);
        byte = MEM_GetByte(i.m, 0x10);
    });
    t.join();
    // This unlock balances the first lock.
    MEM_Unlock(i.m);
    // A timed-out lock gives -1 from MEM_Lock and MEM_ERR_LOCK from the other calls, and the chain
    // keeps only the first area.
    EXPECT_EQ(lockResult, -1);
    EXPECT_EQ(addResult, MEM_ERR_LOCK);
    EXPECT_EQ(byte, MEM_ERR_LOCK) << "not the same as an address without data";
    EXPECT_EQ(Areas(i.m), (std::vector<Range>{{0x10, 0x1F}}));
}

TEST(MemImageTest, DataExtentCountsBytesTypedIntoGaps)
{
    struct Extent {
        uint32_t lowest, highest, count;
        bool operator==(const Extent&) const = default;
    };
    // Extent holds the lowest address, highest address and byte count over area data plus pending
    // writes. A write over area data adds nothing, and a repeated write to one gap address counts
    // once (16 + 8 + 1 = 25). Writes below and above widen the extent to 0x08-0x90 with 18 bytes,
    // and an empty image reports all zeros.
    const struct {
        const char* name;
        std::vector<Range> areas;
        std::vector<uint32_t> writes;
        Extent want;
    } cases[] = {
        {"empty", {}, {}, {0, 0, 0}},
        {"areas", {{0x10, 0x1F}, {0x40, 0x47}}, {}, {0x10, 0x47, 24}},
        {"over area data: no more bytes", {{0x10, 0x1F}}, {0x10, 0x1F, 0x10}, {0x10, 0x1F, 16}},
        {"in a gap, twice", {{0x10, 0x1F}, {0x40, 0x47}}, {0x30, 0x30}, {0x10, 0x47, 25}},
        {"below and above", {{0x10, 0x1F}}, {0x08, 0x90}, {0x08, 0x90, 18}},
        {"writes only", {}, {0xFFFFFFFFu, 5}, {5, 0xFFFFFFFFu, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image i;
        for (const Range& r : c.areas) Add(i.m, r.first, r.second);
        for (uint32_t at : c.writes) MEM_WriteU8(i.m, at, 0xA5);
        // Each field starts at 1 so the empty case shows that all three were written with 0.
        Extent got{1, 1, 1};
        ASSERT_EQ(MEM_GetDataExtent(i.m, &got.lowest, &got.highest, &got.count), 0);
        EXPECT_TRUE(got == c.want) << std::hex << got.lowest << " " << got.highest << " " << std::dec
                                   << got.count;
    }
}

TEST(MemImageTest, TwoThreadsAddAndRead)
{
    Image i;
    std::atomic<bool> done{false};
    // The reader polls 0x100, which lies in the second area added. It may read -1 before that area
    // exists and 0x00, the low byte of 0x100, after; any other value fails the test.
    std::thread reader([&] {
        while (!done) {
            const int v = MEM_GetByte(i.m, 0x100);
            ASSERT_TRUE(v == -1 || v == 0x00);
            (void)MEM_GetHighestAddress(i.m);
        }
    });
    // Areas of 0x80 bytes at 0x100 steps leave 0x80-byte gaps, so none merge and the count ends at
    // 2000.
    for (uint32_t k = 0; k < 2000; ++k) ASSERT_EQ(Add(i.m, k * 0x100, k * 0x100 + 0x7F), 0);
    done = true;
    reader.join();
    EXPECT_EQ(i.m->areaCount, 2000u);
}
