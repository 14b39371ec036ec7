/*
 * Reads an update package from a folder or a card image and lists, as findings, what the device
 * would do with it. A PackageSource hides where the files lie, so the checker works on device
 * paths such as "/ext/..." alone. The walk starts at the pointer file, takes the part selection
 * from the session file, then reads the manifest, which fills in the paths and flags that the
 * firmware, co-processor and archive checks work from. A broken pointer or manifest ends the walk
 * early, since nothing after it could be resolved. Findings gather in one list, and repeated ones
 * are dropped before the caller gets them.
 */
#include "package_checker.h"
#include "package_builder.h"

#include <card_image.h>
#include <cjson/cJSON.h>
#include <microtar.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/path.h>
#include <toolbox/update_lib/dfu_format.h>
#include <toolbox/update_lib/resources/resource_manifest.h>
#include <toolbox/update_lib/update_json.h>
#include <toolbox/update_lib/update_manifest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace package {

namespace {

constexpr const char* kPointerPath = "/ext/.sys_update.txt";
constexpr const char* kSessionPath = "/ext/.update_session.json";
constexpr const char* kResourceManifestPath = "/ext/Manifest";
// The pointer text is cut to this length before anything else looks at it, so a longer path is
// judged by its first 255 bytes.
constexpr size_t kPointerMax = 255;

// ---- sources -----------------------------------------------------------------

class FolderSource : public PackageSource {
public:
    explicit FolderSource(fs::path root)
        : root_(std::move(root)) {}
    // A folder or an absent path is refused before opening; the error_code overload makes a failed
    // lookup return false instead of throwing. An empty file counts as read and leaves an empty
    // vector, so callers test for emptiness themselves where it matters, as pointer() and
    // manifest() do.
    bool read(const std::string& device_path, std::vector<uint8_t>* out) override {
        std::error_code ec;
        fs::path p = host(device_path);
        if(!fs::is_regular_file(p, ec)) return false;
        std::ifstream in(p, std::ios::binary);
        out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !in.bad();
    }
    bool exists(const std::string& device_path) override {
        std::error_code ec;
        return fs::exists(host(device_path), ec);
    }
    bool is_directory(const std::string& device_path) override {
        std::error_code ec;
        return fs::is_directory(host(device_path), ec);
    }
    bool is_card() const override { return false; }

private:
    // Maps a device path into the folder that stands for the data partition: "/ext/upd/a.bin"
    // becomes "/upd/a.bin", then "upd/a.bin" under root_. The leading slashes have to go, because
    // joining an absolute path with the / operator of std::filesystem would discard root_ and
    // yield the absolute path itself.
    fs::path host(const std::string& device_path) const {
        std::string rel = device_path.compare(0, 4, "/ext") == 0 ? device_path.substr(4) : device_path;
        while(!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
        return root_ / rel;
    }
    fs::path root_;
};

// Owns the opened card image for as long as the source lives. The answer true from is_card()
// switches on the checks that compare the package with what the card already holds.
class CardSource : public PackageSource {
public:
    explicit CardSource(std::unique_ptr<tools::CardImage> card)
        : card_(std::move(card)) {}
    bool read(const std::string& device_path, std::vector<uint8_t>* out) override {
        // The card library's own error text is dropped here: the interface reports a plain success
        // or failure, and the caller words the finding.
        std::string error;
        return card_->read_file(device_path, out, &error);
    }
    bool exists(const std::string& device_path) override { return card_->exists(device_path); }
    bool is_directory(const std::string& device_path) override { return card_->is_directory(device_path); }
    bool is_card() const override { return true; }

private:
    std::unique_ptr<tools::CardImage> card_;
};

// ---- small helpers -------------------------------------------------------------

std::string printable(const std::string& s) {
    // Makes control bytes visible, so that a pointer ending in a line feed shows as \n inside the
    // finding instead of breaking its line. The loop variable is unsigned so that UTF-8 bytes from
    // 0x80 up do not turn negative and fall into the "< 0x20" branch; they pass through unchanged.
    std::string out;
    for(unsigned char c : s) {
        if(c == '\n')
            out += "\\n";
        else if(c == '\r')
            out += "\\r";
        else if(c == '\t')
            out += "\\t";
        else if(c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else
            out += (char)c;
    }
    return out;
}

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

std::string number_text(double v) {
    char b[64];
    // Whole numbers are printed in full, because %g keeps six significant digits: 4294967296 would
    // come out as 4.29497e+09 and hide by how much a value missed its range. The bound of 1e18
    // keeps the digits well within the buffer; larger values, fractions, infinities and NaN take
    // the %g form.
    if(std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e18)
        std::snprintf(b, sizeof b, "%.0f", v);
    else
        std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// "/a/b/c" -> "/a/b"; "/x" -> "/".
std::string dirname(std::string p) {
    while(p.size() > 1 && p.back() == '/') p.pop_back();
    size_t s = p.rfind('/');
    if(s == std::string::npos) return p;
    return s == 0 ? "/" : p.substr(0, s);
}

// The device's path joining: the part trimmed of white space and of "/" at
// both ends, joined with one "/".
std::string join(const std::string& base, std::string part) {
    auto ws = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while(!part.empty() && (ws(part.front()) || part.front() == '/')) part.erase(part.begin());
    while(!part.empty() && (ws(part.back()) || part.back() == '/')) part.pop_back();
    // With the base "/ext/upd/" and the part " /a.bin\n", the part becomes "a.bin", the base
    // "/ext/upd", and the result "/ext/upd/a.bin". Slashes inside the part and any ".." stay as
    // they are.
    std::string b = base;
    while(!b.empty() && ws(b.back())) b.pop_back();
    while(b.size() > 1 && b.back() == '/') b.pop_back();
    // The root keeps its single slash through the trimming above, so it needs its own case; the
    // general line below would give "//a".
    if(b == "/") return "/" + part;
    if(b.empty()) return part;
    return b + "/" + part;
}

// As the tar module and the resource stage split a name: "/" and "\"
// separate, empty and "." components drop. False for an absolute name or a
// ".." component.
bool relative_path(const std::string& name, std::string* out) {
    // Turns "./a\b//c/" into "a/b/c". An empty name, "." or "./" succeeds with an empty result,
    // meaning the destination itself, so callers that need a real name must also test for empty.
    // After a false return the output may hold the components before the refused one and must not
    // be used.
    out->clear();
    if(!name.empty() && (name[0] == '/' || name[0] == '\\')) return false;
    size_t i = 0;
    while(i < name.size()) {
        while(i < name.size() && (name[i] == '/' || name[i] == '\\')) i++;
        size_t start = i;
        while(i < name.size() && name[i] != '/' && name[i] != '\\') i++;
        std::string part = name.substr(start, i - start);
        if(part.empty() || part == ".") continue;
        if(part == "..") return false;
        if(!out->empty()) out->push_back('/');
        *out += part;
    }
    return true;
}

// As the FAT kit matches names: trailing dots and spaces of a component do
// not count, letters match either case (ASCII and Latin-1 in UTF-8).
std::string fold(const std::string& rel) {
    // Produces a key for comparison, not a name to show: "Apps/Foo. " and "apps/foo" both give
    // "APPS/FOO". Two paths clash on the card when their keys are equal, so maps, sets and
    // comparisons that use these keys must fold both sides.
    std::string out;
    size_t i = 0;
    while(i <= rel.size()) {
        size_t end = rel.find('/', i);
        if(end == std::string::npos) end = rel.size();
        std::string part = rel.substr(i, end - i);
        while(!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
        for(size_t k = 0; k < part.size(); k++) {
            unsigned char c = (unsigned char)part[k];
            if(c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
            // In UTF-8 the letters U+00E0 to U+00FE are 0xC3 followed by 0xA0 to 0xBE, and their
            // capitals lie 0x20 lower: C3 A9 becomes C3 89. 0xB7 is left out because it is the
            // division sign, and 0xBF because the capital of that letter lies outside Latin-1.
            if(k > 0 && (unsigned char)part[k - 1] == 0xC3 && c >= 0xA0 && c <= 0xBE && c != 0xB7) c -= 0x20;
            part[k] = (char)c;
        }
        if(!out.empty()) out.push_back('/');
        out += part;
        i = end + 1;
    }
    return out;
}

// Levenshtein distance by bytes, kept in a single row. Before the inner loop reaches column j,
// row[j] still belongs to the previous row, row[j - 1] to the current one, and prev holds the old
// diagonal value; cur saves row[j] before it is overwritten. "targt" against "target" gives 1.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for(size_t j = 0; j <= b.size(); j++) row[j] = j;
    for(size_t i = 1; i <= a.size(); i++) {
        size_t prev = row[0];
        row[0] = i;
        for(size_t j = 1; j <= b.size(); j++) {
            size_t cur = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, prev + (a[i - 1] == b[j - 1] ? 0 : 1)});
            prev = cur;
        }
    }
    return row[b.size()];
}

// The known key a misspelt one was probably meant to be, or "".
std::string meant_key(const std::string& key, const std::vector<const char*>& known) {
    // The first known key within two edits wins, not the nearest one, so the order of the list
    // decides between close candidates. Case is ignored for the comparison, which lets "Version"
    // match "version" at distance 0; callers filter out exact matches beforehand.
    for(const char* k : known) {
        std::string a = key, b = k;
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        if(a == b || edit_distance(a, b) <= 2) return k;
    }
    return "";
}

const char* json_type(const cJSON* v) {
    if(cJSON_IsString(v)) return "a string";
    if(cJSON_IsNumber(v)) return "a number";
    if(cJSON_IsBool(v)) return "a boolean";
    if(cJSON_IsNull(v)) return "null";
    if(cJSON_IsArray(v)) return "an array";
    if(cJSON_IsObject(v)) return "an object";
    return "something else";
}

// ---- the checker ------------------------------------------------------------------

struct Part {
    const char* key;
    const char* what;
    const char* missing_text; // the device's error text for a missing file
    // Points at the checker's own flag for the part, so the loop in manifest() can clear a part
    // the manifest does not name.
    bool* selected;
};

// Serves one run: run() moves the findings out, and the stages leave flags and paths behind that a
// second run would inherit. The source is held by reference and must outlive the checker; the
// options are copied.
class Checker {
public:
    Checker(PackageSource& source, const CheckOptions& options)
        : src_(source)
        , opt_(options) {}

    std::vector<Finding> run() {
        // The order matters. The session sets the part flags that manifest() then reads and
        // narrows, and manifest() fills in the paths, images_ and protect_ that the later stages
        // use. Returning after a false result hands over the findings gathered up to that point.
        std::string manifest_path;
        if(!pointer(&manifest_path)) return std::move(out_);
        session();
        if(!manifest(manifest_path)) return std::move(out_);
        if(firmware_ && !dfu_.empty()) dfu_file();
        for(const auto& [what, path, selected] : images_)
            if(selected) coproc_image(what, path);
        if(resources_ && !resources_path_.empty()) archive();
        // The list of installed resources is examined on a card image, where the files it names
        // may be present; a folder source skips this step.
        if(src_.is_card()) installed_set();
        return std::move(out_);
    }

private:
    // The third text continues the words "; the device " that format_finding() puts before it, so
    // it is normally phrased as a verb with its object, such as "reads it as 0".
    void error(const std::string& where, const std::string& what, const std::string& device) {
        out_.push_back({Finding::Error, where, what, device});
    }
    void warn(const std::string& where, const std::string& what, const std::string& device) {
        out_.push_back({Finding::Warning, where, what, device});
    }

    // ---- pointer
    bool pointer(std::string* manifest_path) {
        std::vector<uint8_t> bytes;
        if(!src_.read(kPointerPath, &bytes)) {
            error(kPointerPath, "there is no pointer file", "no update runs (\"Manifest pointer error\")");
            return false;
        }
        if(bytes.empty()) {
            error(kPointerPath, "the pointer file is empty", "no update runs (\"Manifest pointer error\")");
            return false;
        }
        std::string text(bytes.begin(), bytes.end());
        if(text.size() > kPointerMax) {
            warn(kPointerPath, "the pointer is " + std::to_string(text.size()) + " bytes long",
                 "reads only its first 255 bytes");
            // The cut comes before the search for a NUL, so a NUL behind byte 255 plays no part.
            // What is left after both cuts is the path handed on to manifest().
            text.resize(kPointerMax);
        }
        if(text.find('\0') != std::string::npos) {
            warn(kPointerPath, "the pointer holds a NUL byte", "takes the path up to it");
            text.resize(text.find('\0'));
        }
        *manifest_path = text;
        // The file is looked up under the untrimmed text, as the finding below says the device
        // does. For "/ext/upd/update.json" plus a line feed the lookup asks for a name that
        // includes the line feed; the trimmed form serves solely to recognise this case.
        const bool found = src_.exists(text) && !src_.is_directory(text);
        size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
        // A pointer of nothing but white space has no first character to keep, so the trimmed text
        // is empty and still differs from the original.
        const std::string trimmed = first == std::string::npos ? "" : text.substr(first, last - first + 1);
        if(trimmed != text) {
            const bool line_break = text.find_first_of("\r\n") != std::string::npos;
            // A file that really bears the odd name lowers the finding to a warning and the check
            // goes on with it. Otherwise it is an error, and the early return keeps the general
            // "not a file on the card" error from reporting the same cause twice.
            out_.push_back({found ? Finding::Warning : Finding::Error,
                kPointerPath,
                std::string("the pointer ") + (line_break ? "ends in a line break" : "has white space at an end") +
                    ": \"" + printable(text) + "\" (written by echo?)",
                "takes it verbatim: it looks for a manifest named \"" + printable(text) + "\"" +
                    (found ? "" : " and fails (\"Manifest load error\"); write it without a line end (printf '%s')")});
            if(!found) return false;
        }
        if(!found) {
            error(kPointerPath, "the pointer names \"" + printable(text) + "\", which is not a file on the card",
                  "fails (\"Manifest load error\")");
            return false;
        }
        if(text.compare(0, 5, "/ext/") != 0)
            warn(kPointerPath, "the manifest \"" + printable(text) + "\" is not on the data partition (/ext)",
                 "reads it there; the package's files are looked for beside it");
        return true;
    }

    // ---- session
    void session() {
        std::vector<uint8_t> bytes;
        if(!src_.read(kSessionPath, &bytes)) return; // every part, as meant by its absence
        // Set as soon as the file can be read, whatever it contains. manifest() consults it so
        // that a part missing from the manifest is worth a warning when a session file exists, but
        // not when the selection is just the default.
        session_file_ = true;
        static const std::vector<const char*> keys = {"do_update_u5_firmware", "do_update_917_firmware",
                                                      "do_update_917_radio_stack", "do_update_resources"};
        const char* text = reinterpret_cast<const char*>(bytes.data());
        cJSON* root = nullptr;
        // Nesting is measured before parsing, so text deeper than the limit counts as unparsed and
        // root stays null. The test below then covers empty, too deep, malformed and non-object
        // files alike, since cJSON_IsObject() is false for null and cJSON_Delete() accepts it.
        if(!bytes.empty() && update_json_nesting_within(text, bytes.size(), UPDATE_JSON_MAX_NESTING))
            root = cJSON_ParseWithLength(text, bytes.size());
        if(!cJSON_IsObject(root)) {
            warn(kSessionPath,
                 bytes.empty() ? "the session file is empty" : "the session file is not a JSON object the device parses",
                 "replaces it and installs every part");
            cJSON_Delete(root);
            return;
        }
        // These pointers stand in the same order as keys; the loop pairs them by index, so a key
        // added to one list needs its flag at the same place in the other.
        bool* fields[] = {&firmware_, &app_, &radio_, &resources_};
        for(size_t i = 0; i < keys.size(); i++) {
            const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, keys[i]);
            // A missing key gives a null item and no warning. Missing or of a wrong type, the part
            // ends up selected; a JSON false is the one value that deselects it.
            if(v && !cJSON_IsBool(v))
                warn(kSessionPath, std::string("\"") + keys[i] + "\" is " + json_type(v) + ", not a boolean",
                     "treats it as true, installs that part and rewrites the key as true");
            *fields[i] = cJSON_IsBool(v) ? cJSON_IsTrue(v) : true;
        }
        // A second pass looks for misspelt keys, which the lookup by name above cannot notice. A
        // key that resembles none of the known ones is passed over without a finding.
        for(const cJSON* item = root->child; item; item = item->next) {
            if(!item->string) continue;
            if(std::find_if(keys.begin(), keys.end(), [&](const char* k) { return std::strcmp(k, item->string) == 0; }) !=
               keys.end())
                continue;
            std::string meant = meant_key(item->string, keys);
            if(!meant.empty())
                warn(kSessionPath, std::string("\"") + item->string + "\" is no key the device reads (\"" + meant + "\"?)",
                     "ignores it and takes \"" + meant + "\" as true");
        }
        cJSON_Delete(root);
    }

    // ---- manifest
    bool manifest(const std::string& path) {
        std::vector<uint8_t> bytes;
        if(!src_.read(path, &bytes)) {
            error(path, "the manifest cannot be read", "fails (\"Manifest load error\")");
            return false;
        }
        // Both ends are refused here, before parsing: an empty file, and one above the maximum.
        // The maximum itself is still accepted.
        if(bytes.empty() || bytes.size() > UPDATE_MANIFEST_MAX_SIZE) {
            error(path, "the manifest is " + std::to_string(bytes.size()) + " bytes (1 to " +
                            std::to_string(UPDATE_MANIFEST_MAX_SIZE) + " are read)",
                  "fails (\"Manifest load error\")");
            return false;
        }
        const char* text = reinterpret_cast<const char*>(bytes.data());
        if(!update_json_nesting_within(text, bytes.size(), UPDATE_JSON_MAX_NESTING)) {
            error(path, "the manifest nests deeper than " + std::to_string(UPDATE_JSON_MAX_NESTING) + " levels",
                  "fails (\"Manifest load error\")");
            return false;
        }
        cJSON* root = cJSON_ParseWithLength(text, bytes.size());
        if(!cJSON_IsObject(root)) {
            error(path, "the manifest is not a JSON object", "fails (\"Manifest load error\")");
            cJSON_Delete(root);
            return false;
        }
        // Must be set before the paths are resolved, because resolve() joins file names to this
        // folder.
        folder_ = dirname(path);
        manifest_path_ = path;
        // The positions in these two lists are used as indices below: values[0] is the version,
        // values[1] the target, values[2] the stage CRC, and paths[0] to paths[5] follow the
        // second list. Reordering either list means changing those indices as well.
        static const std::vector<const char*> numbers = {"version", "target", "updater_stage_crc32", "security_flags"};
        static const std::vector<const char*> strings = {"updater_stage", "updater_resources", "updater_sil_fw",
                                                         "updater_sil_radio_fw", "updater_dfu", "update_name"};
        std::vector<const char*> known = numbers;
        known.insert(known.end(), strings.begin(), strings.end());
        std::map<std::string, int> seen;
        for(const cJSON* item = root->child; item; item = item->next) {
            if(!item->string) continue;
            // Testing for exactly 2 gives one warning per key, even if it occurs three or more
            // times. The first occurrence counts because the cJSON lookup walks the children from
            // the front and stops at the first match.
            if(++seen[item->string] == 2)
                warn(path, std::string("\"") + item->string + "\" appears more than once", "takes the first one");
            if(std::find_if(known.begin(), known.end(), [&](const char* k) { return std::strcmp(k, item->string) == 0; }) !=
               known.end())
                continue;
            std::string meant = meant_key(item->string, known);
            if(!meant.empty())
                warn(path, std::string("\"") + item->string + "\" is no key the device reads (\"" + meant + "\"?)",
                     "ignores it");
        }
        uint32_t values[4] = {};
        for(size_t i = 0; i < numbers.size(); i++) values[i] = number(root, path, numbers[i]);
        std::string paths[6];
        // The texts are copied into std::string, so they stay valid when the tree is freed below.
        // The last of them, "update_name", takes no part in later steps; reading it serves to
        // report a value of the wrong type.
        for(size_t i = 0; i < strings.size(); i++) paths[i] = string(root, path, strings[i]);
        cJSON_Delete(root);

        const uint32_t version = values[0];
        // Just the low 8 bits are compared with the device's target, so 263 counts as 7 (263 -
        // 256); number() has by then warned about a value above 255.
        const uint8_t target = (uint8_t)(values[1] & 0xFF);
        if(version != 1) {
            error(path, "the manifest's version reads as " + std::to_string(version) + ", only 1 is accepted",
                  "fails (\"Manifest load error\")");
            return false;
        }
        if(target != opt_.device_target) {
            error(path, "the manifest's target reads as " + std::to_string(target) + ", the device is " +
                            std::to_string(opt_.device_target),
                  "fails (\"Manifest load error\")");
            return false;
        }
        // The stage image and its CRC.
        if(paths[0].empty()) {
            error(path, "no \"updater_stage\"", "fails (\"Manifest load error\")");
            return false;
        }
        const std::string stage = resolve(path, "updater_stage", paths[0]);
        std::vector<uint8_t> image;
        if(!src_.read(stage, &image)) {
            error(stage, "the stage image is missing", "fails (\"Manifest load error\")");
            return false;
        }
        // Computed over the whole stage image. A manifest without "updater_stage_crc32" supplies 0
        // for the comparison, since number() returns 0 for an absent key.
        const uint32_t crc = stage_crc32(image);
        if(crc != values[2]) {
            error(stage, "the stage image's CRC-32 is " + hex32(crc) + ", the manifest says " + hex32(values[2]),
                  "fails (\"Manifest load error\")");
            return false;
        }
        // An absent or empty name stays an empty path, which the loop below takes as "not in this
        // package". Resolving it would give the manifest's folder with a slash at the end instead.
        dfu_ = paths[4].empty() ? "" : resolve(path, "updater_dfu", paths[4]);
        resources_path_ = paths[1].empty() ? "" : resolve(path, "updater_resources", paths[1]);
        const std::string app = paths[2].empty() ? "" : resolve(path, "updater_sil_fw", paths[2]);
        const std::string radio = paths[3].empty() ? "" : resolve(path, "updater_sil_radio_fw", paths[3]);
        const Part parts[] = {{"updater_dfu", "firmware", "No DFU file", &firmware_},
                              {"updater_sil_fw", "co-processor application", "No 917 FW file", &app_},
                              {"updater_sil_radio_fw", "co-processor radio", "No NWP FW file", &radio_},
                              {"updater_resources", "resources", "No Resources file", &resources_}};
        // Runs parallel to parts, index for index. The order also decides which missing file is
        // reported, since the loop returns at the first one.
        const std::string* resolved[] = {&dfu_, &app, &radio, &resources_path_};
        for(size_t i = 0; i < 4; i++) {
            const Part& p = parts[i];
            // A part the manifest does not name is deselected whatever the session says, so the
            // later stages need not ask again. A part that is named but deselected may lack its
            // file without an error, because the test below applies to selected parts.
            if(resolved[i]->empty()) {
                if(*p.selected && session_file_)
                    warn(kSessionPath, std::string("the session asks for the ") + p.what + ", the manifest names none",
                         "installs no " + std::string(p.what));
                *p.selected = false;
                continue;
            }
            if(*p.selected && !(src_.exists(*resolved[i]) && !src_.is_directory(*resolved[i]))) {
                error(*resolved[i], std::string("the ") + p.what + " file \"" + p.key + "\" names is missing",
                      std::string("fails (\"") + p.missing_text + "\")");
                return false;
            }
        }
        // The flags are copied as values, so this has to come after the loop that may have cleared
        // them.
        images_ = {{"radio", radio, radio_}, {"application", app, app_}};
        // Paths of absent parts are empty here; is_protected() passes over them because they do
        // not begin with "/ext/". Files of deselected parts are listed as well, so an archive
        // entry that lands on them is reported too.
        protect_ = {kPointerPath, kSessionPath, path, stage, dfu_, resources_path_, app, radio};
        package_folder_ = folder_;
        return true;
    }

    uint32_t number(const cJSON* root, const std::string& where, const char* key) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
        if(!v) return 0;
        const bool is_target = std::strcmp(key, "target") == 0;
        if(!cJSON_IsNumber(v)) {
            warn(where, std::string("\"") + key + "\" is " + json_type(v) + ", not a number", "reads it as 0");
            return 0;
        }
        const double d = v->valuedouble;
        const uint32_t u = update_json_number_to_uint32(d);
        // The value the device ends up with is used for the message, while the return value keeps
        // all 32 bits; the caller masks the target itself. Changing one of the two places calls
        // for changing the other.
        const uint32_t read = is_target ? (u & 0xFF) : u;
        // True when the number survives the conversion unchanged: finite, whole and within range.
        // A version of 1.5, a CRC of -1 or a target of 256 is not exact and brings the warning,
        // but reading goes on with the converted value.
        const bool exact = std::isfinite(d) && d == std::trunc(d) && d >= 0 && d <= (is_target ? 255.0 : 4294967295.0);
        if(!exact)
            warn(where, std::string("\"") + key + "\" is " + number_text(d),
                 "reads it as " + std::to_string(read) + (is_target ? " (the low 8 bits of its integer part)" :
                                                                       " (its integer part, modulo 2^32)"));
        return u;
    }

    std::string string(const cJSON* root, const std::string& where, const char* key) {
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
        // An absent key is normal and returns empty without a finding, so callers cannot tell it
        // from an empty string; both mean that the manifest names no such file.
        if(!v) return "";
        if(!cJSON_IsString(v)) {
            warn(where, std::string("\"") + key + "\" is " + json_type(v) + ", not a string",
                 std::strcmp(key, "update_name") == 0 ? "leaves the name empty" :
                                                         "takes that part as absent from the package, without an error");
            return "";
        }
        return v->valuestring;
    }

    std::string resolve(const std::string& where, const char* key, const std::string& value) {
        // The full path is returned in every case, and the findings here are warnings: whether the
        // file exists is left to the caller. With the folder "/ext/upd", both "a.bin" and "/a.bin"
        // give "/ext/upd/a.bin".
        const std::string full = join(folder_, value);
        if(!value.empty() && value[0] == '/')
            warn(where, std::string("\"") + key + "\" starts with \"/\": \"" + value + "\"",
                 "takes it relative to the manifest's folder: " + full);
        std::string rel;
        if(!relative_path(value, &rel))
            warn(where, std::string("\"") + key + "\" has a \"..\" component: \"" + value + "\"",
                 "hands \"" + full + "\" to the file system as it is");
        return full;
    }

    // ---- DfuSe file
    void dfu_file() {
        // Follows the file in stages: CRC, prefix and suffix, then the elements target by target.
        // The CRC runs over the whole file including the checksum stored in it; for intact data
        // that gives a fixed residue, so no field has to be cut out first. Errors end the walk at
        // once, warnings let it continue or stop quietly.
        std::vector<uint8_t> f;
        if(!src_.read(dfu_, &f)) return;
        const DfuValidationParams ids = {0x0483, 0xDF11, 0xFFFF};
        // An empty file's CRC is 0, as the device computes it (the buffer
        // of an empty vector may be null, which the CRC routine refuses).
        if(stage_crc32(f) != DFU_CRC_RESIDUE) {
            error(dfu_, "the DfuSe file's CRC does not check", "fails (\"DFU file CRC mismatch\")");
            return;
        }
        DfuPrefix prefix;
        DfuSuffix suffix;
        // Has to come before the copies below: for a shorter file, the size minus the suffix would
        // wrap around, as both are unsigned, and point outside the buffer.
        if(f.size() < sizeof prefix + sizeof suffix) {
            error(dfu_, "the file is too short for a DfuSe file", "fails in \"Checking DFU file\"");
            return;
        }
        // The structures are copied out of the byte vector rather than reached through a cast
        // pointer, because nothing guarantees their alignment at an arbitrary offset. The suffix
        // is counted from the end of the file.
        std::memcpy(&prefix, f.data(), sizeof prefix);
        std::memcpy(&suffix, f.data() + f.size() - sizeof suffix, sizeof suffix);
        if(!dfu_check_prefix(&prefix, f.size()) || !dfu_check_suffix(&suffix, &ids) || prefix.bTargets == 0) {
            char ids_text[96];
            std::snprintf(ids_text, sizeof ids_text, "vendor %04X, product %04X, device %04X", suffix.idVendor,
                          suffix.idProduct, suffix.bcdDevice);
            error(dfu_, std::string("the DfuSe prefix or suffix is not the device's (") + ids_text + ", " +
                            std::to_string(prefix.bTargets) + " targets)",
                  "fails in \"Checking DFU file\"");
            return;
        }
        const uint64_t data_end = f.size() - sizeof suffix;
        // Kept in 64 bits so that a flash region ending at the top of the 32-bit address space
        // does not wrap to a small number.
        const uint64_t flash_end = (uint64_t)opt_.flash_base + opt_.flash_size;
        uint64_t pos = sizeof prefix;
        size_t written = 0;
        std::vector<std::pair<uint64_t, uint64_t>> pages; // [first, last] page of each written element
        for(unsigned t = 0; t < prefix.bTargets; t++) {
            DfuTargetPrefix target;
            if(pos + sizeof target > f.size()) {
                warn(dfu_, "the file declares " + std::to_string(prefix.bTargets) + " targets and holds " +
                               std::to_string(t),
                     "ends the walk there");
                break;
            }
            std::memcpy(&target, f.data() + pos, sizeof target);
            pos += sizeof target;
            for(uint32_t e = 0; e < target.dwNbElements; e++) {
                ImageElementHeader h;
                if(pos + sizeof h > data_end) {
                    warn(dfu_, "target " + std::to_string(t) + " declares " + std::to_string(target.dwNbElements) +
                                   " elements and holds " + std::to_string(e),
                         "ends the walk there");
                    // The break leaves just the element loop. Raising t to the target count makes
                    // the outer loop end too, since after a short target there is no known place
                    // where the next one begins.
                    t = prefix.bTargets;
                    break;
                }
                std::memcpy(&h, f.data() + pos, sizeof h);
                pos += sizeof h;
                // The end is computed in 64 bits: an element at 0xFFFFE000 of 0x4000 bytes ends at
                // 0x100002000, which 32 bits would shorten to 0x2000.
                const uint64_t start = h.dwElementAddress, end = start + h.dwElementSize;
                const std::string el = "element at " + hex32(h.dwElementAddress) + ", " +
                                       std::to_string(h.dwElementSize) + " bytes";
                if(pos + h.dwElementSize > data_end) {
                    error(dfu_, "the " + el + " runs past the file's data", "fails (\"Flash write error\")");
                    return;
                }
                // The position moves past the element's data before any decision to skip it, so
                // that each "continue" below still lands on the next header.
                pos += h.dwElementSize;
                // An element at 0x08001000 is refused, since it starts 4096 bytes into a page; its
                // length need not be a multiple of the page size.
                if(start % 8192 != 0) {
                    error(dfu_, "the " + el + " does not start on a flash page (8192 bytes)",
                          "fails (\"Flash write error\")");
                    return;
                }
                // Two answers sort the elements: both ends inside goes on to the page check,
                // neither inside is skipped with a warning, and one inside is an error. An end
                // beyond 32 bits counts as not inside and leads to the error as well, because the
                // skip asks for an end that still fits.
                const bool start_in = dfu_address_within((uint32_t)start, opt_.flash_base, (uint32_t)flash_end);
                const bool end_in = end <= UINT32_MAX &&
                                    dfu_address_within((uint32_t)end, opt_.flash_base, (uint32_t)flash_end);
                if(!start_in && !end_in && end <= UINT32_MAX) {
                    // An element larger than the whole flash can have both ends outside and yet
                    // cover all of it. It is skipped like one that lies elsewhere, so the warning
                    // words it separately.
                    const bool spans = start < opt_.flash_base && end > flash_end;
                    warn(dfu_, "the " + el + (spans ? " starts below the flash and runs past its end (" :
                                                      " lies outside the flash (") +
                                   hex32(opt_.flash_base) + " to " + hex32((uint32_t)flash_end) + ")",
                         spans ? "looks at the element's two ends only and skips it: nothing of it is written" :
                                 "skips it: nothing of it is written");
                    continue;
                }
                if(!start_in || !end_in) {
                    error(dfu_, "the " + el + " does not fit the flash (it ends at " + hex32((uint32_t)end) + ")",
                          "fails before writing (\"Flash write error\")");
                    return;
                }
                // Leaves before the page numbers are worked out, where "end - 1" would fall below
                // the start of an empty element and could wrap around at the flash base. Such an
                // element does not count as written.
                if(h.dwElementSize == 0) continue;
                // Page numbers relative to the flash base, both inclusive. An element that starts
                // 8192 bytes in and is 8193 bytes long has its last byte at offset 16384, so it
                // takes pages 1 to 2. Another one covering pages 2 to 3 would then overlap it.
                const uint64_t first = (start - opt_.flash_base) / 8192, last = (end - 1 - opt_.flash_base) / 8192;
                for(const auto& [a, b] : pages)
                    if(first <= b && a <= last) {
                        error(dfu_, "the " + el + " shares flash pages with an earlier element",
                              "erases those pages again: the earlier element's bytes are lost (\"Flash compare "
                              "error\")");
                        return;
                    }
                pages.push_back({first, last});
                written++;
            }
        }
        if(written == 0)
            warn(dfu_, "no element of the DfuSe file lies in the flash", "writes nothing and reports success");
    }

    void coproc_image(const std::string& what, const std::string& path) {
        std::vector<uint8_t> bytes;
        // A failed read adds nothing here, as manifest() has already looked for the file of a
        // selected part. An image with content is not examined further.
        if(src_.read(path, &bytes) && bytes.empty())
            warn(path, "the co-processor " + what + " image is empty", "sends an empty file");
    }

    // ---- resource archive
    struct TarEntry {
        std::string name;
        uint32_t type;
        std::string link;
        std::vector<uint8_t> data; // the Manifest only
        uint32_t size;
    };

    bool read_archive(const std::vector<uint8_t>& bytes, std::vector<TarEntry>* entries, std::string* problem) {
        // Reading state for the callbacks below. Those lambdas capture nothing, since they must
        // convert to plain function pointers, so the library hands them this object through its
        // stream argument.
        struct Mem {
            const std::vector<uint8_t>* d;
            size_t pos;
        } m{&bytes, 0};
        mtar_ops_t ops = {
            [](void* s, void* buf, uint32_t n) {
                auto* mm = static_cast<Mem*>(s);
                // A read is all or nothing: if fewer than n bytes are left, nothing is copied and
                // the position stays put. Seeking, by contrast, may go exactly to the end of the
                // data.
                if(mm->pos + n > mm->d->size()) return (int)MTAR_EREADFAIL;
                std::memcpy(buf, mm->d->data() + mm->pos, n);
                mm->pos += n;
                return (int)MTAR_ESUCCESS;
            },
            nullptr,
            [](void* s, uint32_t pos) {
                auto* mm = static_cast<Mem*>(s);
                if(pos > mm->d->size()) return (int)MTAR_ESEEKFAIL;
                mm->pos = pos;
                return (int)MTAR_ESUCCESS;
            },
            nullptr,
        };
        auto tar = std::make_unique<mtar_t>();
        if(mtar_init(tar.get(), 'r', &ops, &m) != MTAR_ESUCCESS) return false;
        int r;
        for(;;) {
            mtar_header_t h;
            r = mtar_read_header(tar.get(), &h);
            if(r != MTAR_ESUCCESS) break;
            TarEntry e{h.name, h.type, h.linkname, {}, h.size};
            std::string rel;
            // The comparison uses the split name, so "./Manifest" is recognised too. Contents of
            // other entries are not copied, since the checks on them need no more than name, type
            // and link.
            if(h.type == MTAR_TREG && relative_path(h.name, &rel) && rel == "Manifest") {
                e.data.resize(h.size);
                if(h.size && mtar_read_data(tar.get(), e.data.data(), h.size) != (int)h.size) {
                    r = MTAR_EREADFAIL;
                    break;
                }
            }
            entries->push_back(std::move(e));
            r = mtar_next(tar.get());
            if(r != MTAR_ESUCCESS) break;
        }
        // A null record is the regular end of a tar file. Any other code, whether from a header,
        // from the Manifest's data or from moving on, makes the archive count as unreadable and
        // its text goes into the finding.
        if(r == MTAR_ENULLRECORD) return true;
        *problem = mtar_strerror(r);
        return false;
    }

    void archive() {
        const std::string& at = resources_path_;
        std::vector<uint8_t> bytes;
        if(!src_.read(at, &bytes)) return;
        // Compressed archives are recognised by their first bytes before the tar reader sees them,
        // which gives a finding that names the cause instead of a general read error.
        if(bytes.size() >= 3 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
            error(at, "the resource archive is gzip-compressed",
                  "opens it as a plain tar file and fails before removing anything (\"SD unpack error\")");
            return;
        }
        if(bytes.size() >= 4 && std::memcmp(bytes.data(), "HSDS", 4) == 0) {
            error(at, "the resource archive is heatshrink-compressed",
                  "opens it as a plain tar file and fails before removing anything (\"SD unpack error\")");
            return;
        }
        std::vector<TarEntry> entries;
        std::string problem;
        if(!read_archive(bytes, &entries, &problem)) {
            error(at, "the archive cannot be read to its end (" + problem + ")",
                  "fails before removing anything (\"SD unpack error\"); the old resources stay");
            return;
        }
        // Kinds of each path the unpack makes, by the name the card matches.
        std::map<std::string, std::pair<bool, std::string>> made; // folded -> (is dir, name)
        auto make_parents = [&](const std::string& rel) -> std::string {
            // Enters each parent of a path as a folder: for "a/b/c" these are "a" and "a/b", even
            // if the archive has no entries for them. It returns the name of an earlier file that
            // stands where a folder is needed, or an empty string when the way is free.
            size_t s = 0;
            while((s = rel.find('/', s)) != std::string::npos) {
                std::string parent = rel.substr(0, s);
                auto it = made.find(fold(parent));
                if(it != made.end() && !it->second.first) return it->second.second;
                made[fold(parent)] = {true, parent};
                s++;
            }
            return "";
        };
        bool has_manifest = false;
        std::vector<uint8_t> manifest;
        std::set<std::string> files;
        for(const TarEntry& e : entries) {
            const bool dir = e.type == MTAR_TDIR, reg = e.type == MTAR_TREG;
            if(!dir && !reg) {
                const char* kind = mtar_type_name(e.type);
                warn(at, std::string("\"") + e.name + "\" is a " + kind +
                             (e.link.empty() ? "" : " to \"" + e.link + "\""),
                     std::string("skips it: no ") + (e.type == MTAR_TLNK || e.type == MTAR_TGNU_SPARSE ? "file" : "entry") +
                         " appears at " + e.name);
                continue;
            }
            // A folder entry named "/" is passed over before relative_path() sees it, which would
            // refuse it as an absolute name.
            if(dir && e.name == "/") continue;
            std::string rel;
            if(!relative_path(e.name, &rel) || (reg && rel.empty())) {
                error(at, "\"" + e.name + "\" leaves the destination (an absolute name or \"..\")",
                      "refuses it and fails before removing anything (\"SD unpack error\")");
                continue;
            }
            // Reached by folder entries such as "./", which mean the destination itself and create
            // nothing. A regular file with an empty name has already been refused above.
            if(rel.empty()) continue;
            if(const char* bad = path_unstorable_reason(rel.c_str())) {
                error(at, "\"" + e.name + "\" has " + bad,
                      "refuses it and fails before removing anything (\"SD unpack error\")");
                continue;
            }
            // Landing on a protected path is reported without leaving the loop body, so the entry
            // is still entered in the map and later entries are compared with it.
            const std::string device = "/ext/" + rel;
            if(is_protected(rel))
                error(at, "\"" + e.name + "\" lands on " + device + ", which the update itself stands on",
                      "overwrites it while it installs");
            const std::string file_parent = make_parents(rel);
            if(!file_parent.empty()) {
                error(at, "\"" + e.name + "\" needs \"" + file_parent + "\" as a folder, an earlier entry made it a file",
                      "fails after removing the old resources (\"SD unpack error\")");
                continue;
            }
            const std::string key = fold(rel);
            auto it = made.find(key);
            if(it != made.end()) {
                // The key already exists, so the kinds must agree. A folder met again passes
                // silently, which covers folders entered earlier as parents of a file. Of two
                // files, "apps/A.txt" after "Apps/a.txt" is reported as one name in two spellings,
                // and an identical name as a repeat.
                if(it->second.first != dir) {
                    error(at, "\"" + e.name + "\" is a " + (dir ? "folder entry over the file" : "file over the folder") +
                                  " \"" + it->second.second + "\"",
                          "fails after removing the old resources (\"SD unpack error\")");
                    continue;
                }
                if(reg && it->second.second != rel)
                    warn(at, "\"" + rel + "\" and \"" + it->second.second + "\" are one name on the card",
                         "writes both into one file: the later one stays");
                else if(reg)
                    warn(at, "\"" + rel + "\" is in the archive more than once", "writes it again: the later one stays");
            }
            made[key] = {dir, rel};
            if(src_.is_card()) card_conflict(rel, dir);
            // Stored in the archive's own spelling, not folded, because new_manifest() compares
            // these names with the lines of the Manifest exactly as written.
            if(reg) files.insert(rel);
            if(reg && rel == "Manifest") {
                has_manifest = true;
                manifest = e.data;
            }
        }
        if(!has_manifest) {
            warn(at, "the archive brings no \"Manifest\"",
                 "installs it; the next update finds no list of this set and removes none of it");
            return;
        }
        new_manifest(at + ":Manifest", manifest, files);
    }

    bool is_protected(const std::string& rel) const {
        // Answers whether writing or removing this path would touch what the update needs. For a
        // protected "/ext/upd/update.json", both the file itself and its parent "upd" count, as
        // losing the folder loses the file. The added slash keeps "up" from matching "upd/...".
        const std::string f = fold(rel);
        for(const std::string& p : protect_) {
            if(p.compare(0, 5, "/ext/") != 0) continue;
            std::string pr;
            if(!relative_path(p.substr(5), &pr) || pr.empty()) continue;
            const std::string pf = fold(pr);
            if(f == pf || pf.compare(0, f.size() + 1, f + "/") == 0) return true;
        }
        // The package folder is protected in a third way as well: anything inside it counts. A
        // manifest directly in "/ext" has the folder "/ext", which fails this prefix test, so the
        // whole card does not become protected.
        if(package_folder_.compare(0, 5, "/ext/") == 0) {
            std::string pr;
            if(relative_path(package_folder_.substr(5), &pr) && !pr.empty()) {
                const std::string pf = fold(pr);
                if(f == pf || f.compare(0, pf.size() + 1, pf + "/") == 0 || pf.compare(0, f.size() + 1, f + "/") == 0)
                    return true;
            }
        }
        return false;
    }

    // ---- resource manifests
    struct Line {
        char type;
        std::string path;
        // Always set together with a problem text. A line with a problem carries no path, so
        // readers must look at the problem before they use the path.
        bool ends_walk = false;
        std::string problem;
    };

    // The device reader's rules for one line: trimmed, V/T/D/F by the first
    // character, a file line's hash exactly 32 digits before a colon, a size
    // that is no number ends the walk.
    static bool parse_line(std::string line, Line* out) {
        // Returns false for lines that need no attention: blank ones and the V and T types. True
        // means either a path or a problem was filled in. The length is tested after trimming but
        // before the type, so an overlong V line is still reported.
        auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while(!line.empty() && ws(line.back())) line.pop_back();
        while(!line.empty() && ws(line.front())) line.erase(line.begin());
        if(line.empty()) return false;
        out->type = line[0];
        if(line.size() > RESOURCE_MANIFEST_LINE_MAX) {
            out->problem = "longer than " + std::to_string(RESOURCE_MANIFEST_LINE_MAX) + " bytes: skipped";
            return true;
        }
        if(line[0] == 'V' || line[0] == 'T') return false;
        if(line[0] == 'D') {
            out->path = line.size() > 2 ? line.substr(2) : "";
            return true;
        }
        if(line[0] != 'F') {
            out->problem = "of no type the device knows: skipped";
            return true;
        }
        std::string rest = line.size() > 2 ? line.substr(2) : "";
        // The first colon must stand at index 32 exactly; what the 32 characters are is not
        // examined. In "F:", 32 hash characters, then ":120:apps/a.txt", the rest after the hash
        // is "120:apps/a.txt", the size has three digits and the path is "apps/a.txt".
        if(rest.find(':') != 32) {
            out->problem = "a file line whose hash is not 32 digits: skipped";
            return true;
        }
        rest = rest.substr(33);
        size_t digits = 0;
        while(digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') digits++;
        if(digits == 0) {
            out->ends_walk = true;
            out->problem = "a file line whose size is no number: the walk ends here";
            return true;
        }
        size_t colon = rest.find(':');
        // Without a second colon the path is empty. Callers treat an empty path like one outside
        // /ext, so the line still leads to a warning where findings are made.
        out->path = colon == std::string::npos ? "" : rest.substr(colon + 1);
        return true;
    }

    static std::vector<std::string> lines_of(const std::vector<uint8_t>& text) {
        std::vector<std::string> out;
        std::string cur;
        for(uint8_t c : text) {
            if(c == '\n') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur.push_back((char)c);
            }
        }
        // Keeps a last line that has no line feed. A carriage return before the line feed stays in
        // the text and is trimmed by parse_line().
        if(!cur.empty()) out.push_back(cur);
        return out;
    }

    // The archive's Manifest becomes the list the next update removes.
    void new_manifest(const std::string& where, const std::vector<uint8_t>& text, const std::set<std::string>& files) {
        // Compares the two sets in both directions: names listed but not in the archive, then
        // files in the archive but not listed. Both sides went through relative_path(), so "./a"
        // and "a" agree, while a difference in case counts as two names.
        std::set<std::string> listed;
        for(const std::string& raw : lines_of(text)) {
            Line l;
            if(!parse_line(raw, &l)) continue;
            if(!l.problem.empty()) {
                warn(where, "line \"" + printable(raw) + "\" is " + l.problem, "the next update reads it so");
                // Lines behind this point are not collected, just as the next update does not
                // reach them. The files they name therefore show up in the last loop as left
                // behind.
                if(l.ends_walk) break;
                continue;
            }
            std::string rel;
            if(!relative_path(l.path, &rel) || rel.empty()) {
                warn(where, "line \"" + printable(raw) + "\" names a path outside /ext",
                     "the next update does not remove it");
                continue;
            }
            if(is_protected(rel))
                warn(where, "line \"" + printable(raw) + "\" names what an update stands on",
                     "the next update does not remove it");
            if(l.type == 'F') {
                listed.insert(rel);
                if(!files.count(rel))
                    warn(where, "it lists \"" + rel + "\", which the archive does not hold",
                         "the next update tries to remove it and logs the failure");
            }
        }
        // The Manifest itself is exempt, as it is the list and need not name itself.
        for(const std::string& f : files)
            if(f != "Manifest" && !listed.count(f))
                warn(where, "\"" + f + "\" is in the archive but not in its Manifest",
                     "installs it; the next update leaves it behind");
    }

    // ---- on a card: what is there already
    void load_old_set() {
        if(old_loaded_) return;
        // Set before the read, so that a card without an old Manifest is asked once and not again
        // for each archive entry.
        old_loaded_ = true;
        std::vector<uint8_t> text;
        if(!src_.read(kResourceManifestPath, &text)) return;
        for(const std::string& raw : lines_of(text)) {
            Line l;
            if(!parse_line(raw, &l)) continue;
            if(l.ends_walk) break;
            std::string rel;
            // Collects what the device will have removed before it unpacks, so card_conflict() can
            // disregard it. Protected paths are left out because the removal skips them, and names
            // are folded since the card ignores case.
            if(!l.problem.empty() || !relative_path(l.path, &rel) || rel.empty() || is_protected(rel)) continue;
            (l.type == 'F' ? old_files_ : old_dirs_).insert(fold(rel));
        }
    }

    void card_conflict(const std::string& rel, bool dir) {
        load_old_set();
        std::string path;
        size_t i = 0;
        // Visits the path from the top: for "a/b/c" it looks at "a", "a/b" and "a/b/c". All but
        // the last must be able to be folders; the last must match the kind of the entry. The
        // first conflict ends the walk, since the levels below it depend on that one.
        while(i <= rel.size()) {
            size_t end = rel.find('/', i);
            if(end == std::string::npos) end = rel.size();
            path = rel.substr(0, end);
            const bool last = end == rel.size();
            const std::string device = "/ext/" + path;
            // A file in the way matters if it will still be there at unpack time. One listed in
            // the old Manifest is gone by then and is not reported.
            if((!last || dir) && src_.exists(device) && !src_.is_directory(device) && !old_files_.count(fold(path)) &&
               !is_protected(path)) {
                error(device, "the card has a file where the archive needs the folder \"" + path + "\"",
                      "fails after removing the old resources (\"SD unpack error\")");
                return;
            }
            if(last && !dir && src_.is_directory(device) && !old_dirs_.count(fold(path))) {
                error(device, "the card has a folder where the archive puts the file \"" + path + "\"",
                      "fails after removing the old resources (\"SD unpack error\")");
                return;
            }
            i = end + 1;
        }
    }

    void installed_set() {
        // The old list is looked at when this update replaces the resources; manifest() has by now
        // cleared the flag if the package brings none.
        if(!resources_) return;
        std::vector<uint8_t> text;
        if(!src_.read(kResourceManifestPath, &text)) return;
        for(const std::string& raw : lines_of(text)) {
            Line l;
            if(!parse_line(raw, &l)) continue;
            // Unlike an ordinary bad line, which is passed over silently, this one is reported,
            // because the files named behind it stay on the card.
            if(l.ends_walk) {
                warn(kResourceManifestPath, "line \"" + printable(raw) + "\" is " + l.problem,
                     "removes none of the lines after it");
                break;
            }
            if(!l.problem.empty()) continue;
            std::string rel;
            if(!relative_path(l.path, &rel) || rel.empty())
                warn(kResourceManifestPath, "line \"" + printable(raw) + "\" names a path outside /ext",
                     "skips it with a warning (does not remove it)");
            else if(is_protected(rel))
                warn(kResourceManifestPath, "line \"" + printable(raw) + "\" names what this update stands on",
                     "skips it with a warning (does not remove it)");
        }
    }

    PackageSource& src_;
    CheckOptions opt_;
    std::vector<Finding> out_;
    // All parts start out selected, which is the meaning of an absent session file. session() may
    // clear them by the user's choice, manifest() for lack of a file name.
    bool firmware_ = true, app_ = true, radio_ = true, resources_ = true;
    bool session_file_ = false;
    std::string folder_, manifest_path_, dfu_, resources_path_, package_folder_;
    std::vector<std::tuple<std::string, std::string, bool>> images_;
    std::vector<std::string> protect_;
    bool old_loaded_ = false;
    // Folded paths from the card's present Manifest, filled by load_old_set() on first use. It
    // relies on protect_ and package_folder_, so it must not run before manifest().
    std::set<std::string> old_files_, old_dirs_;
};

} // namespace

std::vector<Finding> check_package(PackageSource& source, const CheckOptions& options) {
    // One line for what many entries run into (a stray file under all of them).
    std::vector<Finding> all = Checker(source, options).run(), out;
    // Two findings are the same when their whole printed text is. A stray file "/ext/apps" on the
    // card gives an identical error for each archive entry beneath it, and one line remains. The
    // order of first appearance is kept.
    std::set<std::string> seen;
    for(Finding& f : all)
        if(seen.insert(format_finding(f)).second) out.push_back(std::move(f));
    return out;
}

std::unique_ptr<PackageSource> open_package_source(const std::string& path, std::string* error) {
    // A folder is taken as the unpacked card contents; anything else, a path that does not exist
    // included, is handed to the card library. On failure the result is null and the error text is
    // whatever that library supplied.
    std::error_code ec;
    if(fs::is_directory(path, ec)) return std::make_unique<FolderSource>(path);
    auto card = tools::CardImage::open(path, error);
    if(!card) return nullptr;
    return std::make_unique<CardSource>(std::move(card));
}

std::string format_finding(const Finding& f) {
    // Gives lines such as "warning: /ext/.sys_update.txt: the pointer is 300 bytes long; the
    // device reads only its first 255 bytes". check_package() uses this text as its key for
    // duplicates, so leaving a field out here would also merge findings that differ in it.
    return std::string(f.level == Finding::Error ? "error: " : "warning: ") + f.where + ": " + f.what +
           "; the device " + f.device;
}

} // namespace package
