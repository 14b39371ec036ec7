// Shared values of the Core runtime: status codes, flag options and errors,
// waiting constants.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Failures are negative, so a signed comparison with zero separates them from success.
typedef enum : int32_t {
    QuorStatusOk = 0,
    QuorStatusError = -1,
    QuorStatusErrorTimeout = -2,
    QuorStatusErrorResource = -3,
    QuorStatusErrorParameter = -4,
    QuorStatusErrorNoMemory = -5,
    QuorStatusErrorISR = -6,
    QuorStatusReserved = 0x7FFFFFFF,
} QuorStatus;

typedef enum : uint32_t {
    QuorWaitForever = 0xFFFFFFFFU,
} QuorWait;

// Wait options and error results share this type. Every error has the top bit set, so masking a
// result with QuorFlagError detects them all; event flags use only the low 24 bits and cannot
// collide.
typedef enum : uint32_t {
    QuorFlagWaitAny = 0x00000000U,
    QuorFlagWaitAll = 0x00000001U,
    QuorFlagNoClear = 0x00000002U,
    QuorFlagError = 0x80000000U,
    QuorFlagErrorUnknown = 0xFFFFFFFFU,
    QuorFlagErrorTimeout = 0xFFFFFFFEU,
    QuorFlagErrorResource = 0xFFFFFFFDU,
    QuorFlagErrorParameter = 0xFFFFFFFCU,
    QuorFlagErrorISR = 0xFFFFFFFAU,
} QuorFlag;

typedef enum : uint32_t {
    QuorSignalExit = 0,
    QuorSignalAboutToExit = 1,
    QuorSignalCustom = 100,
} QuorSignal;
}

// Works on true arrays only; a pointer would give a wrong count.
#define QUOR_COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))
