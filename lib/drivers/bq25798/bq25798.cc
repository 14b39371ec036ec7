/*
 * Controls a battery charger chip by reading and writing its registers over I2C. The driver keeps
 * no state of its own: each call goes to the bus, and settings live only in the chip. Init just
 * confirms the part number; set_cfg then writes the working setup, and the limit, charge and power
 * calls adjust it afterwards. Most calls report a failed transfer as false, but bq25798_adc_enable
 * and bq25798_power_switch drop the result.
 */
#include "bq25798.h"

#include <quor/core/check.h>
#include <quor/core/log.h>

#include <cstring>

#define TAG "bq25798"

namespace {

// Block reads name only their first register here and run on through the ones that follow.
enum : uint8_t {
    kRegChargeVoltageLimit = 0x01,
    kRegChargeCurrentLimit = 0x03,
    kRegInputCurrentLimit = 0x06,
    kRegTerminationControl = 0x09,
    kRegChargerControl0 = 0x0F,
    kRegChargerControl1 = 0x10,
    kRegChargerControl2 = 0x11,
    kRegChargerControl3 = 0x12,
    kRegChargerControl5 = 0x14,
    kRegNtcControl0 = 0x17,
    kRegNtcControl1 = 0x18,
    kRegChargerStatus0 = 0x1B,
    kRegFaultStatus0 = 0x20,
    kRegChargerFlag0 = 0x22,
    kRegChargerMask0 = 0x28,
    kRegChargerMask1 = 0x29,
    kRegChargerMask2 = 0x2A,
    kRegChargerMask3 = 0x2B,
    kRegAdcControl = 0x2E,
    kRegIbusAdc = 0x31,
    kRegVbatAdc = 0x3B,
    kRegPartInformation = 0x48,
};

constexpr uint8_t kRegRst = 1U << 6;
constexpr uint8_t kEnChg = 1U << 5;
constexpr uint8_t kWdRst = 1U << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kSdrvDly = 1U << 0;
constexpr uint8_t kSdrvCtrlMask = 0x06;
constexpr uint8_t kPfmFwdDis = 1U << 4;
constexpr uint8_t kEnExtIlim = 1U << 1;
constexpr uint8_t kEnIbat = 1U << 5;
constexpr uint8_t kSfetPresent = 1U << 7;
constexpr uint8_t kAdcEn = 1U << 7;
constexpr uint8_t kPartNumber = 3;

// Hands the handle back so that one-line functions can check it inside the call.
QuorHalI2cBusHandle* checked(QuorHalI2cBusHandle* handle) {
    quor_check(handle);
    return handle;
}

bool read(QuorHalI2cBusHandle* h, uint8_t reg, uint8_t* data, size_t size) {
    return quor_hal_i2c_read_mem(h, BQ25798_ADDRESS, reg, data, size, BQ25798_TIMEOUT_MS);
}

bool write8(QuorHalI2cBusHandle* h, uint8_t reg, uint8_t value) {
    return quor_hal_i2c_write_reg_8(h, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

bool write16(QuorHalI2cBusHandle* h, uint8_t reg, uint16_t value) {
    return quor_hal_i2c_write_reg_16(h, BQ25798_ADDRESS, reg, value, BQ25798_TIMEOUT_MS);
}

// Read, change the bits of `mask` to `value`, write back.
bool modify(QuorHalI2cBusHandle* h, uint8_t reg, uint8_t mask, uint8_t value) {
    // The read and the write are separate transfers, so a change made to the register in between
    // would be lost.
    uint8_t v = 0;
    if(!read(h, reg, &v, 1)) return false;
    // Bits of value outside the mask are dropped: 0x15 with mask 0x0F and value 0x08 becomes 0x18.
    v = (uint8_t)((v & ~mask) | (value & mask));
    return write8(h, reg, v);
}

// The chip sends the high byte first: 0x01, 0xF4 is 500.
uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }

} // namespace

extern "C" {

bool bq25798_init(QuorHalI2cBusHandle* handle) {
    checked(handle);
    uint8_t info = 0;
    bool ret = read(handle, kRegPartInformation, &info, 1);
    // An info byte of 0x19 splits into part 3, revision 1.
    uint8_t pn = (info >> 3) & 0x07;
    uint8_t rev = info & 0x07;
    QUOR_LOG_I(TAG, "ret: %u pn: %u rev: %u", ret, pn, rev);
    return ret && pn == kPartNumber;
}

// Writes the whole register, so its other fields become 0. The chip's settings are reset, so
// set_cfg has to run again.
bool bq25798_reset(QuorHalI2cBusHandle* handle) { return write8(checked(handle), kRegTerminationControl, kRegRst); }

bool bq25798_set_cfg(QuorHalI2cBusHandle* handle) {
    checked(handle);
    // The watchdog field is in the mask but not in the value, so it becomes 0 and the watchdog is
    // off. Each later step uses &= so that it is still attempted after a failure; false therefore
    // means a partly applied setup.
    bool ok = modify(handle, kRegChargerControl1, kWdRst | kWatchdogMask, kWdRst);
    ok &= write8(handle, kRegChargerMask0, 0xFE); // only VBUS present interrupts
    ok &= write8(handle, kRegChargerMask1, 0xFF);
    ok &= write8(handle, kRegChargerMask2, 0xFF);
    ok &= write8(handle, kRegChargerMask3, 0xFF);
    ok &= write8(handle, kRegAdcControl, kAdcEn); // continuous, default sample width, no averaging
    ok &= write8(handle, kRegChargerControl2, 0x00); // no input detection or HVDCP; power path idle
    ok &= modify(handle, kRegChargerControl3, kPfmFwdDis, kPfmFwdDis);
    // kEnExtIlim is only in the mask, so it is cleared while the other two bits are set.
    ok &= modify(handle, kRegChargerControl5, kEnExtIlim | kEnIbat | kSfetPresent, kEnIbat | kSfetPresent);
    ok &= write8(handle, kRegNtcControl0, 0x72); // JEITA_VSET 3, JEITA_ISETH 2, JEITA_ISETC 1
    ok &= write8(handle, kRegNtcControl1, 0x34); // TS_COOL 5 C, TS_WARM 55 C, BHOT 60 C, BCOLD -10 C
    ok &= bq25798_set_input_current_limit(handle, 500);
    return ok;
}

void bq25798_adc_enable(QuorHalI2cBusHandle* handle, bool enable) {
    // Enabling writes the same value as set_cfg, so conversion resumes in the same mode.
    write8(checked(handle), kRegAdcControl, enable ? kAdcEn : 0);
}

bool bq25798_get_charger_status(QuorHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    checked(handle);
    quor_check(status);
    // The struct's size decides how many registers are read, so its layout must match them byte
    // for byte. Going through raw leaves status untouched when the read fails.
    uint8_t raw[sizeof(Bq25798ChargerStatus)];
    if(!read(handle, kRegChargerStatus0, raw, sizeof raw)) return false;
    std::memcpy(status, raw, sizeof raw);
    return true;
}

bool bq25798_get_charger_fault(QuorHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    checked(handle);
    quor_check(fault);
    uint8_t raw[sizeof(Bq25798ChargerFault)];
    if(!read(handle, kRegFaultStatus0, raw, sizeof raw)) return false;
    std::memcpy(fault, raw, sizeof raw);
    return true;
}

bool bq25798_get_charger_irq_flags(QuorHalI2cBusHandle* handle, uint32_t* flags) {
    checked(handle);
    quor_check(flags);
    // Register 0x22 ends up in bits 0 to 7 and 0x25 in bits 24 to 31.
    uint8_t raw[4];
    if(!read(handle, kRegChargerFlag0, raw, sizeof raw)) return false;
    *flags = (uint32_t)raw[0] | (uint32_t)raw[1] << 8 | (uint32_t)raw[2] << 16 | (uint32_t)raw[3] << 24;
    return true;
}

// Reads two separate blocks. If the second fails, the first three fields are already new while the
// rest keep their old values.
bool bq25798_get_adc_values(QuorHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    checked(handle);
    quor_check(values);
    uint8_t a[6];
    if(!read(handle, kRegIbusAdc, a, sizeof a)) return false;
    values->usb_i = be16(a);
    // The battery current is signed: 0xFF38 reads as -200.
    values->bat_i = (int16_t)be16(a + 2);
    values->usb_v = be16(a + 4);
    uint8_t b[8];
    if(!read(handle, kRegVbatAdc, b, sizeof b)) return false;
    values->bat_v = be16(b);
    values->sys_v = be16(b + 2);
    // The factor is 100 / 1024, so a raw 512 is 50 percent.
    values->temp_bat_pct = (float)be16(b + 4) * 0.0976563f;
    values->temp_charger = (float)be16(b + 6) * 0.5f;
    return true;
}

bool bq25798_set_input_current_limit(QuorHalI2cBusHandle* handle, uint32_t current_ma) {
    checked(handle);
    quor_check(current_ma <= 3300);
    // The register counts 10 mA steps and the division rounds down: 505 becomes 50, which is 500
    // mA.
    return write16(handle, kRegInputCurrentLimit, (uint16_t)(current_ma / 10));
}

bool bq25798_set_charge_current_limit(QuorHalI2cBusHandle* handle, uint32_t current_ma) {
    checked(handle);
    quor_check(current_ma <= 5000);
    // The largest accepted current gives 500, which fits the 9-bit mask, so no value is cut.
    return write16(handle, kRegChargeCurrentLimit, (uint16_t)((current_ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(QuorHalI2cBusHandle* handle, uint32_t voltage_mv) {
    checked(handle);
    quor_check(voltage_mv <= 4200);
    // Steps of 10 mV: 4200 becomes 420.
    return write16(handle, kRegChargeVoltageLimit, (uint16_t)((voltage_mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(QuorHalI2cBusHandle* handle, bool enable) {
    return modify(checked(handle), kRegChargerControl0, kEnChg, enable ? kEnChg : 0);
}

bool bq25798_is_charge_enabled(QuorHalI2cBusHandle* handle) {
    uint8_t v = 0;
    // A failed read also answers false, just like charging being off.
    return read(checked(handle), kRegChargerControl0, &v, 1) && (v & kEnChg);
}

void bq25798_power_switch(QuorHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    checked(handle);
    quor_check((uint32_t)mode <= Bq25798PowerReset);
    // The mode goes into bits 1 and 2 and kSdrvDly is set with it: a mode of 2 writes 0x05 into
    // those three bits and leaves the rest alone.
    modify(handle, kRegChargerControl2, kSdrvCtrlMask | kSdrvDly, (uint8_t)(mode << 1) | kSdrvDly);
}
}
