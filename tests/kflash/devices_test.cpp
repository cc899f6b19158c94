// The devices the patterns show, and the events that tell when they come
// and go, on links in a private folder (a link to /dev/null stands for a
// device node).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "discovery.h"
#include "platform.h"

namespace {

class Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/kflash-devices-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    void Link(const std::string& name, const char* target = "/dev/null")
    {
        ASSERT_EQ(::symlink(target, Path(name).c_str()), 0) << name;
    }

    // Takes the events until something changed (at most a second).
    bool Changed(KfDeviceWatch* watch, std::vector<std::string>* gone)
    {
        for (int i = 0; i < 100; ++i) {
            std::vector<KfProcess*> none;
            std::vector<char> ready;
            KF_WaitForEvents(none, watch, 10, &ready);
            if (KF_TakeDeviceEvents(watch, gone)) return true;
        }
        return false;
    }

    std::string folder_;
};

std::vector<std::string> Paths(const std::vector<KfDevice>& devices)
{
    std::vector<std::string> paths;
    for (const KfDevice& d : devices) paths.push_back(d.path);
    return paths;
}

TEST_F(Devices, PatternsListWhatIsThereInTheirOrderAndLeaveDanglingLinksOut)
{
    Link("ttyB");
    Link("ttyA");
    Link("ttyC", "/nonexistent/device");   // unplugged: the link stays, the node is gone
    Link("other");
    Link(".ttyHidden");
    const std::vector<KfDevice> found = KF_ListDevices({Path("tty*"), Path("other"), Path("tty*")});
    EXPECT_EQ(Paths(found), (std::vector<std::string>{Path("ttyA"), Path("ttyB"), Path("other")}));
    EXPECT_EQ(found[0].key, "/dev/null");
    EXPECT_EQ(KF_DeviceKey(Path("ttyC")), "");
}

TEST_F(Devices, PatternsNameTheirFolderWithoutWildcards)
{
    EXPECT_EQ(KF_CheckPattern("/dev/ttyUSB*"), "");
    EXPECT_EQ(KF_CheckPattern("dev/tty[A-C]?"), "");
    EXPECT_EQ(KF_CheckPattern("/dev/*/ttyUSB*"), "wildcards only in the last part of a pattern");
    EXPECT_EQ(KF_CheckPattern("/dev/serial/by-id/"),
              "the pattern names a folder, not the devices in it (add /*)");
    EXPECT_EQ(KF_CheckPattern(""), "an empty pattern");
}

TEST_F(Devices, AFolderThatComesLaterIsWatchedAndWhatGoesAwayIsTold)
{
    // As /dev/serial/by-id, which exists only while a USB adapter is plugged in.
    const std::string pattern = Path("serial/by-id/*");
    std::string error;
    KfDeviceWatch* watch = KF_WatchDevices({pattern}, &error);
    ASSERT_NE(watch, nullptr) << error;
    std::vector<std::string> gone;
    EXPECT_FALSE(KF_TakeDeviceEvents(watch, &gone));

    ASSERT_EQ(::mkdir(Path("serial").c_str(), 0755), 0);
    EXPECT_TRUE(Changed(watch, &gone));
    ASSERT_EQ(::mkdir(Path("serial/by-id").c_str(), 0755), 0);
    EXPECT_TRUE(Changed(watch, &gone));
    Link("serial/by-id/usb-KALUNA_1");
    EXPECT_TRUE(Changed(watch, &gone));
    EXPECT_EQ(Paths(KF_ListDevices({pattern})), std::vector<std::string>{Path("serial/by-id/usb-KALUNA_1")});
    EXPECT_TRUE(gone.empty());

    // Unplugged and plugged in again before anyone looked: it went away all the same.
    ASSERT_EQ(::unlink(Path("serial/by-id/usb-KALUNA_1").c_str()), 0);
    Link("serial/by-id/usb-KALUNA_1");
    // Names that no pattern takes are no device.
    Link("serial/by-id/.hidden");
    ASSERT_EQ(::unlink(Path("serial/by-id/.hidden").c_str()), 0);
    EXPECT_TRUE(Changed(watch, &gone));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KF_TakeDeviceEvents(watch, &gone);
    EXPECT_EQ(gone, std::vector<std::string>{Path("serial/by-id/usb-KALUNA_1")});

    // The folder goes with the last adapter, and comes again with the next.
    gone.clear();
    ASSERT_EQ(std::system(("rm -rf '" + Path("serial") + "'").c_str()), 0);
    EXPECT_TRUE(Changed(watch, &gone));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KF_TakeDeviceEvents(watch, &gone);
    EXPECT_EQ(gone, std::vector<std::string>{Path("serial/by-id/usb-KALUNA_1")});
    ASSERT_EQ(::mkdir(Path("serial").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("serial/by-id").c_str(), 0755), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KF_TakeDeviceEvents(watch, &gone);   // the folders are watched anew
    Link("serial/by-id/usb-KALUNA_2");
    EXPECT_TRUE(Changed(watch, &gone));
    EXPECT_EQ(Paths(KF_ListDevices({pattern})), std::vector<std::string>{Path("serial/by-id/usb-KALUNA_2")});
    KF_CloseWatch(watch);
}

TEST(DeviceProblems, ThePathAndTheSystemsReason)
{
    EXPECT_EQ(KF_DeviceProblem("/nonexistent/ttyUSB9"), "No such file or directory");
    EXPECT_EQ(KF_DeviceProblem("/dev/null"), "not a serial device");
    EXPECT_EQ(
        KF_GroupHint("dialout"),
        "the device belongs to the group dialout: add your user to it (sudo usermod -aG dialout $USER) and "
        "log in again");
}

}   // namespace

namespace {

TEST(Discovery, TheLookWaitsAsLongAsARunsConnect)
{
    // (baud, connect wait, receives, ms per read): the connect time-out of the
    // rate per read, reads enough to cover the wait.
    struct Case {
        uint32_t baud;
        int32_t wait;
        int receives;
        uint32_t timeout;
    } cases[] = {
        {9600, 5000, 31, 166},              // 1210000 / 9600 + 40 = 166 ms; 31 reads, 5146 ms
        {115200, 3000, 60, 50},             // 300 ms late is well within
        {115200, 10, 2, 50},                // never fewer than the connect's two
        {230400, 0, 255, 236},              // without end: a minute, in longer reads
        {1200, 2147483647, 255, 8421505},   // the longest wait in a byte of reads
    };
    for (const Case& c : cases) {
        const BtlRule r = FLASH_ProbeRule(c.baud, c.wait);
        EXPECT_EQ(r.answer, BTL_ANSWER_FRAME);
        EXPECT_EQ(r.sends, 1) << "one connect request, nothing more";
        EXPECT_EQ(r.receives, c.receives) << c.baud << " " << c.wait;
        EXPECT_EQ(r.timeout_ms, c.timeout) << c.baud << " " << c.wait;
        EXPECT_EQ(r.expect_length, -1);
        const int64_t wait = c.wait > 0 ? c.wait : FLASH_PROBE_ENDLESS_MS;
        EXPECT_GE(static_cast<int64_t>(r.receives) * r.timeout_ms, wait);
    }
}

}   // namespace
