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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- scenes ----------------------------------------------------------------

// A timeline for the tracker: from `at` on the panels show `front`/`back`
// (0 for both: blank); a step with a `cue` only announces that screen.
struct Step {
    uint64_t at;
    uint64_t front, back;
    const char* cue = nullptr;
};

std::vector<sim::SceneTracker::Span> track(std::vector<Step> steps, uint64_t end) {
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    sim::SceneTracker t(250, 20);
    size_t next = 0;
    uint64_t front = 0, back = 0;
    for(uint64_t now = 0; now < end; now += 10) {
        // Cues come between samples, as log lines do.
        while(next < steps.size() && steps[next].at <= now) {
            if(steps[next].cue)
                t.cue(steps[next].at, steps[next].cue);
            else
                front = steps[next].front, back = steps[next].back;
            next++;
        }
        t.sample(now, front, back, front == 0 && back == 0);
    }
    t.finish(end);
    return t.spans();
}

// A looping animation on the front (frames 100, 101, ...) from `from` to
// `to`, one frame every `period`, over the back picture `back`.
void animate(std::vector<Step>* steps, uint64_t from, uint64_t to, uint64_t period, int frames, uint64_t back) {
    for(uint64_t t = from, i = 0; t < to; t += period, i++) steps->push_back({t, 100 + i % frames, back});
}

TEST(SceneTracker, WithoutAnnouncementsWhatThePanelsSettleOn) {
    // Blank at power-on, a screen drawn in three steps, a still one, an
    // animated one: three scenes with the times they began and ended, each
    // kept with the picture it settled on.
    std::vector<Step> s = {{0, 0, 0}, {400, 1, 1}, {420, 2, 2}, {440, 3, 3}, {2000, 7, 7}};
    animate(&s, 4500, 7500, 90, 8, 8);
    auto spans = track(s, 7500);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].shown_at, 400u);
    EXPECT_EQ(spans[0].front, 3u);
    EXPECT_EQ(spans[0].ended_at, 2000u);
    EXPECT_EQ(spans[1].shown_at, 2000u);
    EXPECT_EQ(spans[1].ended_at, 4500u);
    EXPECT_EQ(spans[2].shown_at, 4500u);
    EXPECT_GT(spans[2].settled_at, 4500u + 8 * 90) << "an animation settles once it has gone round";
    EXPECT_EQ(spans[2].ended_at, 7500u);
    // A flicker back to the same screen is no scene of its own.
    spans = track({{0, 1, 1}, {500, 2, 2}, {530, 1, 1}}, 1000);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].ended_at, 1000u);
}

TEST(SceneTracker, AnnouncedScenesKeepTheirChangesAndBeginWhereDrawn) {
    // Install announced, its percentage moving in steps (each settles);
    // success announced and drawn just after; restart drawn just before
    // its announcement came through, an animation.
    std::vector<Step> s = {{80, 0, 0, "install"}, {100, 1, 1}, {400, 2, 2}, {800, 3, 3}, {1200, 4, 4},
                           {2000, 0, 0, "success"}, {2005, 7, 7}, {4495, 0, 0, "reboot"}};
    animate(&s, 4488, 7500, 90, 8, 8);
    auto spans = track(s, 7500);
    ASSERT_EQ(spans.size(), 3u);
    const char* names[] = {"install", "success", "reboot"};
    const uint64_t shown[] = {100, 2010, 4490}, ended[] = {2010, 4490, 7500};
    for(int i = 0; i < 3; i++) {
        EXPECT_EQ(spans[i].name, names[i]);
        EXPECT_EQ(spans[i].shown_at, shown[i]) << names[i];
        EXPECT_EQ(spans[i].ended_at, ended[i]) << names[i];
    }
    EXPECT_EQ(spans[0].front, 1u) << "the install screen as it first settled";
}

TEST(SceneTracker, ASceneThatIsNeverStillKeepsItsLastPicture) {
    // Progress every 50 ms never lets the install screen settle: it is
    // kept with its last picture when the next one is announced; the last
    // screen, still changing when the run ends, with the last sample's.
    std::vector<Step> s = {{0, 0, 0, "install"}};
    for(uint64_t t = 10; t < 1000; t += 50) s.push_back({t, 10 + t, 10 + t});
    s.push_back({1000, 0, 0, "failure"});
    for(uint64_t t = 1100; t < 1300; t += 30) s.push_back({t, 2000 + t, 5});
    auto spans = track(s, 1300);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].name, "install");
    EXPECT_EQ(spans[0].settled_at, 0u);
    EXPECT_EQ(spans[0].front, 10u + 960);
    EXPECT_EQ(spans[0].ended_at, 1100u);
    EXPECT_EQ(spans[1].name, "failure");
    EXPECT_EQ(spans[1].settled_at, 0u);
    EXPECT_EQ(spans[1].front, 2000u + 1280);
    EXPECT_EQ(spans[1].ended_at, 1300u);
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

TEST(OutcomeScreens, SceneLinesOfTheDeviceLog) {
    std::string scene;
    EXPECT_TRUE(sim::parse_scene_line("28953 [I][UpdateExecutor] Scene success", &scene));
    EXPECT_EQ(scene, "success");
    for(const char* other : {"28953 [I][UpdateExecutor] 99% Restarting...", "28953 [I][UpdateExecutor] Scene ",
                             "300 [W][FontRegistry] Font \"[I][UpdateExecutor] Scene x\" failed to load",
                             "[I][UpdateExecutor] Scene success"})
        EXPECT_FALSE(sim::parse_scene_line(other, &scene)) << other;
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

// An animated PNG chunk by chunk: every CRC right, sequence numbers in
// order; its chunk types, the acTL frame count and each fcTL's width,
// height, x, y and delay.
struct ApngChunks {
    std::vector<std::string> types;
    uint32_t frames = 0;
    std::vector<std::vector<uint32_t>> fctl;
};

ApngChunks read_apng_chunks(const std::string& path) {
    ApngChunks out;
    test_data::Bytes f = test_data::read_file(path);
    EXPECT_GT(f.size(), 8u);
    auto be32 = [&](size_t at) { return (uint32_t)f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]; };
    uint32_t expected_sequence = 0;
    for(size_t at = 8; at + 12 <= f.size();) {
        uint32_t n = be32(at);
        std::string type(f.begin() + at + 4, f.begin() + at + 8);
        if(at + 12 + n > f.size()) {
            ADD_FAILURE() << type << " runs past the end of " << path;
            break;
        }
        EXPECT_EQ(crc32(0, &f[at + 4], n + 4), be32(at + 8 + n)) << type;
        out.types.push_back(type);
        if(type == "acTL") out.frames = be32(at + 8);
        if(type == "fcTL" || type == "fdAT") {
            EXPECT_EQ(be32(at + 8), expected_sequence++) << type;
        }
        if(type == "fcTL") {
            const size_t p = at + 8;
            out.fctl.push_back({be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16),
                                (uint32_t)(f[p + 20] << 8 | f[p + 21]), (uint32_t)(f[p + 22] << 8 | f[p + 23])});
        }
        at += 12 + n;
    }
    return out;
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

    const ApngChunks c = read_apng_chunks(path);
    const auto& types = c.types;
    const auto& fctl = c.fctl;
    const uint32_t frames = c.frames;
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
                {true, "success screen shown for 2500.0 ms (2510.0 ms from 28970.0 ms)"},
                {false, "failure screen's detail text is the worker's error text 'a <b> & \"c\"'"}};
    r.unchecked = "the update did not complete";
    r.findings = {"manifest: a value of the wrong JSON type"};
    r.scenes = {{"install", 300, 62040, true, "/o/panels/scene-01-front.png", "/o/panels/scene-01-back.png"}};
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
    cJSON* check = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "checks"), 2);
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
    // outcome, package check, three checks, what was not checked
    EXPECT_EQ(counts, "6 3 1 3\n");
    // A check is named without what it measured, which it keeps beside.
    std::string measured;
    ASSERT_EQ(test_data::run("xmllint --xpath 'string(//testcase[@name=\"success screen shown for 2500.0 ms\"]"
                             "/system-out)' '" + junit + "'",
                             &measured),
              0);
    EXPECT_EQ(measured, "success screen shown for 2500.0 ms (2510.0 ms from 28970.0 ms)\n");
    std::string message;
    ASSERT_EQ(test_data::run("xmllint --xpath 'string(//testcase[@name=\"outcome\"]/failure/@message)' '" + junit + "'",
                             &message),
              0);
    EXPECT_NE(message.find("NWP install error\n#[6-0] <\"&'?\t>"), std::string::npos) << message;
}

// ---- through vantrel-sim -----------------------------------------------------

struct SimRun {
    int exit_status = -1;
    std::string summary;
    fs::path out;
    cJSON* report = nullptr; // owned
    ~SimRun() { cJSON_Delete(report); }
};

// Runs the demo (made once per folder, then reused) with `args`, writing
// the report and the JUnit file into the run's folder.
void run_demo(const std::string& name, const std::string& args, SimRun* run) {
    run->out = fs::path(scratch(name));
    const std::string report = (run->out / "report.json").string(), junit = (run->out / "junit.xml").string();
    fs::remove(report);
    const std::string cmd = std::string(VANTREL_SIM_PATH) + " -q --out '" + run->out.string() + "' --report '" + report +
                            "' --junit '" + junit + "' " + args + " 2>&1";
    run->exit_status = test_data::run(cmd, &run->summary);
    ASSERT_EQ(test_data::run("python3 -m json.tool '" + report + "' >/dev/null"), 0) << run->summary;
    REQUIRE_PEER_TOOL("xmllint");
    ASSERT_EQ(test_data::run("xmllint --noout '" + junit + "'"), 0);
    test_data::Bytes bytes = test_data::read_file(report);
    run->report = cJSON_ParseWithLength((const char*)bytes.data(), bytes.size());
    ASSERT_TRUE(run->report);
}

std::string junit_query(const SimRun& run, const std::string& xpath) {
    std::string out;
    test_data::run("xmllint --xpath '" + xpath + "' '" + (run.out / "junit.xml").string() + "'", &out);
    while(!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> scene_names(const cJSON* report) {
    std::vector<std::string> names;
    const cJSON* s;
    cJSON_ArrayForEach(s, cJSON_GetObjectItem(cJSON_GetObjectItem(report, "pictures"), "scenes"))
        names.push_back(cJSON_GetObjectItem(s, "name")->valuestring);
    return names;
}

TEST(SimOutput, DemoUpdateReportsItsScreensChecksAndPictures) {
    SimRun run;
    run_demo("demo", "--capture apng", &run);
    ASSERT_EQ(run.exit_status, 0) << run.summary;
    const cJSON* r = run.report;
    EXPECT_EQ(cJSON_GetObjectItem(r, "exit_status")->valueint, 0);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(r, "stages")), 12);
    EXPECT_EQ(scene_names(r), (std::vector<std::string>{"install", "success", "reboot"}));
    // Every check passed, the screens' among them, and CI sees each as a test case.
    int checks = 0;
    const cJSON* c;
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(r, "checks")) {
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(c, "ok"))) << cJSON_GetObjectItem(c, "check")->valuestring;
        checks++;
    }
    EXPECT_NE(run.summary.find("[ ok ] success screen shown for 2500.0 ms"), std::string::npos) << run.summary;
    EXPECT_NE(run.summary.find("[ ok ] restart screen shown for 3000.0 ms"), std::string::npos) << run.summary;
    EXPECT_EQ(junit_query(run, "count(//testcase)"), std::to_string(checks + 2));
    EXPECT_EQ(junit_query(run, "count(//testcase[failure])"), "0");

    // The pictures the report names exist: both views of each scene, the
    // contact sheet with a row for each, the animations as apngdis reads them.
    const cJSON* pictures = cJSON_GetObjectItem(r, "pictures");
    cJSON_ArrayForEach(c, cJSON_GetObjectItem(pictures, "scenes")) {
        for(const char* view : {"front", "back"}) {
            sim::RgbImage img = read_png(cJSON_GetObjectItem(c, view)->valuestring);
            EXPECT_EQ(img.width, view[0] == 'f' ? 72 * 12 : 160 * 4) << view;
        }
    }
    sim::RgbImage sheet = read_png(cJSON_GetObjectItem(pictures, "contact_sheet")->valuestring);
    EXPECT_GT(sheet.height, 3 * 240) << "three rows of scenes";
    // The animations: a frame for every change; the back one as apngdis
    // reads it (the front one's frames take it seconds to write).
    const cJSON* animations = cJSON_GetObjectItem(pictures, "animations");
    ASSERT_EQ(cJSON_GetArraySize(animations), 2);
    for(const cJSON* a = animations->child; a; a = a->next) {
        const ApngChunks chunks = read_apng_chunks(a->valuestring);
        EXPECT_GT(chunks.frames, 20u) << a->valuestring;
        EXPECT_EQ(chunks.fctl.size(), chunks.frames) << a->valuestring;
    }
    REQUIRE_PEER_TOOL("apngdis");
    const fs::path dir = run.out / "apngdis";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(cJSON_GetArrayItem(animations, 1)->valuestring, dir / "back.apng");
    ASSERT_EQ(test_data::run("cd '" + dir.string() + "' && apngdis back.apng f >/dev/null 2>&1"), 0);
    size_t frames = 0;
    for(auto& e : fs::directory_iterator(dir)) frames += e.path().extension() == ".png";
    EXPECT_EQ(frames, read_apng_chunks((dir / "back.apng").string()).frames);
    // Its last frame is what the panel showed last.
    char last[32];
    std::snprintf(last, sizeof last, "f%03zu.png", frames);
    EXPECT_EQ(read_png((dir / last).string()).rgb, read_png(cJSON_GetObjectItem(pictures, "last_back")->valuestring).rgb);
}

TEST(SimOutput, FailedUpdateShowsTheWorkersErrorAndFailsTheOutcomeCase) {
    SimRun run;
    run_demo("failed", "--fault coproc-install-fail --failed-wait 500", &run);
    ASSERT_EQ(run.exit_status, 1) << run.summary;
    EXPECT_STREQ(cJSON_GetObjectItem(run.report, "status")->valuestring, "NWP install error #[6-0]");
    EXPECT_EQ(scene_names(run.report), (std::vector<std::string>{"install", "failure"}));
    EXPECT_NE(run.summary.find("[ ok ] failure screen's detail text is the worker's error text 'NWP install error "
                               "#[6-0]'"),
              std::string::npos)
        << run.summary;
    EXPECT_EQ(junit_query(run, "count(//testcase[failure])"), "1");
    EXPECT_EQ(junit_query(run, "string(//testcase[failure]/@name)"), "outcome");
}

TEST(SimOutput, ReportPathsAreCheckedBeforeTheRun) {
    const std::string folder = scratch("a-folder");
    fs::create_directories(folder);
    for(const std::string& args : {"--report '" + folder + "/none/r.json'", "--junit '" + folder + "'"}) {
        std::string out;
        EXPECT_EQ(test_data::run(std::string(VANTREL_SIM_PATH) + " " + args + " --out '" + folder + "/out' 2>&1", &out),
                  4)
            << args;
        EXPECT_EQ(out.find("making the demo"), std::string::npos) << "nothing is made first: " << out;
    }
}

} // namespace
