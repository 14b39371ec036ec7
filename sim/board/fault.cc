/*
 * Finds a fault by name, checks its value and applies it to the board. parse_fault() searches the
 * models' tables first and then the names listed by the board's other models, and hands back a
 * row, or a null row for the latter. apply_board_fault() goes by that result: it calls the row's
 * own function or passes name and value on to the board.
 */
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
        // Tested before multiplying, so v never passes max or wraps. With max 255, "256" reaches v
        // = 25 and d = 6, and (255 - 6) / 10 = 24 refuses it, while "255" gives 25 and passes.
        if(d > max || v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

std::vector<std::span<const FaultSpec>> fault_tables() {
    return {CoprocModel::faults(), FlashModel::faults(),     SdCardModel::faults(),
            Bq25798Model::faults(), BatteryModel::faults(), UsbSupplyModel::faults(), UsbCoreModel::faults(),
            SaiModel::faults(), Board::faults()};
}

namespace {

// The faults of the models that list theirs as names and help (the display
// hardware): they check their own values when they are injected.
bool model_fault(const std::string& name) {
    // A fault listed with a value part after an equals sign is matched on the part before it.
    for(const ModelFault& f : Board::get().model_faults())
        if(f.name == name || f.name.rfind(name + "=", 0) == 0) return true;
    return false;
}

} // namespace

std::string parse_fault(const std::string& text, const FaultSpec** spec, uint64_t* value) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const FaultSpec* k = nullptr;
    for(auto table : fault_tables())
        for(const FaultSpec& f : table)
            if(name == f.name) k = &f;
    *spec = k;
    if(!k) return model_fault(name) ? "" : "unknown fault '" + name + "'";
    if(eq == std::string::npos) {
        if(k->takes == FaultSpec::Required || k->takes == FaultSpec::Text)
            return name + " needs a number: " + k->usage;
        *value = k->fallback;
        return "";
    }
    if(k->takes == FaultSpec::None) return name + " takes no number";
    // With no board the value is only checked, and the number stays unset.
    if(k->takes == FaultSpec::Text) return k->apply_text(nullptr, text.substr(eq + 1));
    if(!parse_count(text.substr(eq + 1), k->max, value) || *value < k->min)
        return name + ": '" + text.substr(eq + 1) + "' is not a whole number from " + std::to_string(k->min) +
               " to " + std::to_string(k->max);
    return "";
}

std::string fault_help_text() {
    size_t width = 0;
    for(auto table : fault_tables())
        for(const FaultSpec& f : table) width = std::max(width, std::string(f.usage).size());
    const std::vector<ModelFault> model = Board::get().model_faults();
    for(const ModelFault& f : model) width = std::max(width, f.name.size());
    std::string out;
    for(auto table : fault_tables()) {
        for(const FaultSpec& f : table) {
            std::string usage = f.usage;
            // Help starts at column width + 4: two spaces, the usage, then padding. At width 18
            // the 14 characters of flash-hang[=N] get 6 spaces, which makes 22.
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
    for(const ModelFault& f : model) out += "  " + f.name + std::string(width + 2 - f.name.size(), ' ') + f.help + "\n";
    return out;
}

std::string apply_board_fault(Board& board, const std::string& text) {
    const FaultSpec* spec = nullptr;
    uint64_t value = 0;
    std::string err = parse_fault(text, &spec, &value);
    if(!err.empty()) return err;
    if(!spec) {
        const size_t eq = text.find('=');
        return board.inject_fault(text.substr(0, eq), eq == std::string::npos ? "" : text.substr(eq + 1));
    }
    if(spec->on_image) return "";
    // parse_fault() has refused a Text fault without a value, so the equals sign is there to find.
    if(spec->takes == FaultSpec::Text) return spec->apply_text(&board, text.substr(text.find('=') + 1));
    return spec->apply(board, value);
}

} // namespace sim
