/*
 * Holds the one pointer through which FakeLink's captureless callbacks reach the link whose Ops()
 * was called last.
 */
#include "fake_target.h"

// Null until Ops() runs; each later call repoints it, so callbacks always act on the newest link.
FakeLink* FakeLink::cur = nullptr;
