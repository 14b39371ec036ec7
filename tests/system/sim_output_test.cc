// What the simulator makes of a run besides its summary: the scenes it
// finds in the panels' pictures, the checks of the outcome screens, the
// animated PNGs, the contact sheet, the JSON report and the JUnit file,
// read back with standard tools where Debian has one.
#include <peer_tools.h>
#include <run_report.h>
#include <scene_checks.h>
#include <sim/board/contact_sheet.h>
#include <sim/board/rgb_image.h>
#include <sim/board/scene_tracker.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- scenes ----------------------------------------------------------------

// A timeline for the tracker: from `at` on the panels show `front`/`back`
// (0 for both: blank); `cue` announces a new stage at that moment.
struct Step {
    uint64_t at;
    uint64_t front, back;
    bool cue = false;
};

std::vector<sim::SceneTracker::Span> track(const std::vector<Step>& steps, uint64_t end) {
    sim::SceneTracker t(250, 20);
    size_t next = 0;
    uint64_t front = 0, back = 0;
    for(uint64_t now = 0; now < end; now += 10) {
        while(next < steps.size() && steps[next].at <= now) {
            if(steps[next].cue) t.cue(steps[next].at);
            if(!steps[next].cue) front = steps[next].front, back = steps[next].back;
            next++;
        }
        t.sample(now, front, back, front == 0 && back == 0);
    }
    t.finish(end, front == 0 && back == 0);
    return t.spans();
}

// A looping animation on the front (frames 100, 101, ...) from `from` to
// `to`, one frame every `period`, over the back picture `back`.
void animate(std::vector<Step>* steps, uint64_t from, uint64_t to, uint64_t period, int frames, uint64_t back) {
    for(uint64_t t = from, i = 0; t < to; t += period, i++) steps->push_back({t, 100 + i % frames, back});
}

TEST(SceneTracker, FindsWhatThePanelsSettleOn) {
    // Blank at power-on, the install screen whose percentage moves, a
    // still success screen, an animated restart screen: three scenes with
    // the times they began and ended.
    std::vector<Step> s = {{0, 0, 0}, {400, 1, 1}, {420, 2, 2}, {440, 3, 3}};
    s.push_back({2000, 7, 7}); // success, still
    animate(&s, 4500, 7500, 90, 8, 8); // restart, a spinner on the front
    auto spans = track(s, 7500);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].shown_at, 400u);
    EXPECT_EQ(spans[0].front, 3u); // the picture it settled on
    EXPECT_EQ(spans[0].ended_at, 2000u);
    EXPECT_EQ(spans[1].shown_at, 2000u);
    EXPECT_EQ(spans[1].ended_at, 4500u);
    EXPECT_EQ(spans[2].shown_at, 4500u);
    EXPECT_GT(spans[2].settled_at, 4500u + 8 * 90) << "an animation settles once it has gone round";
    EXPECT_EQ(spans[2].ended_at, 7500u);
}

TEST(SceneTracker, StageCueBeginsASceneThatNeverSettled) {
    // Progress every 50 ms never lets the install screen settle; the
    // completed report's line comes, then the success screen. Its time is
    // the change after the cue, or the change just before it when the
    // screen was drawn before the line came through.
    for(uint64_t drawn : {1010u, 990u}) {
        std::vector<Step> s;
        for(uint64_t t = 0; t < 1000; t += 50) s.push_back({t, 10 + t, 10 + t});
        s.push_back({1000, 0, 0, true});
        s.push_back({drawn, 7, 7});
        std::sort(s.begin(), s.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
        auto spans = track(s, 2000);
        ASSERT_EQ(spans.size(), 1u) << drawn;
        EXPECT_EQ(spans[0].shown_at, drawn);
        EXPECT_EQ(spans[0].front, 7u);
    }
}

TEST(SceneTracker, SameLookAgainContinuesAndAnUnsettledEndCounts) {
    // A flicker back to the same screen is no new scene; a screen that is
    // still changing when the run ends is one, not settled.
    std::vector<Step> s = {{0, 1, 1}, {500, 2, 2}, {530, 1, 1}};
    for(uint64_t t = 1000; t < 1200; t += 20) s.push_back({t, 50 + t, 1});
    auto spans = track(s, 1200);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].shown_at, 0u);
    EXPECT_EQ(spans[0].ended_at, 1000u);
    EXPECT_EQ(spans[1].shown_at, 1000u);
    EXPECT_EQ(spans[1].settled_at, 0u);
    EXPECT_EQ(spans[1].ended_at, 1200u);
}

// ---- outcome screens --------------------------------------------------------

TEST(OutcomeScreens, CompletedShowsSuccessThenRestartForTheirTimes) {
    const std::vector<sim::StageMark> marks = {{1, 200}, {11, 17000}, {12, 18000}};
    struct Case {
        const char* name;
        std::vector<sim::ShownScene> scenes;
        std::vector<bool> ok; // per check line
    };
    const Case cases[] = {
        {"on time", {{300, 18000}, {18010, 20510}, {20510, 23540}}, {true, true}},
        {"success too short", {{300, 18000}, {18010, 19010}, {19010, 22040}}, {false, true}},
        {"restart cut short", {{300, 18000}, {18010, 20510}, {20510, 21000}}, {true, false}},
        {"no restart screen", {{300, 18000}, {18010, 23540}}, {false}},
        {"a screen between", {{300, 18000}, {18010, 20510}, {20510, 21000}, {21000, 23540}}, {false}},
    };
    for(const Case& c : cases) {
        auto lines = sim::check_outcome_screens(sim::completed_screens(), c.scenes, marks, 23540);
        ASSERT_EQ(lines.size(), c.ok.size()) << c.name;
        for(size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i].ok, c.ok[i]) << c.name << ": " << lines[i].text;
    }
    auto none = sim::check_outcome_screens(sim::completed_screens(), cases[0].scenes, {{1, 200}}, 23540);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].ok) << "no completed report in the log";
}

TEST(OutcomeScreens, FailureStaysWithTheWorkersErrorText) {
    const std::vector<sim::StageMark> marks = {{6, 12000}, {13, 62333}};
    const std::vector<sim::ShownScene> scenes = {{300, 62340}, {62340, 67333}};
    const std::string error = "NWP install error\n#[6-0]";
    auto lines = sim::check_outcome_screens(sim::failed_screens(), scenes, marks, 67333, error,
                                            {"Update failed", "NWP install error\n#[6-0]"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ok) << lines[0].text;
    EXPECT_TRUE(lines[1].ok) << lines[1].text;
    for(const std::vector<std::string>& shown :
        {std::vector<std::string>{"Update failed", "NWP install error"}, std::vector<std::string>{}}) {
        lines = sim::check_outcome_screens(sim::failed_screens(), scenes, marks, 67333, error, shown);
        EXPECT_FALSE(lines.back().ok) << lines.back().text;
    }
    lines = sim::check_outcome_screens(sim::failed_screens(), {{300, 62340}, {62340, 64000}, {64000, 67333}}, marks,
                                       67333, error, {error});
    EXPECT_FALSE(lines[0].ok) << "the failure screen must stay: " << lines[0].text;
}

TEST(OutcomeScreens, StageLinesOfTheDeviceLog) {
    int stage = -1;
    EXPECT_TRUE(sim::parse_stage_line("18687 [I][UpdExecWorker] Stage 12, progress 100", &stage));
    EXPECT_EQ(stage, 12);
    EXPECT_FALSE(sim::parse_stage_line("18687 [I][UpdExecTask] Stage 12, progress 100", &stage));
    EXPECT_FALSE(sim::parse_stage_line("18687 [I][UpdExecWorker] Stage x, progress 1", &stage));
    EXPECT_FALSE(sim::parse_stage_line("18687 [I][UpdExecWorker] Opening file: Stage 3", &stage));
}

// ---- files ----------------------------------------------------------------

std::string scratch(const std::string& name) {
    fs::path dir = fs::path(test_data::scratch_dir()) / "sim_output";
    fs::create_directories(dir);
    return (dir / name).string();
}

sim::RgbImage noise(int w, int h, uint32_t seed) {
    sim::RgbImage img(w, h);
    for(uint8_t& b : img.rgb) b = (uint8_t)((seed = seed * 1103515245 + 12345) >> 16);
    return img;
}

sim::RgbImage read_png(const std::string& path) {
    sim::RgbImage img;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&p, path.c_str())) return img;
    p.format = PNG_FORMAT_RGB;
    img = sim::RgbImage((int)p.width, (int)p.height);
    if(!png_image_finish_read(&p, nullptr, img.rgb.data(), 0, nullptr)) return {};
    return img;
}

TEST(Apng, EveryFrameWithItsDelayAsStandardToolsRead) {
    // Three pictures: the second changes a small rectangle, the third
    // equals the second (no frame of its own), the fourth is all new.
    sim::RgbImage a = noise(40, 20, 1), b = a, d = noise(40, 20, 2);
    for(int y = 5; y < 9; y++)
        for(int x = 10; x < 13; x++) b.at(x, y)[1] ^= 0xFF;
    const std::string path = scratch("anim.apng");
    sim::ApngWriter w;
    ASSERT_EQ(w.open(path, 40, 20), "");
    w.add(a, 0);
    w.add(b, 120);
    w.add(b, 200);
    w.add(d, 70120); // longer than 16 bits of milliseconds
    ASSERT_EQ(w.close(80000), "");
    EXPECT_EQ(w.frames(), 3u);

    // Chunk by chunk: CRCs, the frame count, sequence numbers, rectangles and delays.
    test_data::Bytes f = test_data::read_file(path);
    ASSERT_GT(f.size(), 8u);
    auto be32 = [&](size_t at) { return (uint32_t)f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]; };
    std::vector<std::string> types;
    std::vector<std::vector<uint32_t>> fctl;
    uint32_t frames = 0, expected_sequence = 0;
    for(size_t at = 8; at + 12 <= f.size();) {
        uint32_t n = be32(at);
        std::string type(f.begin() + at + 4, f.begin() + at + 8);
        ASSERT_LE(at + 12 + n, f.size());
        EXPECT_EQ(crc32(0, &f[at + 4], n + 4), be32(at + 8 + n)) << type;
        types.push_back(type);
        if(type == "acTL") frames = be32(at + 8);
        if(type == "fcTL" || type == "fdAT") {
            EXPECT_EQ(be32(at + 8), expected_sequence++) << type;
        }
        if(type == "fcTL") {
            const size_t p = at + 8;
            fctl.push_back({be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16),
                            (uint32_t)(f[p + 20] << 8 | f[p + 21]), (uint32_t)(f[p + 22] << 8 | f[p + 23])});
        }
        at += 12 + n;
    }
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types[1], "acTL");
    EXPECT_EQ(types.back(), "IEND");
    ASSERT_EQ(fctl.size(), 3u);
    EXPECT_EQ(fctl[0], (std::vector<uint32_t>{40, 20, 0, 0, 120, 1000}));
    EXPECT_EQ(fctl[1], (std::vector<uint32_t>{3, 4, 10, 5, 700, 10})) << "70 s do not fit 16 bits of milliseconds";
    EXPECT_EQ(fctl[2], (std::vector<uint32_t>{40, 20, 0, 0, 9880, 1000}));

    REQUIRE_PEER_TOOL("apngdis");
    const fs::path out = fs::path(scratch("apngdis"));
    fs::remove_all(out);
    fs::create_directories(out);
    fs::copy_file(path, out / "anim.apng");
    ASSERT_EQ(test_data::run("cd '" + out.string() + "' && apngdis anim.apng frame >/dev/null 2>&1"), 0);
    // apngdis writes each frame as the whole picture it composes.
    const sim::RgbImage want[] = {a, b, d};
    for(int i = 0; i < 3; i++) {
        sim::RgbImage got = read_png((out / ("frame" + std::to_string(i + 1) + ".png")).string());
        EXPECT_EQ(got.rgb, want[i].rgb) << "frame " << i + 1;
    }
}

TEST(ContactSheet, EachSceneBothViewsSideBySideWithItsCaption) {
    std::vector<sim::SheetEntry> entries = {{noise(72, 16, 3), noise(160, 80, 4), "1: 300.0 ms device time"},
                                            {noise(72, 16, 5), noise(160, 80, 6), "2: 18010.0 ms device time"}};
    sim::RgbImage sheet = sim::contact_sheet("title", entries);
    // Find each view in the sheet, and the caption's ink under its row.
    auto find = [&](const sim::RgbImage& view, int* fx, int* fy) {
        for(int y = 0; y + view.height <= sheet.height; y++)
            for(int x = 0; x + view.width <= sheet.width; x++) {
                if(std::memcmp(sheet.at(x, y), view.at(0, 0), 3) != 0) continue;
                bool all = true;
                for(int vy = 0; vy < view.height && all; vy++)
                    all = std::memcmp(sheet.at(x, y + vy), view.at(0, vy), (size_t)view.width * 3) == 0;
                if(all) {
                    *fx = x, *fy = y;
                    return true;
                }
            }
        return false;
    };
    int last_bottom = 0;
    for(const sim::SheetEntry& e : entries) {
        int fx, fy, bx, by;
        ASSERT_TRUE(find(e.front, &fx, &fy)) << e.caption;
        ASSERT_TRUE(find(e.back, &bx, &by)) << e.caption;
        EXPECT_GT(bx, fx + e.front.width) << "the back view beside the front one";
        EXPECT_LT(by, fy + e.front.height);
        EXPECT_GT(fy, last_bottom) << "rows in order, not overlapping";
        const int row_bottom = std::max(fy + e.front.height, by + e.back.height);
        // The caption: ink of its own width in the band under the row.
        int ink_right = -1;
        for(int y = row_bottom; y < row_bottom + 24 && y < sheet.height; y++)
            for(int x = 0; x < sheet.width; x++)
                if(sheet.at(x, y)[0] > 100) ink_right = std::max(ink_right, x);
        EXPECT_NEAR(ink_right, 16 + sim::text_width(e.caption, 2), 14) << e.caption;
        last_bottom = row_bottom + 20;
    }
}

// A report with every kind of text a status can carry.
sim::RunReport awkward_report() {
    sim::RunReport r;
    r.outcome = "update failed, the device stays in the updater";
    r.exit_status = 1;
    r.status = "NWP install error\n#[6-0] <\"&'\x01\t>";
    r.device_time_ms = 62835.2;
    r.stages = {{1, "Loading update manifest", 27.5, 82, 389, 0}, {13, "Error", 500, 0, 0, 0}};
    r.heap_total = 2065968;
    r.heap_lowest_free = 1900080;
    r.checks = {{true, "failure screen shown from 62340.0 ms to the end"},
                {false, "failure screen's detail text is the worker's error text 'a <b> & \"c\"'"}};
    r.unchecked = "the update did not complete";
    r.findings = {"manifest: a value of the wrong JSON type"};
    r.scenes = {{300, 62040, true, "/o/panels/scene-01-front.png", "/o/panels/scene-01-back.png"}};
    r.contact_sheet = "/o/panels/contact-sheet.png";
    r.out_dir = "/o";
    return r;
}

TEST(RunReport, JsonAndJunitReadBackByStandardTools) {
    const sim::RunReport r = awkward_report();
    const std::string json = scratch("report.json"), junit = scratch("junit.xml");
    ASSERT_EQ(sim::write_json_report(json, r), "");
    ASSERT_EQ(sim::write_junit(junit, r), "");
    ASSERT_EQ(test_data::run("python3 -m json.tool '" + json + "' >/dev/null"), 0);
    REQUIRE_PEER_TOOL("xmllint");
    ASSERT_EQ(test_data::run("xmllint --noout '" + junit + "'"), 0);

    test_data::Bytes bytes = test_data::read_file(json);
    cJSON* root = cJSON_ParseWithLength((const char*)bytes.data(), bytes.size());
    ASSERT_TRUE(root);
    EXPECT_STREQ(cJSON_GetObjectItem(root, "status")->valuestring, r.status.c_str());
    EXPECT_EQ(cJSON_GetObjectItem(root, "exit_status")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "heap"), "peak_use")->valuedouble, 165888);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "stages")), 2);
    cJSON* check = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "checks"), 1);
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(check, "ok")));
    cJSON* scene = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "pictures"), "scenes"), 0);
    EXPECT_STREQ(cJSON_GetObjectItem(scene, "back")->valuestring, "/o/panels/scene-01-back.png");
    cJSON_Delete(root);

    // The checks as test cases, the failed ones failing, as a CI tool reads them.
    std::string counts;
    ASSERT_EQ(test_data::run("xmllint --xpath 'concat(count(//testcase),\" \",count(//testcase[failure]),\" \","
                             "count(//testcase[skipped]),\" \",/testsuites/@failures)' '" + junit + "'",
                             &counts),
              0);
    // outcome, package check, two checks, what was not checked
    EXPECT_EQ(counts, "5 3 1 3\n");
    std::string message;
    ASSERT_EQ(test_data::run("xmllint --xpath 'string(//testcase[@name=\"outcome\"]/failure/@message)' '" + junit + "'",
                             &message),
              0);
    EXPECT_NE(message.find("NWP install error\n#[6-0] <\"&'?\t>"), std::string::npos) << message;
}

} // namespace
