/*
 * Checks the UTF-8 rule for secrets, the in-memory store and the fallback used when no Secret
 * Service answers, all without a keyring. The byte table pins the rule itself; the in-memory tests
 * then show it applied on both sides, refusing bad bytes on save and hiding them on load. The
 * fallback tests look at the returned statuses and then read the app's log file back to count one
 * warning line. That count is for the whole log, so it covers several backends together.
 */
#include "Platform/Services/SecretBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Paths.h"
#include "support/ScopedEnv.h"

using namespace lf;
using lf::test::ScopedEnv;

namespace {

// Drains the writer before opening the file; a read ahead of that could miss lines just logged. A
// file that doesn't open gives an empty text, so a count on it is zero.
std::string appLogText() {
    AppLogWriter::drain();
    std::ifstream in(Paths::logsDir() / "lf.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search restarts one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace

// Validity is more than a lead byte with enough continuations: the decoded value counts too. C0 AF
// decodes to 0x2F, which fits in one byte, ED A0 80 to the surrogate U+D800, and F4 90 80 80 to
// 0x110000, one past the last code point. The NUL case passes its length, 3 + 1 + 6 = 10, because
// a plain literal would end at the NUL.
TEST(SecretText, AcceptsOnlyStrictUtf8) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii key_123", true},
        {std::string("nul\0inside", 10), true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},          // U+FFFF, U+10FFFF
        {"\x80", false},                                 // lone continuation byte
        {"\xC3", false},                                 // truncated at the end
        {"\xE2\x82", false},
        {"\xC3\x28", false},              // lead byte without continuation
        {"\xC0\xAF", false},              // overlong '/'
        {"\xE0\x80\xAF", false},          // overlong, three bytes
        {"\xF0\x80\x80\xAF", false},      // overlong, four bytes
        {"\xED\xA0\x80", false},          // UTF-16 surrogate
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {"\xFF", false},
    };
    // PrintToString escapes the bytes, so a failing case can be told from the output even when it
    // isn't printable.
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(InMemorySecretBackend, StoresReplacesAndRemovesText) {
    InMemorySecretBackend backend;
    EXPECT_EQ(backend.load("a").status, SecretStatus::notFound);

    EXPECT_EQ(backend.save("a", "one"), SecretStatus::success);
    EXPECT_EQ(backend.save("a", "two"), SecretStatus::success);
    EXPECT_EQ(backend.save("b", ""), SecretStatus::success);
    SecretLoadResult a = backend.load("a");
    EXPECT_EQ(a.status, SecretStatus::success);
    EXPECT_EQ(a.value, "two");
    SecretLoadResult b = backend.load("b");
    EXPECT_EQ(b.status, SecretStatus::success);
    EXPECT_EQ(b.value, "");

    // Text that is not UTF-8 is refused and the old value stays.
    EXPECT_EQ(backend.save("a", "\xC3\x28"), SecretStatus::failure);
    EXPECT_EQ(backend.load("a").value, "two");

    EXPECT_EQ(backend.remove("a"), SecretStatus::success);
    EXPECT_EQ(backend.remove("a"), SecretStatus::notFound);
    EXPECT_EQ(backend.load("a").status, SecretStatus::notFound);
    // Comparing the whole map shows that neither the refused save nor the removals left an entry,
    // and that an empty text counts as one.
    EXPECT_EQ(backend.items(), (std::map<std::string, std::string>{{"b", ""}}));
}

// putRawData skips the check that save makes. The readable start "ok so far" must not leak out as
// a value, and contains() shows that the bytes are still held, so it is load that judges them
// absent.
TEST(InMemorySecretBackend, DataThatIsNotUtf8ReadsAsAbsent) {
    InMemorySecretBackend backend;
    backend.putRawData("bad", "ok so far \xFF");
    SecretLoadResult result = backend.load("bad");
    EXPECT_EQ(result.status, SecretStatus::notFound);
    EXPECT_EQ(result.value, "");
    EXPECT_TRUE(backend.contains("bad"));
}

// Two objects take turns, so a once-only flag kept in each object would log twice and fail.
// Removing gives failure here, not notFound as in the in-memory store, though loading the same
// account gives notFound.
TEST(UnavailableSecretBackend, EverythingAbsentEveryWriteFailsLoggedOnce) {
    UnavailableSecretBackend first;
    UnavailableSecretBackend second;
    EXPECT_EQ(first.load("github-token").status, SecretStatus::notFound);
    EXPECT_EQ(second.save("github-token", "value"), SecretStatus::failure);
    EXPECT_EQ(second.load("github-token").status, SecretStatus::notFound);
    EXPECT_EQ(first.remove("github-token"), SecretStatus::failure);

    EXPECT_EQ(occurrences(appLogText(), "[Keychain] Secret Service unavailable on this platform\n"), 1u);
}

TEST(SystemSecretBackend, FallsBackWhenNoSecretServiceAnswers) {
    // The test process's XDG_RUNTIME_DIR is a fresh folder without a bus socket.
    struct Case {
        const char* what;
        std::optional<std::string> busAddress;
    } cases[] = {
        {"no session bus", std::nullopt},
        {"session bus address without a bus", "unix:path=" + (Paths::temporaryDir() / "no-bus-here").string()},
    };
    for (const auto& c : cases) {
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", c.busAddress);
        EXPECT_FALSE(secretServiceAvailable()) << c.what;
        auto backend = makeSystemSecretBackend();
        EXPECT_NE(dynamic_cast<UnavailableSecretBackend*>(backend.get()), nullptr) << c.what;
    }
    // Both passes probed the service and made a backend, yet one line is expected for the two
    // together.
    EXPECT_EQ(occurrences(appLogText(), "[Keychain] Secret Service unavailable on this platform\n"), 1u);
}
