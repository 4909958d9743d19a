/*
 * Exercises the preferences store, mostly on JSON files in temporary folders: typed reads that
 * refuse other kinds, writes that reach the disk at once, and damaged files that must not be lost.
 * Many tests write through one store and then open a second on the same path, so that what they
 * compare comes from the file and not from memory. Small helpers read permission bits, find the
 * copies set aside, and turn optional values into text for table checks. The shared store is
 * tested in the config folder instead.
 */
#include "Platform/Foundation/Defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <sstream>
#include <thread>

#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

// The mask drops the file type bits, so the result compares directly with values such as 0600. The
// check is an EXPECT because a fatal assertion cannot be used in a function that returns a value;
// if stat fails, the zeroed struct yields 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Matches on the prefix alone and leaves the rest of the name open. The order of the result is
// unspecified, so callers look at the count or at a single copy.
std::vector<fs::path> corruptCopies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("defaults.json.corrupt-")) out.push_back(e.path());
    return out;
}

// Turns a read into text so that one table can cover every kind. "-" means no value; strings get
// quotes, so an empty one shows as '' and differs from an absent one. Each list element ends in
// ";", which keeps [] apart from a list holding one empty string, [;]. The branches are constexpr
// because a vector, for instance, cannot be streamed.
template <class T>
std::string show(const std::optional<T>& v) {
    if (!v) return "-";
    if constexpr (std::is_same_v<T, bool>)
        return *v ? "true" : "false";
    else if constexpr (std::is_same_v<T, std::string>)
        return "'" + *v + "'";
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        std::string s = "[";
        for (const auto& e : *v) s += e + ";";
        return s + "]";
    } else {
        std::ostringstream os;
        // The stream's default of six significant digits applies: 18446744073709551615 prints as
        // 1.84467e+19 and 15.0 as 15.
        os << *v;
        return os.str();
    }
}

}  // namespace

TEST(Defaults, ReadsAreStrictAboutKinds) {
    test::TempDir dir;
    fs::path file = dir.path() / "defaults.json";
    // The write returns something that tests false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(writeFileAtomically(file, R"({
        "flag": true, "zero": 0, "real": 2.5, "whole": 15.0, "count": 42, "negative": -3,
        "huge": 18446744073709551615, "text": "hi", "emptyText": "", "list": ["a", "b"], "emptyList": [],
        "mixed": ["a", 1], "bytes": {"$data": "aGk="}, "badBytes": {"$data": "a=Gk"},
        "record": {"$data": "aGk=", "more": 1}, "nothing": null
    })"));
    Defaults d(file);

    // Expected output of show() for each typed reader.
    struct Row {
        const char* key;
        const char* asBool;
        const char* asDouble;
        const char* asInteger;
        const char* asString;
        const char* asStringArray;
        const char* asData;
    };
    // 15.0 reads as an integer because it has no fractional part, while 2.5 does not. One element
    // that is not a string refuses the whole list. Data is an object whose only key is "$data"
    // with valid base64: "aGk=" gives hi, padding in the middle is refused, and a second key makes
    // it an ordinary object.
    const Row rows[] = {
        // key         bool    double  integer  string  array     data
        {"flag", "true", "-", "-", "-", "-", "-"},
        {"zero", "-", "0", "0", "-", "-", "-"},  // a number is never a Bool
        {"real", "-", "2.5", "-", "-", "-", "-"},
        {"whole", "-", "15", "15", "-", "-", "-"},
        {"count", "-", "42", "42", "-", "-", "-"},
        {"negative", "-", "-3", "-3", "-", "-", "-"},
        {"huge", "-", "1.84467e+19", "-", "-", "-", "-"},  // beyond 64-bit signed
        {"text", "-", "-", "-", "'hi'", "-", "-"},
        {"emptyText", "-", "-", "-", "''", "-", "-"},
        {"list", "-", "-", "-", "-", "[a;b;]", "-"},
        {"emptyList", "-", "-", "-", "-", "[]", "-"},
        {"mixed", "-", "-", "-", "-", "-", "-"},
        {"bytes", "-", "-", "-", "-", "-", "'hi'"},
        {"badBytes", "-", "-", "-", "-", "-", "-"},
        {"record", "-", "-", "-", "-", "-", "-"},
        {"nothing", "-", "-", "-", "-", "-", "-"},
        {"absent", "-", "-", "-", "-", "-", "-"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(show(d.findBool(r.key)), r.asBool);
        EXPECT_EQ(show(d.findDouble(r.key)), r.asDouble);
        EXPECT_EQ(show(d.findInteger(r.key)), r.asInteger);
        EXPECT_EQ(show(d.findString(r.key)), r.asString);
        EXPECT_EQ(show(d.findStringArray(r.key)), r.asStringArray);
        EXPECT_EQ(show(d.findData(r.key)), r.asData);
    }

    // The fallback comes back for an absent key and for a value of another kind.
    EXPECT_TRUE(d.boolValue("absent", true));
    EXPECT_TRUE(d.boolValue("zero", true));
    // The fallback is the opposite of the stored value, so a read that wrongly fell back would
    // fail here.
    EXPECT_TRUE(d.boolValue("flag", false));
    EXPECT_EQ(d.doubleValue("text", 7.5), 7.5);
    EXPECT_EQ(d.integerValue("real", 9), 9);
    EXPECT_EQ(d.stringValue("count", "dflt"), "dflt");
    EXPECT_EQ(d.stringArray("mixed", {"x"}), std::vector<std::string>{"x"});
    EXPECT_EQ(d.data("text", "raw"), "raw");

    // A stored null counts as present, although no typed reader returns a value for it.
    EXPECT_TRUE(d.has("nothing"));
    EXPECT_FALSE(d.has("absent"));
    // An object that findData refuses can still be read whole as JSON.
    EXPECT_EQ(d.object("record"), (nlohmann::json{{"$data", "aGk="}, {"more", 1}}));
    EXPECT_FALSE(d.object("absent"));
}

TEST(Defaults, EveryWriteReachesTheFileAndSurvivesAReload) {
    test::TempDir dir;
    fs::path file = dir.path() / "nested" / "prefs" / "defaults.json";
    // Every byte value from 0 to 255. Many of these are not valid UTF-8 and cannot stand in a JSON
    // string as they are, so the round trip shows that data is encoded and decoded without loss.
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    {
        Defaults d(file);
        EXPECT_FALSE(fs::exists(file));  // nothing written until something is set
        EXPECT_TRUE(d.setBool("soundEnabled", false));
        EXPECT_TRUE(d.setDouble("soundVolume", 0.35));
        EXPECT_TRUE(d.setInteger("hotkeyFlags", 0x120000));
        EXPECT_TRUE(d.setString("chatProvider", "lmstudio"));
        EXPECT_TRUE(d.setStringArray("AppleLanguages", {"fr"}));
        EXPECT_TRUE(d.setData("blob", allBytes));
        EXPECT_TRUE(d.setCodable("activeIntegrations", std::set<std::string>{"integration_n8n", "integration_github"}));
        EXPECT_TRUE(d.setObject("raw", nlohmann::json{{"a", {1, 2}}}));
        EXPECT_TRUE(d.setString("gone", "soon"));
        EXPECT_TRUE(d.remove("gone"));
        // Removing a key that was never set counts as success.
        EXPECT_TRUE(d.remove("never-there"));
        // A refused value must not leave a key behind, as the next check confirms.
        EXPECT_FALSE(d.setDouble("autoCloseInterval", std::nan("")));  // JSON has no NaN
        EXPECT_FALSE(d.has("autoCloseInterval"));

        // Written through at once: another reader sees the file as it stands now.
        Defaults now(file);
        EXPECT_EQ(now.findString("chatProvider"), "lmstudio");
        EXPECT_FALSE(now.has("gone"));
    }
    // The store created both missing folders itself, and each level must be private to the user,
    // not just the innermost one.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file.parent_path().parent_path()), 0700u);

    Defaults reloaded(file);
    EXPECT_EQ(reloaded.findBool("soundEnabled"), false);
    // Plain equality on purpose: the number must be written with enough digits to read back as the
    // same double.
    EXPECT_EQ(reloaded.findDouble("soundVolume"), 0.35);
    EXPECT_EQ(reloaded.findInteger("hotkeyFlags"), 0x120000);
    EXPECT_EQ(reloaded.findString("chatProvider"), "lmstudio");
    EXPECT_EQ(reloaded.findStringArray("AppleLanguages"), std::vector<std::string>{"fr"});
    EXPECT_EQ(reloaded.findData("blob"), allBytes);
    // Reads back what setCodable stored. A set is ordered by value, so the order given when
    // writing does not matter.
    EXPECT_EQ(reloaded.json<std::set<std::string>>("activeIntegrations"),
              (std::set<std::string>{"integration_github", "integration_n8n"}));
    EXPECT_EQ(reloaded.object("raw"), (nlohmann::json{{"a", {1, 2}}}));
    EXPECT_FALSE(reloaded.has("gone"));

    // Data that is not the wanted JSON decodes to nothing; a JSON array of strings is not a set of numbers.
    EXPECT_FALSE(reloaded.json<std::set<int>>("activeIntegrations"));
    EXPECT_FALSE(reloaded.json<std::set<std::string>>("blob"));
    EXPECT_FALSE(reloaded.json<std::set<std::string>>("chatProvider"));  // text, not data
}

TEST(Defaults, AFileThatCannotBeParsedIsKeptAsideNotOverwritten) {
    // Nested deeper than any preferences are: writing it back would run out of stack.
    const std::string deep = "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // Four ways to be unusable: cut off midway, valid JSON that is not an object at the top,
    // empty, and balanced but nested 100,000 levels deep.
    for (std::string broken : {std::string("{\"soundEnabled\": tru"), std::string("[1, 2]"), std::string(""), deep}) {
        // Only the first 40 characters, or the deep case would print some 200,000 of them on a
        // failure.
        SCOPED_TRACE(broken.substr(0, 40));
        test::TempDir dir;
        fs::path file = dir.path() / "defaults.json";
        ASSERT_FALSE(writeFileAtomically(file, broken));

        // The capture spans only the constructor, so the message must be logged while the store
        // opens the file and not at a later read.
        testing::internal::CaptureStderr();
        Defaults d(file);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[Defaults]"), std::string::npos);
        EXPECT_FALSE(d.has("soundEnabled"));

        auto copies = corruptCopies(dir.path());
        ASSERT_EQ(copies.size(), 1u);
        // The copy must match byte for byte, so that nothing the user had is lost.
        EXPECT_EQ(readFile(copies[0]), broken);

        // With the broken file moved aside the path is free, so writes work again and a second
        // store can read the new file.
        EXPECT_TRUE(d.setBool("soundEnabled", true));
        EXPECT_EQ(Defaults(file).findBool("soundEnabled"), true);
        EXPECT_EQ(readFile(copies[0]), broken);  // the old bytes are still there
    }
}

TEST(Defaults, SomethingUnreadableAtThePathIsNeverWrittenOver) {
    test::TempDir dir;
    fs::path file = dir.path() / "defaults.json";
    // Creates a folder named defaults.json with another folder inside it, so the path exists but
    // cannot be read as a file.
    fs::create_directories(file / "inside");  // not a file at all

    testing::internal::CaptureStderr();
    Defaults d(file);
    testing::internal::GetCapturedStderr();
    // The result reports whether the value reached the disk, not whether it was accepted: memory
    // and file may differ after a false.
    EXPECT_FALSE(d.setString("k", "v"));  // refused, yet the value is kept for this run
    EXPECT_EQ(d.findString("k"), "v");
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // Setting aside is for files that cannot be parsed; the folder stays where it is.
    EXPECT_TRUE(corruptCopies(dir.path()).empty());
}

TEST(Defaults, ACorruptFileThatCannotBeMovedAsideIsLeftAlone) {
    // Mode 0500 below only has an effect for a user whom permissions bind.
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores the folder's permissions";
    test::TempDir dir;
    fs::path folder = dir.path() / "locked";
    fs::create_directories(folder);
    fs::path file = folder / "defaults.json";
    ASSERT_FALSE(writeFileAtomically(file, "{oops"));
    ::chmod(folder.c_str(), 0500);

    // The folder can now be listed and entered but not changed: the store can reach the broken
    // file, yet cannot rename it or create another beside it.
    testing::internal::CaptureStderr();
    Defaults d(file);
    testing::internal::GetCapturedStderr();
    // Must run while the folder is still locked, since the refusal depends on the failed move.
    EXPECT_FALSE(d.setBool("x", true));
    ::chmod(folder.c_str(), 0700);
    // Folder permissions do not prevent writing into an existing file in place, so the bytes are
    // checked as well as the returned result.
    EXPECT_EQ(readFile(file), "{oops");
}

TEST(Defaults, ConcurrentWritersLoseNothing) {
    test::TempDir dir;
    fs::path file = dir.path() / "defaults.json";
    {
        // Each thread writes ten keys of its own, 40 in all; thread 3 at step 7 stores 307 under
        // "k3-7". If a writer saved an older state of the store over a newer one, keys would be
        // missing from the reloaded file.
        Defaults d(file);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 10; ++i)
                    d.setInteger("k" + std::to_string(t) + "-" + std::to_string(i), t * 100 + i);
            });
        // The threads hold a reference to the store, so they must finish before the scope destroys
        // it.
        for (auto& th : threads) th.join();
    }
    Defaults reloaded(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(reloaded.findInteger("k" + std::to_string(t) + "-" + std::to_string(i)), t * 100 + i);
}

TEST(Defaults, TheSharedStoreLivesInTheConfigFolder) {
    auto& shared = Defaults::shared();
    // Equal addresses show that repeated calls return one object, not equal copies.
    EXPECT_EQ(&shared, &Defaults::shared());
    EXPECT_EQ(shared.path(), Paths::configDir() / "defaults.json");
    ASSERT_TRUE(shared.setString("settingsSection", "voice"));
    // A separate store on the same path proves that the value is in the file and not just in the
    // shared object.
    EXPECT_EQ(Defaults(Paths::configDir() / "defaults.json").findString("settingsSection"), "voice");
    EXPECT_EQ(modeOf(Paths::configDir()), 0700u);
}

TEST(Defaults, DatesAreKeptAgainstTheReferenceDateAndOnlyTaggedNumbersAreDates) {
    test::TempDir dir;
    fs::path file = dir.path() / "defaults.json";
    {
        Defaults d(file);
        // Callers pass seconds since 1970, while the file holds seconds since 2001:
        // 1,767,225,600.5 - 978,307,200 = 788,918,400.5. The number is wrapped in an object with
        // the key "$date", which tells it apart from a plain one.
        EXPECT_TRUE(d.setDate("updateLaterAt", 1'767'225'600.5));
        EXPECT_FALSE(d.setDate("bad", INFINITY));
        EXPECT_FALSE(d.has("bad"));
    }
    auto raw = readFile(file);
    ASSERT_TRUE(raw);
    EXPECT_EQ(nlohmann::json::parse(*raw)["updateLaterAt"], (nlohmann::json{{"$date", 788'918'400.5}}));

    Defaults reloaded(file);
    EXPECT_EQ(reloaded.findDate("updateLaterAt"), 1'767'225'600.5);
    // The tag works both ways: a date does not read as a number either.
    EXPECT_FALSE(reloaded.findDouble("updateLaterAt"));
    // Near misses for a date: an untagged number, a tag around text, and a tag with a second key
    // beside it. The loop adds a key that does not exist.
    reloaded.setDouble("plain", 788'918'400.0);
    reloaded.setObject("text", nlohmann::json{{"$date", "2026-01-01"}});
    reloaded.setObject("extra", nlohmann::json{{"$date", 1.0}, {"x", 1}});
    for (const char* key : {"plain", "text", "extra", "absent"}) EXPECT_FALSE(reloaded.findDate(key)) << key;
}
