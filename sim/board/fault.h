// Injectable faults: every model lists the ways it can be broken on purpose
// in one table of its own, and whoever runs the board (the simulator's
// --fault, the tests) applies them by name from these tables. The
// simulator's help text is made from the same rows, so a fault that exists
// is a fault that is documented.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace sim {

class Board;

struct FaultSpec {
    const char* name; // "flash-hang"
    // How the value is written in the help ("N", "MS"), and whether it may
    // be left out; nullptr: the fault takes no value.
    const char* value;
    bool value_optional;
    const char* help; // one line, what the fault does
    // Applies the fault to the powered board. `value` is what followed '='
    // (empty when nothing did). Empty string on success, else what is wrong.
    std::string (*apply)(Board& board, const std::string& value);
    // A fault on the card image file rather than on a model: runs on the
    // image before the card goes in. nullptr for board faults.
    std::string (*edit_image)(const std::string& image_path, const std::string& value) = nullptr;
};

// "name" or "name=value" split at the first '='.
struct FaultRequest {
    std::string name;
    std::string value;
    bool has_value = false;
};
FaultRequest parse_fault(const std::string& text);

// The fault named `name` in any model's table, or nullptr.
const FaultSpec* find_fault(const std::string& name);
// Every table, in board order.
std::vector<std::span<const FaultSpec>> fault_tables();
// The --fault help: one line per fault, two spaces in, the help aligned.
std::string fault_help_text();

// Applies `text` ("name" or "name=value") to the board, or edits the card
// image for an image fault (the other call does nothing for it). Empty on
// success, else the reason.
std::string apply_board_fault(Board& board, const std::string& text);
std::string apply_image_fault(const std::string& image_path, const std::string& text);

// Value helpers for the tables: a decimal count, or "" with `fallback`
// when the value may be left out. -1 when it is not a number.
long fault_count(const std::string& value, long fallback);

} // namespace sim
