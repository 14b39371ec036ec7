#include "resource_manifest_reader.h"

#include <quor/core/check.h>
#include <quor/core/memmgr.h>
#include <toolbox/stream/buffered_file_stream.h>

#include <cstring>

namespace {

constexpr size_t kChunk = 32;

void clear_entry(ResourceManifestEntry* entry) {
    entry->type = ResourceManifestEntryTypeUnknown;
    quor_string_reset(entry->name);
    entry->size = 0;
    std::memset(entry->hash, 0, sizeof(entry->hash));
}

enum class LineRead { None, Line, TooLong };

// The next line as stream_read_line reads it (line feed kept, carriage
// returns dropped, the stream left after the line feed), but holding at
// most RESOURCE_MANIFEST_LINE_MAX bytes: the rest of a longer line is read
// and dropped, and the line reported as too long.
LineRead read_line(Stream* stream, QuorString* line) {
    quor_string_reset(line);
    bool too_long = false;
    bool any = false;
    uint8_t chunk[kChunk];
    for(;;) {
        const size_t count = stream_read(stream, chunk, sizeof(chunk));
        if(count == 0) break;
        any = true;
        for(size_t i = 0; i < count; i++) {
            const char c = (char)chunk[i];
            if(c == '\n') {
                if(!stream_seek(stream, (int32_t)i - (int32_t)count + 1, StreamOffsetFromCurrent)) {
                    return too_long ? LineRead::TooLong : LineRead::Line;
                }
                if(!too_long) quor_string_push_back(line, c);
                return too_long ? LineRead::TooLong : LineRead::Line;
            }
            if(c == '\r') continue;
            if(quor_string_size(line) >= RESOURCE_MANIFEST_LINE_MAX) {
                too_long = true;
                quor_string_reset(line);
            }
            if(!too_long) quor_string_push_back(line, c);
        }
    }
    if(too_long) return LineRead::TooLong;
    return any && !quor_string_empty(line) ? LineRead::Line : LineRead::None;
}

// Reads lines from the stream's position until one holds an entry.
// *line_start receives where that line began.
ResourceManifestEntry* read_entry(ResourceManifestReader* reader, size_t* line_start) {
    clear_entry(&reader->entry);
    for(;;) {
        *line_start = stream_tell(reader->stream);
        const LineRead r = read_line(reader->stream, reader->linebuf);
        if(r == LineRead::None) return nullptr;
        if(r == LineRead::TooLong) continue;
        switch(resource_manifest_parse_line(reader->linebuf, &reader->entry)) {
        case ResourceManifestLineEntry:
            return &reader->entry;
        case ResourceManifestLineSkip:
            clear_entry(&reader->entry);
            continue;
        case ResourceManifestLineEnd:
            clear_entry(&reader->entry);
            return nullptr;
        }
    }
}

// Moves to `target` by a seek relative to the position, which the
// buffered stream serves from its 1024-byte cache when the target lies in
// it.
bool seek_to(Stream* stream, size_t target) {
    const int64_t delta = (int64_t)target - (int64_t)stream_tell(stream);
    return stream_seek(stream, (int32_t)delta, StreamOffsetFromCurrent);
}

// Where the line that ends just before `start` begins (start is a line
// start, or the end of a file whose last line has no line feed): after the
// last line feed before start - 1, or 0. False when the file cannot be
// read there.
//
// The search reads whole 1024-byte blocks from their start, so the cache
// holds the block and the lines before this one in it are found without
// another card request: a backward walk costs about one request per block
// instead of one per line.
bool previous_line_start(Stream* stream, size_t start, size_t* line) {
    constexpr size_t kBlock = 1024;
    uint8_t window[64];
    size_t end = start - 1; // the line feed that ends the line, if any
    while(end > 0) {
        const size_t block = (end - 1) / kBlock * kBlock;
        if(!seek_to(stream, block)) return false;
        bool found = false;
        for(size_t at = block; at < end;) {
            const size_t want = end - at < sizeof(window) ? end - at : sizeof(window);
            if(stream_read(stream, window, want) != want) return false;
            for(size_t i = 0; i < want; i++) {
                if(window[i] == '\n') {
                    *line = at + i + 1;
                    found = true;
                }
            }
            at += want;
        }
        if(found) return true;
        end = block;
    }
    *line = 0;
    return true;
}

} // namespace

extern "C" {

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage) {
    quor_check(storage);
    ResourceManifestReader* reader = static_cast<ResourceManifestReader*>(quor_malloc(sizeof(ResourceManifestReader)));
    reader->storage = storage;
    reader->stream = buffered_file_stream_alloc(storage);
    reader->linebuf = quor_string_alloc();
    reader->entry.name = quor_string_alloc();
    clear_entry(&reader->entry);
    return reader;
}

void resource_manifest_reader_free(ResourceManifestReader* reader) {
    quor_check(reader);
    stream_free(reader->stream);
    quor_string_free(reader->linebuf);
    quor_string_free(reader->entry.name);
    quor_free(reader);
}

bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* path) {
    quor_check(reader);
    quor_check(path);
    reader->anchor = 0;
    return buffered_file_stream_open(reader->stream, path, FSAM_READ, FSOM_OPEN_EXISTING);
}

ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader) {
    quor_check(reader);
    size_t line_start = 0;
    ResourceManifestEntry* entry = read_entry(reader, &line_start);
    // The line of the entry, of a size that ended the walk, or the end.
    reader->anchor = line_start;
    return entry;
}

ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader) {
    quor_check(reader);
    // One line back at a time from the anchor, stepping over lines without
    // an entry. (Re-reading forward from an earlier line feed instead would
    // find the same entry again after an empty line, and never end.)
    const size_t position = stream_tell(reader->stream);
    size_t start = reader->anchor;
    while(start > 0) {
        size_t line = 0;
        if(!previous_line_start(reader->stream, start, &line) || !seek_to(reader->stream, line)) break;
        clear_entry(&reader->entry);
        if(read_line(reader->stream, reader->linebuf) == LineRead::Line) {
            const ResourceManifestLineResult r = resource_manifest_parse_line(reader->linebuf, &reader->entry);
            if(r == ResourceManifestLineEntry) {
                reader->anchor = line;
                return &reader->entry;
            }
            if(r == ResourceManifestLineEnd) break; // a size that is no number ends the walk
        }
        start = line;
    }
    clear_entry(&reader->entry);
    seek_to(reader->stream, position);
    return nullptr;
}

bool resource_manifest_rewind(ResourceManifestReader* reader) {
    quor_check(reader);
    reader->anchor = 0;
    return stream_rewind(reader->stream);
}
}
