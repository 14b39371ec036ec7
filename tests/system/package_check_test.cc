// The simulator's checks must catch a device that got the update wrong:
// each case takes a card and a flash as a correct install leaves them,
// spoils one thing, and expects exactly the check for it to fail.
#include <card_image.h>
#include <package_builder.h>
#include <package_check.h>
#include <peer_tools.h>
#include <test_data.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using test_data::Bytes;

namespace {

// Address of the first byte of the flash image file; subtracting it turns a device address into a
// file offset.
constexpr uint32_t kFlashBase = 0x08000000;

// State of one case, filled by make_card(), brought to the installed state by install() and then
// altered by the case's spoil function before the checks read it.
struct Fixture {
    fs::path dir;
    std::string card, flash;
    sim::PackageExpectation expect;
    // The card and board as they were before the install, against which the checks tell a change
    // from something that was already there.
    sim::BeforeRun before;
    // Slot name and image bytes for each filled co-processor slot.
    std::vector<std::pair<std::string, Bytes>> coproc;
    Bytes firmware = test_data::pattern(20000, 1);
};

// Returns the error text, which callers compare with an empty string for success.
std::string put(tools::CardImage& card, const std::string& path, const Bytes& data) {
    std::string err;
    card.write_file(path, data.data(), data.size(), &err);
    return err;
}

// A card with a package (the firmware in flash and an element in RAM, both
// co-processor images, three resource files), an older resource set, a
// file of the user's on each partition, and a session selecting everything.
void make_card(Fixture* f) {
    // The current test's name includes the case name, so each case works in a folder of its own.
    f->dir = fs::path(test_data::scratch_dir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(f->dir / "res" / "apps_assets" / "shared");
    ASSERT_TRUE(test_data::write_file((f->dir / "res/apps_assets/shared/a.font").string(), test_data::pattern(900, 2)));
    ASSERT_TRUE(test_data::write_file((f->dir / "res/apps_assets/shared/b.image").string(), test_data::pattern(5000, 3)));
    ASSERT_TRUE(test_data::write_file((f->dir / "res/apps_assets/c.anim").string(), test_data::pattern(70, 4)));
    f->card = (f->dir / "card.img").string();
    std::string err;
    // 300 << 20 is 314572800 bytes, or 300 MiB.
    auto card = tools::CardImage::create(f->card, 300ull << 20, &err);
    ASSERT_TRUE(card) << err;
    package::PackageInputs in;
    in.target = 7;
    in.stage = {"", test_data::pattern(3000, 5), "update_stage.bin"};
    in.firmware = {"", f->firmware, "firmware.bin"};
    in.coproc_firmware = {"", test_data::pattern(4000, 6), "application.rps"};
    in.coproc_radio_firmware = {"", test_data::pattern(6000, 7), "radio.rps"};
    in.resources_folder = (f->dir / "res").string();
    in.resources_timestamp = "1790000000";
    in.session = package::SessionFlags{};
    ASSERT_TRUE(package::write_package_to_card(in, *card, &err)) << err;
    // A DfuSe file with an element the device skips.
    std::vector<uint8_t> dfu;
    // The second element's address, 0x20000000, lies outside the flash. It is the one element that
    // the correct case expects to see reported as skipped.
    ASSERT_TRUE(package::dfu_build_file({{kFlashBase, f->firmware}, {0x20000000, test_data::pattern(100, 8)}}, &dfu,
                                        &err))
        << err;
    ASSERT_EQ(put(*card, "/ext/update/firmware.dfu", dfu), "");
    // The older set's manifest: its F line gives size 3 for x.bin, matching the three bytes
    // written below.
    const std::string old = "V:old\nT:1\nD:apps_assets/legacy\nD:apps_assets/legacy/deep\n"
                            "F:00000000000000000000000000000000:3:apps_assets/legacy/deep/x.bin\n";
    ASSERT_EQ(put(*card, "/ext/apps_assets/legacy/deep/x.bin", {1, 2, 3}), "");
    ASSERT_EQ(put(*card, "/ext/Manifest", Bytes(old.begin(), old.end())), "");
    ASSERT_EQ(put(*card, "/ext/notes.txt", {'m', 'i', 'n', 'e'}), "");
    ASSERT_EQ(put(*card, "/bkp/recovery/keep.bin", {9, 9}), "");
    // Lets go of the image before the simulator opens the same file by its path.
    card.reset();

    sim::Board& board = sim::Board::get();
    // The board is shared by all cases in the process, so it is powered on from default state here
    // to keep one case from affecting the next.
    board.power_on(sim::BoardState::defaults());
    f->flash = (f->dir / "flash.bin").string();
    ASSERT_EQ(board.flash.open_image(f->flash), "");
    // Both reads must happen before install(): it takes its images and resource files from expect,
    // and it removes the old set and the session file that are still on the card now.
    ASSERT_TRUE(sim::read_package_expectation(f->card, &f->expect, &err)) << err;
    ASSERT_TRUE(sim::note_before_run(f->card, board, &f->before, &err)) << err;
}

// What a correct install leaves: the firmware in flash, both images in the
// co-processor, the old set replaced by the archive, the session file gone.
void install(Fixture* f) {
    Bytes flash = test_data::read_file(f->flash);
    // The firmware's element starts at kFlashBase, so it goes to offset 0 of the image. Bytes
    // after its 20000 stay as they were.
    std::copy(f->firmware.begin(), f->firmware.end(), flash.begin());
    ASSERT_TRUE(test_data::write_file(f->flash, flash));
    // The file was changed behind the board's back, so it is opened again for the board to see the
    // new bytes.
    ASSERT_EQ(sim::Board::get().flash.open_image(f->flash), "");
    // The order matters to the cases below: the radio image is at index 0, where one case erases
    // it and another renames its slot.
    f->coproc = {{"B/0", f->expect.radio_image}, {"4/1", f->expect.app_image}};
    std::string err;
    auto card = tools::CardImage::open(f->card, &err);
    ASSERT_TRUE(card) << err;
    ASSERT_TRUE(card->remove("/ext/apps_assets/legacy", true, &err)) << err;
    ASSERT_TRUE(card->remove("/ext/.update_session.json", false, &err)) << err;
    // Folders are made on their own, so that one holding no file exists too.
    for(const std::string& d : f->expect.resource_dirs) ASSERT_TRUE(card->mkpath(d, &err)) << err;
    for(const sim::ExpectedFile& file : f->expect.resource_files) ASSERT_EQ(put(*card, file.device_path, file.data), "");
}

// Opens the card just for one change and releases it on return, so the checks that follow see the
// finished image.
void edit_card(Fixture* f, const std::function<void(tools::CardImage&)>& change) {
    std::string err;
    auto card = tools::CardImage::open(f->card, &err);
    ASSERT_TRUE(card) << err;
    change(*card);
}

void poke_flash(Fixture* f, uint32_t address) {
    Bytes flash = test_data::read_file(f->flash);
    // Flipping one bit makes the byte differ whatever it held before. Address 0x08300000 becomes
    // offset 0x300000; the address must lie inside the image.
    flash[address - kFlashBase] ^= 0x01;
    ASSERT_TRUE(test_data::write_file(f->flash, flash));
    ASSERT_EQ(sim::Board::get().flash.open_image(f->flash), "");
}

// One way for an install to go wrong. With an empty failing list, all checks must pass.
struct Spoil {
    const char* name;
    std::function<void(Fixture*)> spoil; // null: the correct install
    std::vector<const char*> failing; // starts of the checks that must fail
};

class PackageCheck : public ::testing::TestWithParam<Spoil> {};

// Builds the card, installs correctly, spoils one thing and compares the check lines with the
// case's list in both directions: what is listed must fail, and nothing else may.
TEST_P(PackageCheck, FailsExactlyTheCheckForWhatWentWrong) {
    REQUIRE_PEER_TOOL("fsck.exfat");
    const Spoil& c = GetParam();
    Fixture f;
    make_card(&f);
    // An ASSERT in a helper returns from that helper only, so the test has to stop itself before
    // going on with a half-built fixture.
    if(HasFatalFailure()) return;
    install(&f);
    if(HasFatalFailure()) return;
    if(c.spoil) c.spoil(&f);
    if(HasFatalFailure()) return;

    auto lines = sim::check_package_result(f.expect, f.before, f.card, f.dir.string(), sim::Board::get(), f.coproc);
    std::string all;
    for(const auto& l : lines) all += std::string(l.ok ? "  ok  " : "  FAIL ") + l.text + "\n";
    // Attaches the full list of results to any failure reported from here on.
    SCOPED_TRACE(all);
    // Without this loop, a listed text that matches no line would go unnoticed when all the lines
    // are ok. Calling rfind with position 0 matches only at the start of the text.
    for(const char* want : c.failing)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.text.rfind(want, 0) == 0; }))
            << "no check starts with: " << want;
    for(const auto& l : lines) {
        const bool should_fail = std::any_of(c.failing.begin(), c.failing.end(),
                                             [&](const char* want) { return l.text.rfind(want, 0) == 0; });
        EXPECT_EQ(l.ok, !should_fail) << l.text;
    }
    if(c.failing.empty()) {
        // The count catches a check that silently stops being reported. It is tested only for
        // cases where nothing should fail.
        EXPECT_EQ(lines.size(), 9u);
        EXPECT_NE(all.find("(1 element(s) outside the flash skipped)"), std::string::npos);
    }
}

// Each case starts from a fresh correct install. The firmware's 20000 bytes (0x4E20) end just
// before 0x08004E20, so offset 20000 + 5 is 0x08004E25, past the data but still tied to the
// element, while 0x08300000 belongs to no element.
INSTANTIATE_TEST_SUITE_P(
    Installs, PackageCheck,
    ::testing::Values(
        Spoil{"correct", nullptr, {}},
        Spoil{"flash_outside_the_elements", [](Fixture* f) { poke_flash(f, 0x08300000); },
              {"flash differs at 0x08300000, outside"}},
        // Past the element's last byte on its last page: erased by the page erase.
        Spoil{"flash_page_tail", [](Fixture* f) { poke_flash(f, kFlashBase + 20000 + 5); },
              {"flash differs at 0x08004E25 from"}},
        Spoil{"flash_inside_the_element", [](Fixture* f) { poke_flash(f, kFlashBase + 100); },
              {"flash differs at 0x08000064 from"}},
        Spoil{"coproc_unselected_image",
              [](Fixture* f) { f->coproc.push_back({"C/2", test_data::pattern(10, 1)}); },
              {"co-processor slots the session does not select changed: C/2"}},
        Spoil{"coproc_radio_missing", [](Fixture* f) { f->coproc.erase(f->coproc.begin()); },
              {"co-processor holds the radio"}},
        // The right bytes in a slot the device does not name.
        Spoil{"coproc_radio_in_another_slot", [](Fixture* f) { f->coproc[0].first = "B/1"; },
              {"co-processor holds the radio", "co-processor slots the session does not select changed: B/1"}},
        // Slots the update leaves alone: kept from an earlier run they are
        // right, lost they are wrong.
        Spoil{"coproc_earlier_slot_kept",
              [](Fixture* f) {
                  f->before.coproc.push_back({"B/3", test_data::pattern(10, 2)});
                  // Copies the same entry, so the slot is identical before and after and counts as
                  // unchanged.
                  f->coproc.push_back(f->before.coproc.back());
              },
              {}},
        Spoil{"coproc_earlier_slot_lost",
              [](Fixture* f) { f->before.coproc.push_back({"B/3", test_data::pattern(10, 2)}); },
              {"co-processor slots the session does not select changed: B/3"}},
        Spoil{"archive_file_wrong",
              [](Fixture* f) {
                  // One byte replaces the archive's 70. The path belongs to the archive, so the
                  // check for changes elsewhere on the card must still pass.
                  edit_card(f, [](tools::CardImage& c) { put(c, "/ext/apps_assets/c.anim", {1}); });
              },
              {"card holds the archive's"}},
        Spoil{"old_set_left",
              [](Fixture* f) {
                  // Puts back the file that install() removed along with its folder.
                  edit_card(f, [](tools::CardImage& c) { put(c, "/ext/apps_assets/legacy/deep/x.bin", {1, 2, 3}); });
              },
              {"the previous resource set is still"}},
        Spoil{"user_file_changed",
              [](Fixture* f) { edit_card(f, [](tools::CardImage& c) { put(c, "/ext/notes.txt", {'x'}); }); },
              {"the card changed outside"}},
        Spoil{"backup_file_gone",
              [](Fixture* f) {
                  edit_card(f, [](tools::CardImage& c) {
                      std::string err;
                      // The result can be ignored: if the removal failed, the expected check would
                      // pass and the case would fail.
                      c.remove("/bkp/recovery/keep.bin", false, &err);
                  });
              },
              {"the card changed outside"}},
        Spoil{"stray_file", [](Fixture* f) { edit_card(f, [](tools::CardImage& c) { put(c, "/ext/junk", {0}); }); },
              {"the card changed outside"}},
        Spoil{"session_file_left",
              [](Fixture* f) {
                  edit_card(f, [](tools::CardImage& c) { put(c, "/ext/.update_session.json", {'{', '}'}); });
              },
              {"session file removed"}},
        // A byte of the backup partition's upcase table: both our kit and
        // fsck.exfat see the damage.
        Spoil{"file_system_damaged",
              [](Fixture* f) {
                  // Mode r+b edits the image in place without truncating it.
                  FILE* card = std::fopen(f->card.c_str(), "r+b");
                  ASSERT_TRUE(card);
                  uint8_t boot[512];
                  // The backup partition starts at sector 2048, byte 1048576; its first sector is
                  // the exFAT boot sector.
                  ASSERT_EQ(std::fseek(card, 2048 * 512, SEEK_SET), 0);
                  ASSERT_EQ(std::fread(boot, 1, 512, card), 512u);
                  // The upcase table sits in the third cluster of the heap.
                  uint32_t heap;
                  // Byte 88 holds the heap's start in sectors from the partition's start, and byte
                  // 109 the power of two of sectors per cluster.
                  std::memcpy(&heap, boot + 88, 4);
                  // Cluster numbers begin at 2, so cluster 3 lies one cluster past the heap's
                  // start. With heap 2048 and shift 3, that is sector 2048 + 2048 + 8 = 4104, and
                  // the byte is 4104 * 512 + 200 = 2101448.
                  const long at = (2048L + heap + (3L - 2) * (1L << boot[109])) * 512 + 200;
                  ASSERT_EQ(std::fseek(card, at, SEEK_SET), 0);
                  const int b = std::fgetc(card);
                  // Reading moved the position on by one, and C requires a seek between a read and
                  // a write on the same stream.
                  ASSERT_EQ(std::fseek(card, at, SEEK_SET), 0);
                  std::fputc(b ^ 1, card);
                  std::fclose(card);
              },
              {"the card image cannot be read", "fsck.exfat -n"}}),
    [](const ::testing::TestParamInfo<Spoil>& info) { return info.param.name; });

} // namespace
