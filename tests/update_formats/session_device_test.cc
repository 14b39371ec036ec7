// The session file and its JSON configuration object on the device:
// defaults, rewrites, what is kept, and deletion.
#include "device_support.h"

#include <cjson/cJSON.h>
#include <package_builder.h>
#include <session/json_config.h>
#include <session/updater_session.h>

#include <map>

using namespace update_test;

namespace {

// The booleans of a JSON object; a key whose value is no boolean shows as
// "other", a file that is no object as {"<not an object>": ...}.
std::map<std::string, std::string> keys_of(const std::string& text) {
    // The map sorts by key, so comparisons do not depend on the order of the keys in the file.
    std::map<std::string, std::string> out;
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    // A text that does not parse gives a null root, which cJSON_IsObject reports as no object and
    // cJSON_Delete accepts. The text is kept as the value so that a failed comparison shows it.
    if(!cJSON_IsObject(root)) {
        out["<not an object>"] = text;
    } else {
        // Only the top level is walked; a nested object or array shows as "other" under its own
        // key.
        for(cJSON* item = root->child; item; item = item->next)
            out[item->string] = cJSON_IsBool(item) ? (cJSON_IsTrue(item) ? "true" : "false") : "other";
    }
    cJSON_Delete(root);
    return out;
}

// The order matches the fields array of the session cases and the four checks after the load, so
// index 3 means the resources flag in each of them.
const char* kKeys[] = {"do_update_u5_firmware", "do_update_917_firmware", "do_update_917_radio_stack",
                       "do_update_resources"};

} // namespace

// Each case loads the session file and checks both the returned flags and what the file holds
// afterwards. A flag that is missing or no boolean becomes true and is written to the file, while
// readable flags and foreign keys are kept. Content that cannot be used as an object is replaced
// by the four defaults.
TEST(Session, DefaultsAndRewrites) {
    const std::map<std::string, std::string> all_true = {{kKeys[0], "true"}, {kKeys[1], "true"},
                                                         {kKeys[2], "true"}, {kKeys[3], "true"}};
    // The map is taken by value, so all_true stays as it is and calls can be nested: the inner one
    // sets the resources flag to "false", the outer one adds "pad" as "other".
    auto with = [&](std::map<std::string, std::string> m, const std::string& k, const std::string& v) {
        m[k] = v;
        return m;
    };
    package::SessionFlags flags{false, true, false, true};
    const std::string from_builder = package::session_json(flags);
    // It has the four flags and a foreign key, so the load has nothing to add. The line break and
    // the spacing inside the text would show a rewrite even if the values stayed the same.
    const std::string complete = R"({"do_update_u5_firmware": true, "do_update_917_firmware": false,
        "do_update_917_radio_stack": true, "do_update_resources": true, "extra": 5})";

    const struct {
        const char* what;
        // Separates a missing file from an empty one, since content is empty in both cases.
        bool present;
        std::string content;
        bool fields[4];
        bool rewritten; // the file changed
        std::map<std::string, std::string> after;
    } cases[] = {
        {"no file", false, "", {true, true, true, true}, true, all_true},
        {"empty file", true, "", {true, true, true, true}, true, all_true},
        {"only resources, false", true, R"({"do_update_resources": false})", {true, true, true, false}, true,
         with(all_true, kKeys[3], "false")},
        {"a string is no boolean", true, R"({"do_update_u5_firmware": "false"})", {true, true, true, true}, true,
         all_true},
        {"not JSON", true, "do_update_resources=false", {true, true, true, true}, true, all_true},
        {"not an object", true, "[false, false]", {true, true, true, true}, true, all_true},
        {"nested deeper than allowed", true, R"({"do_update_resources": false, "x": [[[[[[[[[[1]]]]]]]]]]})",
         {true, true, true, true}, true, all_true},
        // Read whatever its size while the heap holds it.
        {"far over 4 KiB", true,
         R"({"do_update_resources": false, "pad": ")" + std::string(300 * 1024, ' ') + R"("})",
         {true, true, true, false}, true, with(with(all_true, kKeys[3], "false"), "pad", "other")},
        // More than the heap holds: like a file that does not parse.
        {"larger than the heap", true,
         R"({"do_update_resources": false, "pad": ")" + std::string(3 * 1024 * 1024, ' ') + R"("})",
         {true, true, true, true}, true, all_true},
        {"complete, with a key of its own", true, complete, {true, false, true, true}, false,
         with(with(all_true, kKeys[1], "false"), "extra", "other")},
        {"written by the package builder", true, from_builder, {false, true, false, true}, false,
         with(with(all_true, kKeys[0], "false"), kKeys[2], "false")},
    };

    for(const auto& c : cases) {
        EXPECT_ON_DEVICE(
            [&] {
                Storage* storage = storage_test::start_services();
                if(c.present) put(storage, UPDATER_SESSION_FILE_PATH, bytes(c.content));
                // The flags start as false, so a true after the load comes from the file or the
                // defaults and not from this initialiser.
                UpdaterSessionConfig config = {false, false, false, false};
                // The load must report success in each case, even for a missing file or one larger
                // than the heap; bad content leads to defaults, not to failure.
                EXPECT_TRUE(updater_session_config_load(&config)) << c.what;
                EXPECT_EQ(config.do_update_u5_firmware, c.fields[0]) << c.what;
                EXPECT_EQ(config.do_update_917_firmware, c.fields[1]) << c.what;
                EXPECT_EQ(config.do_update_917_radio_stack, c.fields[2]) << c.what;
                EXPECT_EQ(config.do_update_resources, c.fields[3]) << c.what;
                const std::string after = text(storage_test::get_file(storage, UPDATER_SESSION_FILE_PATH));
                EXPECT_EQ(keys_of(after), c.after) << c.what << "\n" << after;
                if(!c.rewritten) {
                    // The comparison of keys would miss a file written again with other spacing,
                    // so an untouched file is compared byte for byte.
                    EXPECT_EQ(after, c.content) << c.what;
                }
            },
            {}, card_for("session"));
    }
}

TEST(Session, DeleteSucceedsWhetherOrNotTheFileExists) {
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            // No session file has been put on the card yet, so this is the case where there is
            // nothing to delete.
            EXPECT_TRUE(updater_session_config_delete());
            put(storage, UPDATER_SESSION_FILE_PATH, bytes("{}"));
            EXPECT_TRUE(updater_session_config_delete());
            EXPECT_FALSE(storage_file_exists(storage, UPDATER_SESSION_FILE_PATH));
            // A folder of that name cannot be removed while it holds a file.
            ASSERT_TRUE(storage_simply_mkdir(storage, UPDATER_SESSION_FILE_PATH));
            put(storage, std::string(UPDATER_SESSION_FILE_PATH) + "/x", bytes("x"));
            // This must fail although a missing file counts as success: something still exists
            // under the name.
            EXPECT_FALSE(updater_session_config_delete());
        },
        {}, card_for("session-delete"));
}

TEST(JsonConfig, ReadsWritesAndReportsFailures) {
    EXPECT_ON_DEVICE(
        [&] {
            Storage* storage = storage_test::start_services();
            put(storage, "/ext/c.json", bytes(R"({"a": true, "n": 1})"));
            JsonConfig* config = json_config_alloc();
            // The remaining steps use the parsed object, so the test stops here if the open fails.
            ASSERT_EQ(json_config_open(config, "/ext/c.json"), JsonConfigStatusOk);
            bool value = false;
            EXPECT_EQ(json_config_read_bool(config, "a", &value, nullptr), JsonConfigStatusOk);
            EXPECT_TRUE(value);
            // No default: Missing, the value untouched, nothing to write.
            value = true;
            // The key "n" exists but holds a number, and that is reported like an absent key. The
            // variable was set to true beforehand, so a reset to false would be noticed.
            EXPECT_EQ(json_config_read_bool(config, "n", &value, nullptr), JsonConfigStatusMissing);
            EXPECT_TRUE(value);
            EXPECT_FALSE(config->write_pending);
            // One write replaces an existing key and the next adds a new one, so the file must end
            // up with a as false, b as true and n as before.
            EXPECT_EQ(json_config_write_bool(config, "a", false), JsonConfigStatusOk);
            EXPECT_EQ(json_config_write_bool(config, "b", true), JsonConfigStatusOk);
            EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
            // The file is read after json_config_free has returned, so the test does not require
            // the writes to be on the card any sooner.
            EXPECT_EQ(keys_of(text(storage_test::get_file(storage, "/ext/c.json"))),
                      (std::map<std::string, std::string>{{"a", "false"}, {"b", "true"}, {"n", "other"}}));

            // A file that cannot be opened: Error, and the load's defaults.
            config = json_config_alloc();
            EXPECT_EQ(json_config_open(config, "/ext/no/such/folder/c.json"), JsonConfigStatusError);
            // A failed open leaves no object behind, yet the config must still be freed, and the
            // free reports Ok because the error belongs to the open.
            EXPECT_EQ(config->root, nullptr);
            EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        },
        {}, card_for("json-config"));
}

TEST(JsonConfig, ReadOnlyStorageIsAnError) {
    // /bkp is read-only after start-up: the open for writing fails.
    EXPECT_ON_DEVICE(
        [&] {
            // The returned storage handle is not needed, but the services must run before the
            // config opens its file.
            storage_test::start_services();
            JsonConfig* config = json_config_alloc();
            EXPECT_EQ(json_config_open(config, "/bkp/session.json"), JsonConfigStatusError);
            EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        },
        {}, card_for("session-ro"));
}
