#include "package_check.h"

#include <card_image.h>
#include <cjson/cJSON.h>
#include <microtar.h>
#include <toolbox/update_lib/dfu_format.h>

#include <cstring>

namespace sim {

namespace {

std::string dirname_of(const std::string& p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? "" : p.substr(0, s);
}

// A manifest path is relative to the manifest's folder; a leading slash is
// dropped, as the device does.
std::string resolve(const std::string& folder, std::string rel) {
    while(!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    return folder + "/" + rel;
}

std::string json_string(cJSON* root, const char* key) {
    cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(v) ? cJSON_GetStringValue(v) : "";
}

bool json_flag(cJSON* root, const char* key, bool fallback) {
    cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsBool(v) ? cJSON_IsTrue(v) : fallback;
}

// The DfuSe file's elements, through the firmware's layout structures.
bool dfu_elements(const std::vector<uint8_t>& f, std::vector<PackageExpectation::Element>* out) {
    if(f.size() < sizeof(DfuPrefix) + sizeof(DfuSuffix)) return false;
    DfuPrefix prefix;
    std::memcpy(&prefix, f.data(), sizeof(prefix));
    size_t pos = sizeof(prefix);
    size_t end = f.size() - sizeof(DfuSuffix);
    for(unsigned t = 0; t < prefix.bTargets; t++) {
        if(pos + sizeof(DfuTargetPrefix) > end) return false;
        DfuTargetPrefix target;
        std::memcpy(&target, f.data() + pos, sizeof(target));
        pos += sizeof(target);
        for(uint32_t e = 0; e < target.dwNbElements; e++) {
            if(pos + sizeof(ImageElementHeader) > end) return false;
            ImageElementHeader h;
            std::memcpy(&h, f.data() + pos, sizeof(h));
            pos += sizeof(h);
            if(h.dwElementSize > end - pos) return false;
            out->push_back({h.dwElementAddress, std::vector<uint8_t>(f.begin() + pos, f.begin() + pos + h.dwElementSize)});
            pos += h.dwElementSize;
        }
    }
    return true;
}

struct MemTar {
    const std::vector<uint8_t>* data;
    size_t pos;
};

int tar_read(void* s, void* buf, unsigned size) {
    auto* m = static_cast<MemTar*>(s);
    if(m->pos + size > m->data->size()) return MTAR_EREADFAIL;
    std::memcpy(buf, m->data->data() + m->pos, size);
    m->pos += size;
    return MTAR_ESUCCESS;
}
int tar_seek(void* s, unsigned pos) {
    auto* m = static_cast<MemTar*>(s);
    if(pos > m->data->size()) return MTAR_ESEEKFAIL;
    m->pos = pos;
    return MTAR_ESUCCESS;
}
int tar_close(void*) { return MTAR_ESUCCESS; }

// Every file and folder the archive would put under /ext.
bool tar_contents(const std::vector<uint8_t>& archive, PackageExpectation* out, std::string* error) {
    MemTar m{&archive, 0};
    mtar_ops_t ops = {tar_read, nullptr, tar_seek, tar_close};
    mtar_t tar;
    if(mtar_init(&tar, 'r', &ops, &m) != MTAR_ESUCCESS) {
        *error = "the resource archive cannot be read";
        return false;
    }
    mtar_header_t h;
    int r;
    while((r = mtar_read_header(&tar, &h)) == MTAR_ESUCCESS) {
        std::string name = h.name;
        while(!name.empty() && name.back() == '/') name.pop_back();
        if(h.type == MTAR_TDIR) {
            if(!name.empty()) out->resource_dirs.push_back("/ext/" + name);
        } else if(h.type == MTAR_TREG) {
            ExpectedFile f{"/ext/" + name, std::vector<uint8_t>(h.size)};
            if(h.size && mtar_read_data(&tar, f.data.data(), h.size) != (int)h.size) {
                *error = "the resource archive is truncated at " + name;
                return false;
            }
            out->resource_files.push_back(std::move(f));
        }
        if(mtar_next(&tar) != MTAR_ESUCCESS) break;
    }
    mtar_close(&tar);
    return true;
}

} // namespace

bool read_package_expectation(const std::string& card_path, PackageExpectation* out, std::string* error) {
    auto card = tools::CardImage::open(card_path, error);
    if(!card) return false;
    std::vector<uint8_t> ptr;
    if(!card->read_file("/ext/.sys_update.txt", &ptr, error)) return false;
    out->manifest_path.assign(ptr.begin(), ptr.end());
    std::vector<uint8_t> text;
    if(!card->read_file(out->manifest_path, &text, error)) return false;
    text.push_back(0);
    cJSON* root = cJSON_Parse(reinterpret_cast<const char*>(text.data()));
    if(!root || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        *error = "the manifest " + out->manifest_path + " is not a JSON object";
        return false;
    }
    std::string folder = dirname_of(out->manifest_path);
    std::string dfu = json_string(root, "updater_dfu");
    std::string radio = json_string(root, "updater_sil_radio_fw");
    std::string app = json_string(root, "updater_sil_fw");
    std::string res = json_string(root, "updater_resources");
    cJSON_Delete(root);

    bool f_fw = true, f_radio = true, f_app = true, f_res = true;
    std::vector<uint8_t> session;
    std::string ignore;
    if(card->read_file("/ext/.update_session.json", &session, &ignore)) {
        out->session_file = true;
        session.push_back(0);
        cJSON* s = cJSON_Parse(reinterpret_cast<const char*>(session.data()));
        if(cJSON_IsObject(s)) {
            f_fw = json_flag(s, "do_update_u5_firmware", true);
            f_app = json_flag(s, "do_update_917_firmware", true);
            f_radio = json_flag(s, "do_update_917_radio_stack", true);
            f_res = json_flag(s, "do_update_resources", true);
        }
        cJSON_Delete(s);
    }
    out->firmware = f_fw && !dfu.empty();
    out->radio = f_radio && !radio.empty();
    out->app = f_app && !app.empty();
    out->resources = f_res && !res.empty();
    std::vector<uint8_t> bytes;
    if(out->firmware) {
        if(!card->read_file(resolve(folder, dfu), &bytes, error)) return false;
        out->dfu_file_size = bytes.size();
        if(!dfu_elements(bytes, &out->dfu_elements)) {
            *error = "the DfuSe file cannot be walked";
            return false;
        }
    }
    if(out->radio && !card->read_file(resolve(folder, radio), &out->radio_image, error)) return false;
    if(out->app && !card->read_file(resolve(folder, app), &out->app_image, error)) return false;
    if(out->resources) {
        if(!card->read_file(resolve(folder, res), &bytes, error)) return false;
        out->archive_size = bytes.size();
        if(!tar_contents(bytes, out, error)) return false;
    }
    out->valid = true;
    return true;
}

std::vector<CheckLine> check_package_result(const PackageExpectation& e, const std::string& card_path, Board& board,
                                            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& coproc) {
    std::vector<CheckLine> lines;
    if(e.firmware) {
        size_t bytes = 0, bad_at = SIZE_MAX;
        uint32_t bad_address = 0;
        for(const auto& el : e.dfu_elements) {
            std::vector<uint8_t> got(el.data.size());
            board.flash.read(el.address, got.data(), got.size());
            for(size_t i = 0; i < got.size() && bad_at == SIZE_MAX; i++)
                if(got[i] != el.data[i]) {
                    bad_at = i;
                    bad_address = el.address + (uint32_t)i;
                }
            bytes += got.size();
        }
        char t[160];
        if(bad_at == SIZE_MAX)
            std::snprintf(t, sizeof(t), "flash holds the DfuSe file's %zu element(s), %zu bytes", e.dfu_elements.size(),
                          bytes);
        else
            std::snprintf(t, sizeof(t), "flash differs from the DfuSe file at 0x%08X", bad_address);
        lines.push_back({bad_at == SIZE_MAX, t});
    }
    auto holds = [&](const std::vector<uint8_t>& image) {
        for(auto& [key, bytes] : coproc)
            if(bytes == image) return key;
        return std::string();
    };
    if(e.radio) {
        std::string key = holds(e.radio_image);
        lines.push_back({!key.empty(), "co-processor holds the radio image (" + std::to_string(e.radio_image.size()) +
                                           " bytes)" + (key.empty() ? "" : " as " + key)});
    }
    if(e.app) {
        std::string key = holds(e.app_image);
        lines.push_back({!key.empty(), "co-processor holds the application image (" +
                                           std::to_string(e.app_image.size()) + " bytes)" +
                                           (key.empty() ? "" : " as " + key)});
    }
    std::string error;
    auto card = tools::CardImage::open(card_path, &error);
    if(!card) {
        lines.push_back({false, "the card image cannot be read after the run: " + error});
        return lines;
    }
    if(e.resources) {
        size_t ok = 0;
        std::string first_bad;
        for(const ExpectedFile& f : e.resource_files) {
            std::vector<uint8_t> got;
            if(card->read_file(f.device_path, &got, &error) && got == f.data)
                ok++;
            else if(first_bad.empty())
                first_bad = f.device_path;
        }
        size_t dirs = 0;
        for(const std::string& d : e.resource_dirs)
            if(card->is_directory(d)) dirs++;
        bool all = ok == e.resource_files.size() && dirs == e.resource_dirs.size();
        lines.push_back({all, "card holds the archive's " + std::to_string(ok) + "/" +
                                  std::to_string(e.resource_files.size()) + " files and " + std::to_string(dirs) + "/" +
                                  std::to_string(e.resource_dirs.size()) + " folders" +
                                  (first_bad.empty() ? "" : ", first wrong: " + first_bad)});
    }
    if(e.session_file)
        lines.push_back({!card->exists("/ext/.update_session.json"), "session file removed"});
    return lines;
}

} // namespace sim
