// SDMMC1 command layer, at the level of the chip maker's low-level SDMMC
// routines: controller set-up and power, "send command N and check its
// response", the data path, the receive FIFO, the internal DMA, status
// flags and the interrupt mask. Which commands are sent, in which order and
// what is made of the answers is the driver's (quor_hal_sdmmc.cc).
#pragma once

#include <cstdint>

extern "C" {

// Status flags and interrupt mask bits (same positions in both registers).
enum : uint32_t {
    QuorPortSdmmcFlagCmdCrcFail = 1U << 0,
    QuorPortSdmmcFlagDataCrcFail = 1U << 1,
    QuorPortSdmmcFlagCmdTimeout = 1U << 2,
    QuorPortSdmmcFlagDataTimeout = 1U << 3,
    QuorPortSdmmcFlagTxUnderrun = 1U << 4,
    QuorPortSdmmcFlagRxOverrun = 1U << 5,
    QuorPortSdmmcFlagCmdRespEnd = 1U << 6,
    QuorPortSdmmcFlagCmdSent = 1U << 7,
    QuorPortSdmmcFlagDataEnd = 1U << 8,
    QuorPortSdmmcFlagDataHold = 1U << 9,
    QuorPortSdmmcFlagDataBlockEnd = 1U << 10,
    QuorPortSdmmcFlagDataAbort = 1U << 11,
    QuorPortSdmmcFlagDataActive = 1U << 12,
    QuorPortSdmmcFlagCmdActive = 1U << 13,
    QuorPortSdmmcFlagTxFifoHalfEmpty = 1U << 14,
    QuorPortSdmmcFlagRxFifoHalfFull = 1U << 15,
    QuorPortSdmmcFlagTxFifoFull = 1U << 16,
    QuorPortSdmmcFlagRxFifoFull = 1U << 17,
    QuorPortSdmmcFlagTxFifoEmpty = 1U << 18,
    QuorPortSdmmcFlagRxFifoEmpty = 1U << 19,
    QuorPortSdmmcFlagBusyD0 = 1U << 20,
    QuorPortSdmmcFlagBusyD0End = 1U << 21,
    QuorPortSdmmcFlagDmaTransferError = 1U << 27,
    QuorPortSdmmcFlagDmaBufferComplete = 1U << 28,
};

// The flags that clear_flags clears (the others follow the hardware).
#define QUOR_PORT_SDMMC_STATIC_FLAGS                                                                              \
    (QuorPortSdmmcFlagCmdCrcFail | QuorPortSdmmcFlagDataCrcFail | QuorPortSdmmcFlagCmdTimeout |                 \
     QuorPortSdmmcFlagDataTimeout | QuorPortSdmmcFlagTxUnderrun | QuorPortSdmmcFlagRxOverrun |                  \
     QuorPortSdmmcFlagCmdRespEnd | QuorPortSdmmcFlagCmdSent | QuorPortSdmmcFlagDataEnd |                        \
     QuorPortSdmmcFlagDataHold | QuorPortSdmmcFlagDataBlockEnd | QuorPortSdmmcFlagDataAbort |                   \
     QuorPortSdmmcFlagBusyD0End | QuorPortSdmmcFlagDmaTransferError | QuorPortSdmmcFlagDmaBufferComplete)
#define QUOR_PORT_SDMMC_STATIC_DATA_FLAGS                                                                         \
    (QuorPortSdmmcFlagDataCrcFail | QuorPortSdmmcFlagDataTimeout | QuorPortSdmmcFlagTxUnderrun |                \
     QuorPortSdmmcFlagRxOverrun | QuorPortSdmmcFlagDataEnd | QuorPortSdmmcFlagDataHold |                        \
     QuorPortSdmmcFlagDataBlockEnd | QuorPortSdmmcFlagDataAbort | QuorPortSdmmcFlagDmaTransferError |           \
     QuorPortSdmmcFlagDmaBufferComplete)
#define QUOR_PORT_SDMMC_DATA_INTERRUPTS                                                                           \
    (QuorPortSdmmcFlagDataCrcFail | QuorPortSdmmcFlagDataTimeout | QuorPortSdmmcFlagTxUnderrun |                \
     QuorPortSdmmcFlagRxOverrun | QuorPortSdmmcFlagDataEnd | QuorPortSdmmcFlagTxFifoHalfEmpty |                 \
     QuorPortSdmmcFlagRxFifoHalfFull)

// Error bits answered by the command routines (0: success). Card status
// errors of an R1 response become one bit each, most significant first.
enum : uint32_t {
    QuorPortSdmmcErrorCmdCrcFail = 0x00000001U,
    QuorPortSdmmcErrorDataCrcFail = 0x00000002U,
    QuorPortSdmmcErrorCmdRspTimeout = 0x00000004U,
    QuorPortSdmmcErrorDataTimeout = 0x00000008U,
    QuorPortSdmmcErrorTxUnderrun = 0x00000010U,
    QuorPortSdmmcErrorRxOverrun = 0x00000020U,
    QuorPortSdmmcErrorAddrMisaligned = 0x00000040U,
    QuorPortSdmmcErrorBlockLenErr = 0x00000080U,
    QuorPortSdmmcErrorEraseSeqErr = 0x00000100U,
    QuorPortSdmmcErrorBadEraseParam = 0x00000200U,
    QuorPortSdmmcErrorWriteProtViolation = 0x00000400U,
    QuorPortSdmmcErrorLockUnlockFailed = 0x00000800U,
    QuorPortSdmmcErrorComCrcFailed = 0x00001000U,
    QuorPortSdmmcErrorIllegalCmd = 0x00002000U,
    QuorPortSdmmcErrorCardEccFailed = 0x00004000U,
    QuorPortSdmmcErrorCcErr = 0x00008000U,
    QuorPortSdmmcErrorGeneralUnknownErr = 0x00010000U,
    QuorPortSdmmcErrorStreamReadUnderrun = 0x00020000U,
    QuorPortSdmmcErrorStreamWriteOverrun = 0x00040000U,
    QuorPortSdmmcErrorCidCsdOverwrite = 0x00080000U,
    QuorPortSdmmcErrorWpEraseSkip = 0x00100000U,
    QuorPortSdmmcErrorCardEccDisabled = 0x00200000U,
    QuorPortSdmmcErrorEraseReset = 0x00400000U,
    QuorPortSdmmcErrorAkeSeqErr = 0x00800000U,
    QuorPortSdmmcErrorInvalidVoltRange = 0x01000000U,
    QuorPortSdmmcErrorAddrOutOfRange = 0x02000000U,
    QuorPortSdmmcErrorRequestNotApplicable = 0x04000000U,
    QuorPortSdmmcErrorInvalidParameter = 0x08000000U,
    QuorPortSdmmcErrorUnsupportedFeature = 0x10000000U,
    QuorPortSdmmcErrorBusy = 0x20000000U,
    QuorPortSdmmcErrorDma = 0x40000000U,
    QuorPortSdmmcErrorTimeout = 0x80000000U,
};

// How a command's response is awaited and checked.
typedef enum {
    QuorPortSdmmcResponseNone = 0, // wait until the command is sent
    QuorPortSdmmcResponseR1 = 1, // card status, checked for its error bits
    QuorPortSdmmcResponseR1b = 2, // R1 with busy on D0 (not awaited here)
    QuorPortSdmmcResponseR2 = 3, // 136-bit CID or CSD
    QuorPortSdmmcResponseR3 = 4, // OCR (no CRC)
    QuorPortSdmmcResponseR6 = 5, // published relative address and status
    QuorPortSdmmcResponseR7 = 6, // interface condition
} QuorPortSdmmcResponse;

// Command options.
enum : uint32_t {
    QuorPortSdmmcCommandTransfer = 1U << 0, // starts the data path (CMDTRANS)
    QuorPortSdmmcCommandStop = 1U << 1, // aborts the data path (CMDSTOP)
};

typedef struct {
    bool clock_falling_edge;
    bool power_save; // card clock only while the bus is active
    uint8_t bus_width; // 1, 4 or 8
    bool hardware_flow_control; // card clock stops while the FIFO cannot take more
    uint16_t clock_div; // card clock = kernel clock / (2 * clock_div); 0 passes it through
} QuorPortSdmmcInit;

typedef struct {
    uint32_t timeout; // card clock periods
    uint32_t length; // bytes
    uint32_t block_size; // bytes, a power of two up to 16384
    bool to_card;
} QuorPortSdmmcData;

// The kernel clock from PLL1 P (the pins are the GPIO driver's).
void quor_port_sdmmc_kernel_clock_select(void);

void quor_port_sdmmc_init(const QuorPortSdmmcInit* init);
uint16_t quor_port_sdmmc_get_clock_div(void);
uint8_t quor_port_sdmmc_get_bus_width(void);
void quor_port_sdmmc_set_ddr(bool enable);
bool quor_port_sdmmc_get_ddr(void);
void quor_port_sdmmc_power_on(void);
void quor_port_sdmmc_power_off(void);
bool quor_port_sdmmc_power_is_on(void);

// Sends command `index` with `argument`, waits for the response the type
// names and checks it. Answers the error bits, 0 on success; the response
// words stay readable with quor_port_sdmmc_get_response.
uint32_t quor_port_sdmmc_command(uint32_t index, uint32_t argument, QuorPortSdmmcResponse response,
                                 uint32_t options);
// Response register 0..3 of the last command (0 holds bits 127..96 of an
// R2 response, the whole response otherwise).
uint32_t quor_port_sdmmc_get_response(uint32_t word);
// Clears the transfer mark of the command register.
void quor_port_sdmmc_clear_transfer_mark(void);

void quor_port_sdmmc_config_data(const QuorPortSdmmcData* data);
// Zeroes the data length and data control registers.
void quor_port_sdmmc_data_reset(void);
uint32_t quor_port_sdmmc_read_fifo(void);
void quor_port_sdmmc_fifo_reset(void);

// The internal DMA moves the data path's bytes into or out of `buffer`
// (4-byte aligned).
void quor_port_sdmmc_dma_start(void* buffer);
void quor_port_sdmmc_dma_stop(void);

uint32_t quor_port_sdmmc_get_flags(void);
void quor_port_sdmmc_clear_flags(uint32_t flags);
void quor_port_sdmmc_irq_enable(uint32_t mask);
void quor_port_sdmmc_irq_disable(uint32_t mask);
}
