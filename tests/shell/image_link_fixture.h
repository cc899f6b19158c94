#pragma once
// The link against the simulator with a current data image at 0x1000 (the
// target's first range, 4 KiB), as the programs run their target commands.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/mem_image.h"
#include "integration/link_fixture.h"
#include "shell/cmdline.h"
#include "shell/data_commands.h"
#include "shell/job_guard.h"
#include "support/resource_ids.h"

// The current data the shell's commands find (APP_SetImageFinder takes a
// plain function).
inline MemImage* g_image = nullptr;
inline MemImage* FixtureImage() { return g_image; }

class ImageLinkFixture : public LinkFixture {
protected:
    // `size` bytes at 0x1000, byte i = i * mul + add.
    void MakeImage(size_t size, uint8_t mul, uint8_t add)
    {
        g_image = MEM_Create();
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * mul + add);
        ASSERT_EQ(MEM_AddBytes(g_image, 0x1000, static_cast<uint32_t>(bytes.size()), bytes.data()), 0);
        APP_SetImageFinder(FixtureImage);
        config.range_start[0] = 0x1000;
        config.range_length[0] = 0x1000;
    }
    void TearDown() override
    {
        LinkFixture::TearDown();
        LINK_SetImageOps(nullptr);
        APP_SetImageFinder(nullptr);
        MEM_Free(g_image);
        g_image = nullptr;
        CMDLINE_Init("Tamrin", "", IDM_EXIT, nullptr);
        APP_ResetJobGuard();
    }
    // The link with the memory image's own operations, the list's commands
    // run by `executor`.
    void StartWithImage(bool waitConnected, void (*executor)(int, int))
    {
        StartLink(waitConnected);   // also starts the reports afresh
        LINK_SetImageOps(nullptr);
        APP_SetGuiThread();
        CMDLINE_Init("Tamrin", "", IDM_EXIT, executor);
    }
};
