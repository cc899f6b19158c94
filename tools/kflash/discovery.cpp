#include "discovery.h"

BtlRule FLASH_ProbeRule(uint32_t baud, int32_t connectMs)
{
    const uint64_t wait = connectMs > 0 ? static_cast<uint64_t>(connectMs) : FLASH_PROBE_ENDLESS_MS;
    uint64_t timeout = BTL_ConnectTimeout(baud);
    uint64_t receives = (wait + timeout - 1) / timeout;
    // The receives are counted in a byte: a long wait takes longer reads.
    if (receives > 255) {
        receives = 255;
        timeout = (wait + 254) / 255;
    }
    if (receives < BTL_TRANSACT_RECEIVES) receives = BTL_TRANSACT_RECEIVES;
    BtlRule rule = BTL_RuleConnect(baud);
    rule.sends = 1;
    rule.receives = static_cast<uint8_t>(receives);
    rule.timeout_ms = static_cast<uint32_t>(timeout);
    return rule;
}
