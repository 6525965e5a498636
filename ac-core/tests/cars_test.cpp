/*
 * Checks how one car folder becomes a catalogue entry. The first tests feed small tables of text
 * to the rules for numbers, power-to-weight, drift cars and skin order; the later ones write
 * folders below a temporary directory and read them back through read_sfx_car_ids and read_car.
 * The read_car tests expect the same rules to show up in the finished car, so a changed rule can
 * fail a test in both groups. No state passes from one test to another.
 */
#include "ac/core/cars.hpp"

#include <gtest/gtest.h>

#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::core;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

namespace {

// Commas are dropped as thousands separators, even misplaced ones, so "1,310,5" reads as 13105. A
// minus sign is ignored and a trailing dot is tolerated, but a second decimal point makes the
// whole number unreadable instead of giving 1.2.
TEST(FirstNumber, FindsTheFirstDecimal) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"1,250 kg", 1250}, {"350bhp", 350},   {"-5", 5},          {"1.2.3", std::nullopt},
        {"approx. 2.5s", 2.5}, {"310.", 310}, {"n/a", std::nullopt}, {"1,310,5", 13105},
    };
    for (const auto& c : cases) EXPECT_EQ(first_number(c.text), c.expected) << c.text;
}

// A ratio written in the specs wins; otherwise weight divided by power is given with two decimals:
// 1310 / 272 = 4.816, shown as "4.82 kg/hp".
TEST(Pwratio, WrittenOrComputed) {
    struct Case {
        const char* specs;
        std::optional<std::string> bhp;
        std::optional<std::string> pwratio;
    };
    // "-" and "n/a" count as absent, while "0 bhp" stays as text yet gives no ratio, since it
    // would be the divisor.
    const Case cases[] = {
        {R"({"weight":"1,250 kg","bhp":"500 bhp"})", "500 bhp", "2.50 kg/hp"},
        {R"({"weight":"1,310 kg","bhp":"272 bhp"})", "272 bhp", "4.82 kg/hp"},
        {R"({"weight":"1,250 kg","bhp":"-"})", std::nullopt, std::nullopt},
        {R"({"weight":"1,250 kg","bhp":"0 bhp"})", "0 bhp", std::nullopt},
        {R"({"weight":"1,250 kg","bhp":"500 bhp","pwratio":"3.1 kg/bhp"})", "500 bhp", "3.1 kg/bhp"},
        {R"({"weight":"-","bhp":"500 bhp","pwratio":"n/a"})", "500 bhp", std::nullopt},
        {R"({"weight":1000,"bhp":300})", "300", "3.33 kg/hp"},
        {R"({"bhp":"500 bhp"})", "500 bhp", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.specs);
        const json specs = json::parse(c.specs);
        const auto bhp = spec_text_field(specs, "bhp");
        EXPECT_EQ(bhp, c.bhp);
        auto pw = spec_text_field(specs, "pwratio");
        // The fallback also covers a placeholder such as "n/a", because spec_text_field has
        // already turned it into no value.
        if (!pw) pw = computed_pwratio(spec_text_field(specs, "weight"), bhp);
        EXPECT_EQ(pw, c.pwratio);
    }
}

// An id needs "drift" anywhere in it, in any letter case. A tag must be exactly that word once its
// leading # signs are removed, so "drift car" fails, and so does "# drift", whose space remains.
TEST(DriftRule, IdOrTag) {
    struct Case {
        const char* id;
        std::vector<std::string> tags;
        bool drift;
    };
    const Case cases[] = {
        {"bmw_e30_drift", {}, true},   {"BMW_DRIFTER", {}, true},     {"nissan", {"#Drift"}, true},
        {"nissan", {"###dRiFt"}, true}, {"nissan", {"drift car"}, false}, {"nissan", {"street"}, false},
        {"nissan", {"# drift"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_drift_car(c.id, c.tags), c.drift) << c.id;
}

// Higher priorities come first and ties are broken by the id's bytes: B (0x42) sorts before b
// (0x62), which sorts before "third".
TEST(SortSkins, PriorityThenIdBytes) {
    std::vector<RankedSkin> skins = {
        {{"third", "", {}, {}}, 0}, {{"five", "", {}, {}}, 5}, {{"ten", "", {}, {}}, 10},
        {{"b", "", {}, {}}, 0},     {{"B", "", {}, {}}, 0},
    };
    sort_skins(skins);
    std::vector<std::string> ids;
    for (auto& s : skins) ids.push_back(s.skin.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"ten", "five", "B", "b", "third"}));
}

TEST(SfxCarIds, ReadsEventLines) {
    const fs::path root = make_temp_dir();
    // A missing list gives no value, which a caller can tell apart from a list that names no cars.
    EXPECT_FALSE(read_sfx_car_ids(root));
    // The lines mix both kinds of line ending and the last has none. Ids are lower-cased, the line
    // outside /cars/ is skipped, and the doubled slash yields an empty id that is kept.
    write_text(root / "content/sfx/GUIDs.txt",
               "{a} event:/cars/Abarth500/engine_ext\r\n"
               "{b} event:/cars/bmw_m3\n"
               "{c} event:/common/x\n"
               "{d} event:/cars//empty");
    auto ids = read_sfx_car_ids(root);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (SfxCarIds{"abarth500", "bmw_m3", ""}));
    EXPECT_TRUE(sfx_ids_contains(*ids, "ABARTH500"));
    // Ids starting with ks_ count as present in any letter case, although the list doesn't name
    // them.
    EXPECT_TRUE(sfx_ids_contains(*ids, "KS_anything"));
    EXPECT_FALSE(sfx_ids_contains(*ids, "my_mod"));

    // One bad byte rejects the whole list, not just its line.
    write_text(root / "content/sfx/GUIDs.txt", "event:/cars/\xFF\n");
    EXPECT_FALSE(read_sfx_car_ids(root)); // not UTF-8
}

TEST(ReadCar, DescriptionFields) {
    const fs::path car = make_temp_dir() / "bmw_e30_drift";
    write_text(car / "ui/ui_car.json", R"({
        "name": "  BMW E30 ",
        "brand": "BMW", "class": "street", "parent": "bmw_e30",
        "tags": ["street", 4],
        "specs": {"bhp": "240 bhp", "weight": "1,200 kg", "torque": "n/a", "topspeed": 230},
        "year": "1987", "country": "Germany",
        "description": "Line one\nline two<br>three",
        "author": "Kunos", "version": 2.0
    })");
    write_text(car / "ui/badge.png", "png");
    auto c = read_car(car);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, "bmw_e30_drift");
    EXPECT_EQ(c->name, "BMW E30");
    EXPECT_EQ(c->class_, "street");
    EXPECT_EQ(c->tags, (std::vector<std::string>{"street"}));
    EXPECT_EQ(c->torque, std::nullopt);
    EXPECT_EQ(c->topspeed, "230");
    // Computed, as the specs hold no ratio: 1200 / 240 = 5.00.
    EXPECT_EQ(c->pwratio, "5.00 kg/hp");
    EXPECT_EQ(c->year, 1987);
    EXPECT_EQ(c->description, "Line one\nline two\nthree");
    EXPECT_EQ(c->version, "2.0");
    EXPECT_EQ(c->badge, vyre::testing::path_text(car / "ui/badge.png"));
    // The folder's name alone makes this a drift car; its one usable tag is "street".
    EXPECT_TRUE(c->drift);
    EXPECT_FALSE(c->modded);
}

TEST(ReadCar, OddDescriptions) {
    struct Case {
        const char* text;
        const char* name;
        std::optional<std::int64_t> year;
        std::optional<std::string> description;
    };
    // The last raw string contains a real line break and a real tab. Reindenting it or turning
    // tabs into spaces changes the input. In the row before, the br tags leave an empty
    // description, which is still a value and differs from an absent one.
    const Case cases[] = {
        {"[1, 2]", "Ks Mazda Mx5 Cup", std::nullopt, std::nullopt},
        {R"({"name":"   ","year":1987.6})", "Ks Mazda Mx5 Cup", 1987, std::nullopt},
        {R"({"name":911,"year":"1987a","description":"<br><br/>"})", "911", std::nullopt, ""},
        {R"({"specs":"none","description":"raw
break	tab"})", "Ks Mazda Mx5 Cup", std::nullopt, "raw\nbreak\ttab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new directory for each row keeps files apart, while the same folder name gives the
        // same fallback name.
        const fs::path car = make_temp_dir() / "ks_mazda_mx5_cup";
        write_text(car / "ui/ui_car.json", c.text);
        auto r = read_car(car);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->year, c.year);
        EXPECT_EQ(r->description, c.description);
        EXPECT_TRUE(r->tags.empty());
    }
}

TEST(ReadCar, BrokenDescriptionIsAProblem) {
    const fs::path car = make_temp_dir("broken");
    write_text(car / "ui/ui_car.json", "this is not json");
    auto r = read_car(car);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, car / "ui/ui_car.json");
    // Only the start is compared, because the parser's own detail follows the colon.
    EXPECT_TRUE(r.error().message.starts_with("invalid JSON in " + vyre::testing::path_text(car / "ui/ui_car.json") + ": "));

    // Without the ui folder the same call must fail as a read error, no longer as bad JSON.
    fs::remove_all(car / "ui");
    r = read_car(car);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("I/O error at "));
}

// A broken or absent ui_skin.json costs a skin only its details: it stays listed with priority 0
// and a name made from its folder. The blank name of "ten" falls back the same way, and its
// priority "10" is read from text.
TEST(ReadCar, SkinsInPriorityOrder) {
    const fs::path car = make_temp_dir("car");
    write_text(car / "ui/ui_car.json", "{}");
    write_text(car / "skins/five/ui_skin.json", R"({"skinname":"Five","priority":5})");
    write_text(car / "skins/ten/ui_skin.json", R"({"skinname":"  ","priority":"10"})");
    write_text(car / "skins/ten/preview.jpg", "jpg");
    write_text(car / "skins/ten/livery.png", "png");
    fs::create_directories(car / "skins/plain_one");
    write_text(car / "skins/broken/ui_skin.json", "{");
    // A followed link would add a sixth skin and fail the size check below.
    if (vyre::testing::kMakesLinks) fs::create_directory_symlink(car / "skins/five", car / "skins/linked");
    write_text(car / "skins/file.txt", "x");
    // A real skin file's race number with leading zeros keeps the skin's name.
    write_text(car / "skins/works/ui_skin.json", "{\"skinname\": \"Works Livery\", \"number\": 00}");

    auto r = read_car(car);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->skins.size(), 5u);
    EXPECT_EQ(r->skins[0], (Skin{"ten", "Ten", vyre::testing::path_text(car / "skins/ten/preview.jpg"),
                                 vyre::testing::path_text(car / "skins/ten/livery.png")}));
    EXPECT_EQ(r->skins[1], (Skin{"five", "Five", std::nullopt, std::nullopt}));
    EXPECT_EQ(r->skins[2], (Skin{"broken", "Broken", std::nullopt, std::nullopt}));
    EXPECT_EQ(r->skins[3], (Skin{"plain_one", "Plain One", std::nullopt, std::nullopt}));
    EXPECT_EQ(r->skins[4], (Skin{"works", "Works Livery", std::nullopt, std::nullopt}));
}

} // namespace
