/*
 * Turns the results of one run into two files: a JSON report and a JUnit XML result for CI
 * systems. Each writer builds its whole text in memory, hands it to write_text, and returns an
 * empty string on success or a short error text on failure. Both only read the report and share no
 * state, so they can be called in any order. The JSON goes through a cJSON tree, while the XML is
 * put together by hand and relies on xml() for escaping.
 */
#include "run_report.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

std::string write_text(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if(!f) return "cannot write " + path;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the test so that the file is closed even after a short write. It also
    // flushes, so a full disk may show up only here.
    return std::fclose(f) == 0 && ok ? "" : "cannot write " + path;
}

// The caller owns the returned array until it attaches it to a tree.
cJSON* strings(const std::vector<std::string>& list) {
    cJSON* a = cJSON_CreateArray();
    for(const std::string& s : list) cJSON_AddItemToArray(a, cJSON_CreateString(s.c_str()));
    return a;
}

void add_path(cJSON* o, const char* key, const std::string& path) {
    if(path.empty())
        cJSON_AddNullToObject(o, key);
    else
        cJSON_AddStringToObject(o, key, path.c_str());
}

// Text for an XML attribute or element: markup characters escaped, line
// breaks kept as references, other control characters (not allowed in
// XML 1.0) as '?', so any status text stays well-formed.
std::string xml(const std::string& text) {
    std::string out;
    // The unsigned type matters: as negative signed values, UTF-8 bytes from 0x80 up would pass
    // the c < 0x20 test and become '?'.
    for(unsigned char c : text) {
        switch(c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // An XML parser reads a raw line break in an attribute as a space; the reference keeps the
        // findings in a failure message on separate lines.
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c < 0x20 || c == 0x7F ? '?' : (char)c;
        }
    }
    return out;
}

} // namespace

std::string write_json_report(const std::string& path, const RunReport& r) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "outcome", r.outcome.c_str());
    cJSON_AddNumberToObject(root, "exit_status", r.exit_status);
    cJSON_AddStringToObject(root, "status", r.status.c_str());
    // Left out when the run did not crash, as "unchecked" is when empty; empty paths are written
    // as null instead.
    if(r.crashed) cJSON_AddStringToObject(root, "crash_note", r.crash_note.c_str());
    // The child returned here already belongs to root. Objects made with cJSON_CreateObject belong
    // to no tree until cJSON_AddItemToArray attaches them.
    cJSON* time = cJSON_AddObjectToObject(root, "time");
    cJSON_AddNumberToObject(time, "device_ms", r.device_time_ms);
    cJSON_AddStringToObject(time, "mode", r.real_time ? "real" : "virtual");
    cJSON_AddNumberToObject(time, "host_s", r.host_time_s);
    cJSON* stages = cJSON_AddArrayToObject(root, "stages");
    for(const RunReport::Stage& s : r.stages) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "stage", s.number);
        cJSON_AddStringToObject(o, "name", s.name.c_str());
        cJSON_AddNumberToObject(o, "device_ms", s.device_time_ms);
        cJSON_AddNumberToObject(o, "card_commands", (double)s.card_commands);
        cJSON_AddNumberToObject(o, "blocks_read", (double)s.blocks_read);
        cJSON_AddNumberToObject(o, "blocks_written", (double)s.blocks_written);
        cJSON_AddItemToArray(stages, o);
    }
    cJSON* heap = cJSON_AddObjectToObject(root, "heap");
    cJSON_AddNumberToObject(heap, "total", (double)r.heap_total);
    // Peak use follows from the lowest free amount: a total of 1000 with 200 lowest free gives
    // 800.
    cJSON_AddNumberToObject(heap, "peak_use", (double)(r.heap_total - r.heap_lowest_free));
    cJSON_AddNumberToObject(heap, "lowest_free", (double)r.heap_lowest_free);
    cJSON* checks = cJSON_AddArrayToObject(root, "checks");
    for(const CheckLine& c : r.checks) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "check", c.text.c_str());
        cJSON_AddBoolToObject(o, "ok", c.ok);
        cJSON_AddItemToArray(checks, o);
    }
    if(!r.unchecked.empty()) cJSON_AddStringToObject(root, "unchecked", r.unchecked.c_str());
    cJSON_AddItemToObject(root, "package_findings", strings(r.findings));
    cJSON* pictures = cJSON_AddObjectToObject(root, "pictures");
    cJSON* scenes = cJSON_AddArrayToObject(pictures, "scenes");
    for(const RunReport::Scene& s : r.scenes) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "name", s.name.c_str());
        cJSON_AddNumberToObject(o, "shown_at_ms", s.shown_at_ms);
        cJSON_AddNumberToObject(o, "shown_for_ms", s.shown_for_ms);
        cJSON_AddBoolToObject(o, "settled", s.settled);
        add_path(o, "front", s.front);
        add_path(o, "back", s.back);
        cJSON_AddItemToArray(scenes, o);
    }
    add_path(pictures, "contact_sheet", r.contact_sheet);
    add_path(pictures, "last_front", r.last_front);
    add_path(pictures, "last_back", r.last_back);
    cJSON_AddItemToObject(pictures, "animations", strings(r.animations));
    add_path(pictures, "frames_dir", r.frames_dir);
    cJSON_AddNumberToObject(pictures, "frames", (double)r.frames);
    cJSON_AddStringToObject(root, "output", r.out_dir.c_str());
    char* text = cJSON_Print(root);
    // cJSON_Print returns null on failure. Success ends in at least a newline, so an empty string
    // can stand for failure below.
    std::string out = text ? std::string(text) + "\n" : "";
    std::free(text);
    cJSON_Delete(root);
    if(out.empty()) return "cannot encode the report";
    return write_text(path, out);
}

std::string write_junit(const std::string& path, const RunReport& r) {
    struct Case {
        std::string name;
        enum { Pass, Fail, Skip } result;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"outcome", r.exit_status == 0 ? Case::Pass : Case::Fail,
                     r.outcome + " (exit status " + std::to_string(r.exit_status) + "; status: " + r.status + ")"});
    cases.push_back({"package check", r.findings.empty() ? Case::Pass : Case::Fail, ""});
    // The findings go into the case just pushed, so this loop must run before another case is
    // added.
    for(const std::string& f : r.findings) cases.back().message += f + "\n";
    // A check's name is its text up to what it measured ("... (2510.0 ms
    // from ...)"), so that a CI system keeps one history per check.
    for(const CheckLine& c : r.checks)
        cases.push_back({c.text.substr(0, c.text.find(" (")), c.ok ? Case::Pass : Case::Fail, c.text});
    // A skipped case counts towards the total and the skipped number, but not as a failure.
    if(!r.unchecked.empty()) cases.push_back({"checks of what the device wrote", Case::Skip, r.unchecked});
    // The totals stand in the opening tags, so they are counted before any case is written.
    size_t failures = 0, skipped = 0;
    for(const Case& c : cases) {
        failures += c.result == Case::Fail;
        skipped += c.result == Case::Skip;
    }
    char head[256];
    // snprintf cuts the text at 255 characters, so only counts and times go in here; text of open
    // length is appended to the string later.
    std::snprintf(head, sizeof head,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<testsuites tests=\"%zu\" failures=\"%zu\" skipped=\"%zu\" time=\"%.3f\">\n"
                  "  <testsuite name=\"vantrel-sim\" tests=\"%zu\" failures=\"%zu\" skipped=\"%zu\" time=\"%.3f\">\n",
                  cases.size(), failures, skipped, r.host_time_s, cases.size(), failures, skipped, r.host_time_s);
    std::string out = head;
    for(const Case& c : cases) {
        out += "    <testcase classname=\"vantrel-sim\" name=\"" + xml(c.name) + "\"";
        // A pass needs no body when its message adds nothing to its name. A check text without "
        // (" is its own name and ends here, while "Flash matches (12 ms)" is named "Flash matches"
        // and keeps the full text in system-out.
        if(c.result == Case::Pass && (c.message.empty() || c.message == c.name)) {
            out += "/>\n";
            continue;
        }
        out += ">\n      ";
        if(c.result == Case::Pass) out += "<system-out>" + xml(c.message) + "</system-out>";
        if(c.result == Case::Fail) out += "<failure message=\"" + xml(c.message) + "\"/>";
        if(c.result == Case::Skip) out += "<skipped message=\"" + xml(c.message) + "\"/>";
        out += "\n    </testcase>\n";
    }
    out += "    <system-out>" + xml("device time " + std::to_string(r.device_time_ms) + " ms; output " + r.out_dir) +
           "</system-out>\n  </testsuite>\n</testsuites>\n";
    return write_text(path, out);
}

} // namespace sim
