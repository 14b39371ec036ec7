// Injectable faults: every model lists the ways it can be broken on purpose
// in one table of its own, and whoever runs the board (the simulator's
// --fault, the tests) applies them by name from these tables. The
// simulator's help text is made from the same rows, so a fault that exists
// is a fault that is documented.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

class Board;

struct FaultSpec {
    const char* name; // "flash-hang"
    const char* usage; // as the help shows it: "flash-hang[=N]"
    enum Takes { None, Optional, Required, Text } takes; // Text: more than one number
    uint64_t fallback; // the number when an Optional one goes without
    uint64_t min;
    uint64_t max;
    const char* help; // what it does; '\n' starts a continuation line
    // Applies the fault to the powered board with its number. Empty on
    // success, else why it cannot (for what depends on the board).
    std::string (*apply)(Board& board, uint64_t value);
    // Not a model's: the simulator edits the card image around the run.
    bool on_image = false;
    // For a Text value: checks it, and with a board applies it; the reason
    // when it is not one, else "".
    std::string (*apply_text)(Board* board, const std::string& value) = nullptr;
};

// A decimal count from 0 to `max`: digits only, no sign, no overflow.
bool parse_count(const std::string& text, uint64_t max, uint64_t* out);

// Every table, in board order.
std::vector<std::span<const FaultSpec>> fault_tables();
// "name" or "name=N" against the tables: empty and the row and number,
// or what is wrong with it. A fault of the models that list theirs as
// names (the display hardware) has no row here (null): its model checks
// its value when it is applied.
std::string parse_fault(const std::string& text, const FaultSpec** spec, uint64_t* value);
// The --fault help: one line per fault, two spaces in, the help aligned.
std::string fault_help_text();
// Parses and applies `text` to the board, a row of the tables or a model's
// own fault (image faults are left to the caller). Empty on success, else
// the reason.
std::string apply_board_fault(Board& board, const std::string& text);

} // namespace sim
