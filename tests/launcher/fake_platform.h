#pragma once
// A scripted stand-in for the launcher's system services: a tick counter the
// test sets and that sleeping advances, and records of the cursor, the
// message pumps and the control colours.
#include <cstdint>
#include <map>
#include <vector>

#include "ignis_platform.h"

struct FakePlatform {
    uint32_t tick = 0;
    uint32_t sleepExtra = 0;   // added to every sleep, to make time jump
    std::vector<uint32_t> sleeps;
    int pumps = 0;
    bool applicationExists = true;
    std::vector<int> cursors;                // every cursor set, in order
    std::map<UiControl, uint32_t> colours;   // the controls that exist
    int colourWrites = 0;
};

// The one fake the services act on; reset by each test.
FakePlatform& Fake();
void FakeReset();
