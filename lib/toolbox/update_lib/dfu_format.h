// DfuSe file layout and the walk over its elements, independent of where
// the bytes come from.
//
// A DfuSe file is an 11-byte prefix, one or more targets (a 274-byte target
// prefix followed by its image elements, each an 8-byte header and its
// bytes) and a 16-byte DFU suffix. All numbers are little-endian, as on the
// device, so the packed structures below are read straight from the file.
//
// The walk reads through a DfuSource (read, seek, size over any byte
// store): dfu_file.h binds it to a storage File; the host tools and tests
// use memory. The host package builder writes files with these same
// structures.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define DFU_PREFIX_SIGNATURE "DfuSe"
#define DFU_PREFIX_VERSION 1
#define DFU_SUFFIX_BCD_DFU 0x011A
#define DFU_SUFFIX_LENGTH 16
// CRC-32 of a whole file whose dwCRC holds the register of the bytes
// before it (the CRC without its final XOR).
#define DFU_CRC_RESIDUE 0xFFFFFFFFUL

typedef struct __attribute__((packed)) {
    char szSignature[5];
    uint8_t bVersion;
    uint32_t DFUImageSize;
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6];
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t reserved[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} DfuTargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress;
    uint32_t dwElementSize;
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU;
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength;
    uint32_t dwCRC;
} DfuSuffix;

static_assert(sizeof(DfuPrefix) == 11);
static_assert(sizeof(DfuTargetPrefix) == 274);
static_assert(sizeof(ImageElementHeader) == 8);
static_assert(sizeof(DfuSuffix) == 16);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the layout is read in place");

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// One block of an element: a whole page, or the element's tail, always at
// the start of page `page`. The page number is 16 bits wide: the flash has
// 512 pages, and a narrower number would alias bank 2 onto bank 1.
typedef bool (*DfuPageTaskCb)(uint16_t page, const uint8_t* block, uint16_t length);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
// Asked with an element's first address and then with its end (one past
// its last byte); false skips the element.
typedef bool (*DfuAddressValidationCb)(uint32_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb; // may be null
    void* context;                     // for progress_cb
} DfuUpdateTask;

// Where a walk reads from. read returns the bytes delivered (short at the
// end); seek is from the start or relative to the current position.
typedef struct {
    size_t (*read)(void* source, void* buffer, size_t size);
    bool (*seek)(void* source, uint32_t offset, bool from_start);
    uint64_t (*size)(void* source);
    void* source;
} DfuSource;

// The prefix rules for a file of file_size bytes: signature, version, and
// DFUImageSize equal to everything but the suffix.
bool dfu_check_prefix(const DfuPrefix* prefix, uint64_t file_size);
// The suffix rules: bLength, bcdDFU, then vendor, product and device.
bool dfu_check_suffix(const DfuSuffix* suffix, const DfuValidationParams* reference);

// The header checks of a file: seek to 0, read the prefix and the suffix,
// check both. The target count, 0 when invalid.
uint8_t dfu_source_validate_headers(const DfuSource* source, const DfuValidationParams* reference);

// Walks `targets` targets from just past the prefix. False only when the
// first seek fails or an element failed; a short read ends the walk.
bool dfu_source_process_targets(const DfuUpdateTask* task, const DfuSource* source, uint8_t targets);

// Processes the element whose data starts at the source's position. An
// element the address callback refuses at both ends is skipped; one it
// accepts at only one end lies partly outside and fails.
DfuUpdateBlockResult dfu_source_perform_task_for_update_pages(const DfuUpdateTask* task, const DfuSource* source,
                                                              const ImageElementHeader* header);

// The element headers of `targets` targets, before anything is written:
// false for an element that would fail the walk (alignment, partly outside
// what the address callback accepts) or whose data runs into the suffix.
// Reads only the headers; the task's page callback is not called.
bool dfu_source_check_elements(const DfuUpdateTask* task, const DfuSource* source, uint8_t targets);

// Address check for a walk that programs the internal flash, used as the
// walk's address callback: flash base <= address <= flash end. An element
// that ends exactly at the end of the flash is accepted (its end, one past
// its last byte, equals the flash end); one that starts at the end and has
// bytes is refused by its end check, so no byte outside the flash is ever
// accepted.
bool dfu_address_within(uint32_t address, uint32_t lower, uint32_t upper);
bool dfu_flash_address_check(uint32_t address);
}
