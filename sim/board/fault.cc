#include "fault.h"

#include "board.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

FaultRequest parse_fault(const std::string& text) {
    FaultRequest r;
    size_t eq = text.find('=');
    r.name = text.substr(0, eq);
    if(eq != std::string::npos) {
        r.value = text.substr(eq + 1);
        r.has_value = true;
    }
    return r;
}

std::vector<std::span<const FaultSpec>> fault_tables() {
    return {CoprocModel::faults(), FlashModel::faults(),     SdCardModel::faults(),
            Bq25798Model::faults(), BatteryModel::faults(), UsbSupplyModel::faults()};
}

const FaultSpec* find_fault(const std::string& name) {
    for(auto table : fault_tables())
        for(const FaultSpec& f : table)
            if(name == f.name) return &f;
    return nullptr;
}

std::string fault_help_text() {
    auto left = [](const FaultSpec& f) {
        std::string s = f.name;
        if(f.value) s += f.value_optional ? std::string("[=") + f.value + "]" : std::string("=") + f.value;
        return s;
    };
    size_t width = 0;
    for(auto table : fault_tables())
        for(const FaultSpec& f : table) width = std::max(width, left(f).size());
    std::string out;
    for(auto table : fault_tables()) {
        for(const FaultSpec& f : table) {
            std::string l = left(f);
            out += "  " + l + std::string(width + 2 - l.size(), ' ');
            // Continuation lines of a long help start under the first.
            std::string help = f.help;
            for(size_t nl; (nl = help.find('\n')) != std::string::npos;) {
                out += help.substr(0, nl) + "\n" + std::string(width + 4, ' ');
                help.erase(0, nl + 1);
            }
            out += help + "\n";
        }
    }
    return out;
}

namespace {

std::string check_value(const FaultSpec& f, const FaultRequest& r) {
    if(!f.value && r.has_value) return std::string(f.name) + " takes no value";
    if(f.value && !f.value_optional && !r.has_value) return std::string(f.name) + " needs a value: " + f.value;
    return "";
}

} // namespace

std::string apply_board_fault(Board& board, const std::string& text) {
    FaultRequest r = parse_fault(text);
    const FaultSpec* f = find_fault(r.name);
    if(!f) return "unknown fault '" + r.name + "' (see --help)";
    std::string err = check_value(*f, r);
    if(!err.empty() || !f->apply) return err;
    return f->apply(board, r.value);
}

std::string apply_image_fault(const std::string& image_path, const std::string& text) {
    FaultRequest r = parse_fault(text);
    const FaultSpec* f = find_fault(r.name);
    if(!f) return "unknown fault '" + r.name + "' (see --help)";
    std::string err = check_value(*f, r);
    if(!err.empty() || !f->edit_image) return err;
    return f->edit_image(image_path, r.value);
}

long fault_count(const std::string& value, long fallback) {
    if(value.empty()) return fallback;
    char* end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    return end && *end == 0 && v >= 0 ? v : -1;
}

} // namespace sim
