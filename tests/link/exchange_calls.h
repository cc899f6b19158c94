#pragma once
// The protocol's three exchanges as the tests ask for them, each one
// BTL_Exchange under the command's rule.
#include "link/btl.h"

inline int SendWithAck(uint8_t command, const uint8_t* data, int length)
{
    return BTL_Exchange(command, data, length, BTL_RuleAck(), nullptr);
}

// Connect is a poll (its identity must fit); a read's frame must have the
// length asked for when `expect_length` says so.
inline int Transact(uint8_t command, const uint8_t* data, int length, uint8_t* buffer, uint32_t timeout_ms,
                    int* length_out = nullptr, int expect_length = -1)
{
    BtlRule rule = command == BTL_CMD_CONNECT ? BTL_RuleConnect(57600) : BTL_RuleRead(1);
    rule.timeout_ms = timeout_ms;
    if (command != BTL_CMD_CONNECT) rule.expect_length = expect_length;
    return BTL_Exchange(command, data, length, rule, buffer, length_out);
}

inline int SendWithAckOrFrame(uint8_t command, const uint8_t* data, int length, uint8_t* buffer,
                              uint32_t timeout_ms)
{
    BtlRule rule = BTL_RuleProgram();
    rule.timeout_ms = timeout_ms;
    return BTL_Exchange(command, data, length, rule, buffer);
}
