// The resource manifest reader on the card: forward and backward walks
// over manifests with Windows line ends, malformed, empty and very long
// lines, and over the manifest the package builder writes.
#include "device_support.h"

#include <package_builder.h>
#include <toolbox/update_lib/resources/resource_manifest_reader.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace update_test;

namespace {

// A well-formed hash of 32 digits. summary() leaves the hash out, so the walks compare type, name
// and size; the digits themselves are tested with the line parser.
const std::string kHash = "0123456789abcdef0123456789abcdef";
const char* kPath = "/ext/Manifest";

// "V:x" style summary of an entry: its type letter, name and, for files,
// the size.
std::string summary(const ResourceManifestEntry* e) {
    // The entry type is the index into this string, so the letters must keep the order of the
    // enum's values. A file entry gives "F:top.bin:0", with the size after the name, unlike the
    // manifest line, where it comes before.
    static const char letters[] = "?VTDF";
    std::string s = std::string(1, letters[e->type]) + ":" + quor_string_get_cstr(e->name);
    if(e->type == ResourceManifestEntryTypeFile) s += ":" + std::to_string(e->size);
    return s;
}

// The summaries are copies, so they can be compared after the reader has moved on to other
// entries.
struct Walks {
    std::vector<std::string> forward, backward, after_rewind;
};

// Forward to the end, then backward to the start, then rewind and take the
// first entry again.
Walks walk(ResourceManifestReader* reader) {
    Walks w;
    while(ResourceManifestEntry* e = resource_manifest_reader_next(reader)) w.forward.push_back(summary(e));
    // The forward loop ran until next returned null, so the position is past the last entry and
    // the first step back must return that last entry itself. After a partial walk it is
    // different: there previous returns the entry before the one last read.
    while(ResourceManifestEntry* e = resource_manifest_reader_previous(reader)) {
        w.backward.push_back(summary(e));
        // One entry too many is enough to make the later comparison fail: after six entries
        // forward, the loop stops at the seventh backward.
        if(w.backward.size() > w.forward.size()) break; // a walk that never ends
    }
    EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr) << "none stays none";
    // The reader stands before the first entry here, after a full walk both ways, so the rewind
    // has to work from that state and the following next must return the first entry again.
    EXPECT_TRUE(resource_manifest_rewind(reader));
    if(ResourceManifestEntry* e = resource_manifest_reader_next(reader)) w.after_rewind.push_back(summary(e));
    return w;
}

std::vector<std::string> reversed(std::vector<std::string> v) { return {v.rbegin(), v.rend()}; }

} // namespace

TEST(ResourceReader, WalksForwardAndBackward) {
    const std::vector<std::string> entries = {"V:0.4", "T:1700000000", "D:apps_assets", "D:apps_assets/shared",
                                              "F:apps_assets/shared/a.anim:1234", "F:top.bin:0"};
    // The same six entries as above in manifest form. The other line-end rows are derived from
    // this text, so they share one expected list.
    const std::string plain_text = "V:0.4\nT:1700000000\nD:apps_assets\nD:apps_assets/shared\nF:" + kHash +
                                   ":1234:apps_assets/shared/a.anim\nF:" + kHash + ":0:top.bin\n";
    std::string crlf;
    // Each line feed becomes a carriage return and a line feed. The expected names hold no
    // carriage return, so a reader that failed to trim it would fail the comparison.
    for(char c : plain_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string long_line = std::string(5000, 'x');
    // Many lines of uneven length: the backward walk crosses the 1024-byte
    // blocks it searches in, with lines straddling their edges.
    std::string many_text;
    std::vector<std::string> many;
    for(int i = 0; i < 300; i++) {
        // The padding varies from 0 to 89 characters without a simple rhythm: i = 1 gives 37, i =
        // 2 gives 74 and i = 3 gives 111 % 90 = 21.
        const std::string name = "d" + std::to_string(i) + std::string(size_t(i * 37 % 90), 'n');
        // Blank lines and both line ends are mixed in. For i = 3 the text gets an empty line, then
        // "D:d3" with 21 letters n, then a Windows line end; the empty line adds nothing to the
        // expected list.
        many_text += (i % 7 == 3 ? "\n" : "") + std::string("D:") + name + (i % 2 ? "\r\n" : "\n");
        many.push_back("D:" + name);
    }

    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> forward;
        std::vector<std::string> backward; // empty: the forward walk reversed
    } cases[] = {
        {"plain line feeds", plain_text, entries, {}},
        {"Windows line ends", crlf, entries, {}},
        {"no line feed at the end", plain_text.substr(0, plain_text.size() - 1), entries, {}},
        {"empty, blank and unknown lines",
         "\n\nV:1\n\n  \t\nX:skip\nD:a\n\nQ\nD:a/b\n\n", {"V:1", "D:a", "D:a/b"}, {}},
        {"31-digit hash skipped", "D:a\nF:" + kHash.substr(1) + ":5:bad\nF:" + kHash + ":6:good\n",
         {"D:a", "F:good:6"}, {}},
        {"lines longer than the reader keeps are skipped",
         "D:a\nD:" + long_line + "\nF:" + kHash + ":7:" + long_line + "\nD:b\n", {"D:a", "D:b"}, {}},
        {"a size that is no number ends the walk, in both directions",
         "D:a\nF:" + kHash + ":big:x\nD:b\n", {"D:a"}, {}},
        {"only a version", "V:7", {"V:7"}, {}},
        {"300 lines", many_text, many, {}},
        {"nothing", "", {}, {}},
    };

    for(const auto& c : cases) {
        EXPECT_ON_DEVICE(
            [&] {
                Storage* storage = storage_test::start_services();
                put(storage, kPath, bytes(c.text));
                ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
                // An empty manifest must open as well; its walks then return nothing. Stopping
                // here on failure keeps the walk from using a reader that is not open.
                ASSERT_TRUE(resource_manifest_reader_open(reader, kPath)) << c.what;
                const Walks w = walk(reader);
                EXPECT_EQ(w.forward, c.forward) << c.what;
                // In the row with the size "big" the forward walk stops after D:a, so the backward
                // walk must start from that stop and return D:a, not D:b, which lies beyond it.
                EXPECT_EQ(w.backward, c.backward.empty() ? reversed(c.forward) : c.backward) << c.what;
                // The row with no entries has no first element to compare with, and forward[0] on
                // an empty vector would be undefined.
                if(!c.forward.empty()) {
                    EXPECT_EQ(w.after_rewind, std::vector<std::string>{c.forward[0]}) << c.what;
                }
                resource_manifest_reader_free(reader);
            },
            {}, card_for("reader"));
    }
}

TEST(ResourceReader, StepsBackAfterAPartialForwardWalk) {
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            // The empty line and the unknown line X lie between entries, so steps in both
            // directions have to pass over them: going back from D:c crosses X to reach D:b.
            put(storage, kPath, bytes("D:a\n\nD:b\nX\nD:c\nD:d\n"));
            ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
            ASSERT_TRUE(resource_manifest_reader_open(reader, kPath));
            // The failed step back must not move the reader either: the three calls to next that
            // follow still have to return D:a, D:b and D:c.
            EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr) << "nothing before the start";
            ASSERT_NE(resource_manifest_reader_next(reader), nullptr);
            ASSERT_NE(resource_manifest_reader_next(reader), nullptr);
            ASSERT_NE(resource_manifest_reader_next(reader), nullptr); // D:c
            ResourceManifestEntry* e = resource_manifest_reader_previous(reader);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(summary(e), "D:b") << "the entry before the last one read";
            e = resource_manifest_reader_next(reader);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(summary(e), "D:c") << "and forward again from there";
            resource_manifest_reader_free(reader);
        },
        {}, card_for("reader-partial"));
}

TEST(ResourceReader, MissingManifestFailsToOpen) {
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
            EXPECT_FALSE(resource_manifest_reader_open(reader, kPath));
            // A reader whose open failed still has to be freed by its owner.
            resource_manifest_reader_free(reader);
        },
        {}, card_for("reader-missing"));
}

TEST(ResourceReader, ReadsTheManifestThePackageBuilderWrites) {
    namespace fs = std::filesystem;
    const fs::path res = fs::path(storage_test::scratch_dir()) / "res";
    fs::create_directories(res / "apps_assets" / "shared");
    fs::create_directories(res / "fonts");
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // builder reads it. Its nine characters are the size 9 expected below.
    std::ofstream(res / "apps_assets" / "shared" / "x.anim") << "anim data";
    std::ofstream(res / "fonts" / "big.font") << std::string(3000, 'f');
    std::string manifest, error;
    ASSERT_TRUE(package::resource_manifest_text(res.string(), "2.0", "1700000001", &manifest, &error)) << error;
    // A folder comes before its contents, and the whole apps_assets tree before fonts. Version and
    // timestamp are the arguments passed to the builder.
    const std::vector<std::string> expected = {"V:2.0",
                                               "T:1700000001",
                                               "D:apps_assets",
                                               "D:apps_assets/shared",
                                               "F:apps_assets/shared/x.anim:9",
                                               "D:fonts",
                                               "F:fonts/big.font:3000"};
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            put(storage, kPath, bytes(manifest));
            ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
            ASSERT_TRUE(resource_manifest_reader_open(reader, kPath));
            const Walks w = walk(reader);
            EXPECT_EQ(w.forward, expected);
            EXPECT_EQ(w.backward, reversed(expected));
            resource_manifest_reader_free(reader);
        },
        {}, card_for("reader-builder"));
}
