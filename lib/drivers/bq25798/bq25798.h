// TI BQ25798 buck-boost charger: identification, configuration, status,
// faults, interrupt flags, ADC, the limits, charge enable and the power
// path switch, as register accesses over I2C.
//
// Every call takes the charger's bus handle, which the caller has acquired
// and holds across the call; the driver keeps no state of its own. Results
// say whether the transfers went through.
#pragma once

#include <quor_hal/quor_hal_i2c.h>

#include <cstdint>

extern "C" {

typedef enum : uint8_t {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum : uint8_t {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum : uint8_t {
    Bq25798ChargerStatusIcoStatDisabled = 0,
    Bq25798ChargerStatusIcoStatOptimization = 1,
    Bq25798ChargerStatusIcoStatMaximum = 2,
} Bq25798ChargerStatusIcoStat;

// Registers 0x1B..0x1F, bits numbered across the 40 bits.
typedef struct {
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;

    uint8_t bc1_2_done_stat : 1;
    Bq25798ChargerStatusVbusStat vbus_stat : 4;
    Bq25798ChargerStatusChargeStat chg_stat : 3;

    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t : 3;
    Bq25798ChargerStatusIcoStat ico_stat : 2;

    uint8_t : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;

    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t : 3;
} Bq25798ChargerStatus;

// Registers 0x20 and 0x21.
typedef struct {
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;

    uint8_t : 2;
    uint8_t therm_shut : 1;
    uint8_t : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

static_assert(sizeof(Bq25798ChargerStatus) == 5, "status is the five status registers");
static_assert(sizeof(Bq25798ChargerFault) == 2, "faults are the two fault registers");

// Interrupt flags (registers 0x22..0x25, first byte lowest).
typedef enum : uint32_t {
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAC1Present = 0x2,
    Bq25798ChargerFlagAC2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSrc = 0x10,
    Bq25798ChargerFlagWd = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBC12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermReg = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagICOStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTmr = 0x10000,
    Bq25798ChargerFlagPreChgTmr = 0x20000,
    Bq25798ChargerFlagTrickleChgTmr = 0x40000,
    Bq25798ChargerFlagFastChgTmr = 0x80000,
    Bq25798ChargerFlagVsysMinReg = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    Bq25798ChargerFlagTsHot = 0x1000000,
    Bq25798ChargerFlagTsWarm = 0x2000000,
    Bq25798ChargerFlagTsCool = 0x4000000,
    Bq25798ChargerFlagTsCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
} Bq25798ChargerFlag;

typedef struct {
    uint16_t bat_v; // mV
    int16_t bat_i; // mA, positive while charging
    uint16_t usb_v; // mV
    uint16_t usb_i; // mA
    uint16_t sys_v; // mV
    float temp_bat_pct; // TS as percent of REGN
    float temp_charger; // die, degrees C
} Bq25798AdcValues;

typedef enum : uint8_t {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,
    Bq25798PowerReset = 3,
} Bq25798PowerSwitch;

// 8-bit form of the 7-bit address 0x6B.
#define BQ25798_ADDRESS 0xD6
#define BQ25798_TIMEOUT_MS 50

// True when the part answers and is a BQ25798 (part number 3).
bool bq25798_init(QuorHalI2cBusHandle* handle);
bool bq25798_reset(QuorHalI2cBusHandle* handle);
// Watchdog off, only the VBUS-present interrupt unmasked, ADC running, no
// input detection, the thermistor windows, 500 mA input current.
bool bq25798_set_cfg(QuorHalI2cBusHandle* handle);
void bq25798_adc_enable(QuorHalI2cBusHandle* handle, bool enable);
bool bq25798_get_charger_status(QuorHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(QuorHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// Reading clears the flags in the charger.
bool bq25798_get_charger_irq_flags(QuorHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(QuorHalI2cBusHandle* handle, Bq25798AdcValues* values);
// Limits above 3300 mA, 5000 mA and 4200 mV are fatal checks.
bool bq25798_set_input_current_limit(QuorHalI2cBusHandle* handle, uint32_t current_ma);
bool bq25798_set_charge_current_limit(QuorHalI2cBusHandle* handle, uint32_t current_ma);
bool bq25798_set_charge_voltage_limit(QuorHalI2cBusHandle* handle, uint32_t voltage_mv);
bool bq25798_charge_enable(QuorHalI2cBusHandle* handle, bool enable);
bool bq25798_is_charge_enabled(QuorHalI2cBusHandle* handle);
// Commands the power path at once (no 10 s delay); the other bits of the
// register stay.
void bq25798_power_switch(QuorHalI2cBusHandle* handle, Bq25798PowerSwitch mode);
}
