#include "fault.h"

#include "board.h"

#include <algorithm>

namespace sim {

bool parse_count(const std::string& text, uint64_t max, uint64_t* out) {
    if(text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for(char c : text) {
        if(c < '0' || c > '9') return false;
        const uint64_t d = (uint64_t)(c - '0');
        if(d > max || v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

std::vector<std::span<const FaultSpec>> fault_tables() {
    return {CoprocModel::faults(), FlashModel::faults(),     SdCardModel::faults(),
            Bq25798Model::faults(), BatteryModel::faults(), UsbSupplyModel::faults(), UsbCoreModel::faults(),
            SaiModel::faults()};
}

std::string parse_fault(const std::string& text, const FaultSpec** spec, uint64_t* value) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const FaultSpec* k = nullptr;
    for(auto table : fault_tables())
        for(const FaultSpec& f : table)
            if(name == f.name) k = &f;
    if(!k) return "unknown fault '" + name + "'";
    *spec = k;
    if(eq == std::string::npos) {
        if(k->takes == FaultSpec::Required) return name + " needs a number: " + k->usage;
        *value = k->fallback;
        return "";
    }
    if(k->takes == FaultSpec::None) return name + " takes no number";
    if(!parse_count(text.substr(eq + 1), k->max, value) || *value < k->min)
        return name + ": '" + text.substr(eq + 1) + "' is not a whole number from " + std::to_string(k->min) +
               " to " + std::to_string(k->max);
    return "";
}

std::string fault_help_text() {
    size_t width = 0;
    for(auto table : fault_tables())
        for(const FaultSpec& f : table) width = std::max(width, std::string(f.usage).size());
    std::string out;
    for(auto table : fault_tables()) {
        for(const FaultSpec& f : table) {
            std::string usage = f.usage;
            out += "  " + usage + std::string(width + 2 - usage.size(), ' ');
            // Continuation lines start under the first.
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

std::string apply_board_fault(Board& board, const std::string& text) {
    const FaultSpec* spec = nullptr;
    uint64_t value = 0;
    std::string err = parse_fault(text, &spec, &value);
    if(!err.empty() || spec->on_image) return err;
    return spec->apply(board, value);
}

} // namespace sim
