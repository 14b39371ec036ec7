// The command layer's reading of a card's answer: the error bits of the
// port interface (quor_port_sdmmc.h) that an R1 card status or an R6
// published-address response stands for. Shared by the ports, which only
// differ in how the answer reaches them.
#pragma once

#include "quor_port_sdmmc.h"

#include <cstdint>

// The first error of an R1 card status, most significant first; 0 for none.
inline uint32_t quor_port_sdmmc_r1_errors(uint32_t status) {
    struct Map {
        uint32_t status;
        uint32_t error;
    };
    static constexpr Map map[] = {
        {1U << 31, QuorPortSdmmcErrorAddrOutOfRange},     {1U << 30, QuorPortSdmmcErrorAddrMisaligned},
        {1U << 29, QuorPortSdmmcErrorBlockLenErr},        {1U << 28, QuorPortSdmmcErrorEraseSeqErr},
        {1U << 27, QuorPortSdmmcErrorBadEraseParam},      {1U << 26, QuorPortSdmmcErrorWriteProtViolation},
        {1U << 24, QuorPortSdmmcErrorLockUnlockFailed},   {1U << 23, QuorPortSdmmcErrorComCrcFailed},
        {1U << 22, QuorPortSdmmcErrorIllegalCmd},         {1U << 21, QuorPortSdmmcErrorCardEccFailed},
        {1U << 20, QuorPortSdmmcErrorCcErr},              {1U << 19, QuorPortSdmmcErrorGeneralUnknownErr},
        {1U << 18, QuorPortSdmmcErrorStreamReadUnderrun}, {1U << 17, QuorPortSdmmcErrorStreamWriteOverrun},
        {1U << 16, QuorPortSdmmcErrorCidCsdOverwrite},    {1U << 15, QuorPortSdmmcErrorWpEraseSkip},
        {1U << 14, QuorPortSdmmcErrorCardEccDisabled},    {1U << 13, QuorPortSdmmcErrorEraseReset},
        {1U << 3, QuorPortSdmmcErrorAkeSeqErr},
    };
    for(const Map& m : map)
        if(status & m.status) return m.error;
    return 0;
}

// The status bits an R6 response carries (its low half).
inline uint32_t quor_port_sdmmc_r6_errors(uint32_t response) {
    if(response & (1U << 14)) return QuorPortSdmmcErrorIllegalCmd;
    if(response & (1U << 15)) return QuorPortSdmmcErrorComCrcFailed;
    if(response & (1U << 13)) return QuorPortSdmmcErrorGeneralUnknownErr;
    return 0;
}
