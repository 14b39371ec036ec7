// Fuzz target: battery calibration files, as the power service loads them
// from the card through the storage service on the simulated device, and
// as vantrel-card reads them.
//
// The input is the file. When the firmware loads it, every point of every
// curve must be the one the card tool decodes from the same bytes, and the
// charge of any reading (voltages and currents far outside the table
// included) must be a percentage. Loading and unloading leaves no Core heap
// allocated. The same bytes read as the tool's CSV of curves: whatever it
// accepts and can encode must decode to the same curves.
#include <bat_cal_file.h>
#include <device_fuzz.h>
#include <power/power_service/power_bat_cal.h>

#include <string>
#include <vector>

#include "storage_test_support.h"

namespace {

// The backup partition, where the factory's file lives, is mounted
// read-only; the loader reads any path the same way.
constexpr const char* kPath = "/ext/fuzz.bat_cal";

Storage* g_storage = nullptr;

const device_fuzz::Device kDevice = {
    .prepare =
        [](sim::Board& board) {
            std::string card = storage_test::make_card("bat_cal_fuzz", "300M");
            std::string error = board.sd_card.insert(sim::SdCardConfig{}, card);
            if(!error.empty()) device_fuzz::fail(error.c_str());
        },
    .setup = [] { g_storage = storage_test::start_services(); },
};

void check_firmware(const std::vector<uint8_t>& file) {
    if(!storage_test::put_file(g_storage, kPath, file)) device_fuzz::fail("the file could not be written");
    PowerBatCalibration* cal = power_load_bat_calibration(kPath);
    if(!cal) return;
    tools::BatCal decoded;
    std::string error;
    if(!tools::decode_bat_cal(file, &decoded, &error)) device_fuzz::fail("the firmware loads a file the tool refuses");
    if(decoded.curves.size() != cal->current_points || decoded.curves[0].size() != cal->percent_points)
        device_fuzz::fail("the firmware and the tool disagree on the file's shape");
    for(uint16_t b = 0; b < cal->current_points; b++)
        for(uint16_t i = 0; i < cal->percent_points; i++)
            if(power_bat_cal_point(cal, b, i) != decoded.curves[b][i])
                device_fuzz::fail("the firmware and the tool read a point differently");
    for(int32_t mv : {INT32_MIN, -1, 0, 2500, 3700, 4200, 65535, INT32_MAX})
        for(int32_t ma : {INT32_MIN, -3000, -1, 0, 2, 3000, INT32_MAX})
            if(power_get_battery_charge(cal, mv, ma) > 100) device_fuzz::fail("a charge above 100 %");
    power_unload_bat_calibration(cal);
}

void check_tool_csv(const uint8_t* data, size_t size) {
    tools::BatCal cal;
    std::string error;
    if(!tools::parse_bat_cal_csv(std::string(data, data + size), &cal, &error)) return;
    std::vector<uint8_t> file;
    if(!tools::encode_bat_cal(cal, &file, &error)) return;
    tools::BatCal back;
    if(!tools::decode_bat_cal(file, &back, &error) || back.curves != cal.curves ||
       back.current_range_ma != cal.current_range_ma || back.tolerance_percent != cal.tolerance_percent)
        device_fuzz::fail("an encoded calibration does not decode to its curves");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    device_fuzz::run(kDevice, [&file] { check_firmware(file); });
    check_tool_csv(data, size);
    return 0;
}
