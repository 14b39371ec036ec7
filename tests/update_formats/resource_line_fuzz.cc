// Fuzz target for resource manifest lines: every line of the input parsed
// as the reader parses it. An entry's name is a part of its line, a file's
// name is never empty, and nothing but a file line ends the walk.
#include "in_process.h"

#include <toolbox/update_lib/resources/resource_manifest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    power_on_board_once();
    const std::string input(reinterpret_cast<const char*>(data), size);
    QuorString* line = quor_string_alloc();
    ResourceManifestEntry entry{};
    entry.name = quor_string_alloc();
    size_t start = 0;
    while(start < input.size()) {
        size_t end = input.find('\n', start);
        if(end == std::string::npos) end = input.size();
        const std::string text = input.substr(start, end - start);
        start = end + 1;
        if(text.find('\0') != std::string::npos) continue; // the reader's lines are C strings
        quor_string_set_str(line, text.c_str());
        quor_string_reset(entry.name);
        entry.type = ResourceManifestEntryTypeUnknown;
        const ResourceManifestLineResult r = resource_manifest_parse_line(line, &entry);
        const char* name = quor_string_get_cstr(entry.name);
        if(r == ResourceManifestLineEntry) {
            if(entry.type == ResourceManifestEntryTypeUnknown || entry.type > ResourceManifestEntryTypeFile) std::abort();
            if(text.find(name) == std::string::npos) std::abort();
            if(entry.type == ResourceManifestEntryTypeFile && name[0] == '\0') std::abort();
        } else if(r == ResourceManifestLineEnd) {
            if(text.find('F') == std::string::npos) std::abort();
        }
    }
    quor_string_free(entry.name);
    quor_string_free(line);
    return 0;
}
