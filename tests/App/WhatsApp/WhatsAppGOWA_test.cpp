/*
 * Exercises the release lookup, the installer and the process runner of the gateway program
 * against a loopback web server and small shell scripts. The release checks feed literal JSON and
 * file names to the parsing helpers. The installer tests go through CodeHost, which serves a
 * hand-built zip under the code host's names and lets a test spoil one field before install() runs
 * on a manually driven loop. The server's handlers read those fields per request, so a change
 * takes effect without a restart. The process tests use GatewayProgram, whose script reports what
 * it was started with.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "App/State/KeychainStore.h"
#include "App/WhatsApp/WhatsAppGOWAInstaller.h"
#include "App/WhatsApp/WhatsAppGOWAProcess.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Services/SecretBackend.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace R = WAGOWARelease;
namespace fs = std::filesystem;

// Bitwise CRC-32 in the reflected form that zip uses: the register starts as all ones and is
// inverted at the end, so empty data gives 0. unzip compares this value with what it extracts, so
// a wrong one would break the archive.
uint32_t crc32Of(const std::string& data) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char c : data) {
        crc ^= c;
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch. The wrap-around is well defined because the type
        // is unsigned.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Zip fields are little-endian, so the low byte goes first whatever the host's byte order: 0x031e
// becomes 1e 03.
void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
// Low byte first again: 0x04034b50 comes out as 50 4b 03 04, the "PK" mark that opens a local
// header.
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A zip archive of stored (uncompressed) files, enough for unzip.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& files) {
    // `out` takes the local headers with their data while `central` collects the directory. The
    // directory has to follow the last file, so it is kept apart until the loop ends.
    std::string out, central;
    for (const auto& [name, data] : files) {
        const uint32_t crc = crc32Of(data);
        // Read before the header is written, because the directory entry must point at the
        // header's first byte. In CodeHost's archive the first entry is at 0 and the second at 67:
        // 30 header bytes, 18 of name and 19 of data.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        // Version needed 2.0, no flags, method 0 (stored), then an empty time and date.
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        // The compressed and the uncompressed size are the same, as the data is stored unchanged.
        put32(out, crc), put32(out, static_cast<uint32_t>(data.size())), put32(out, static_cast<uint32_t>(data.size()));
        put16(out, static_cast<uint16_t>(name.size())), put16(out, 0);
        out += name + data;
        put32(central, 0x02014b50);
        // The high byte 3 marks the entry as made on Unix, which lets unzip take the file mode
        // from the external attributes below.
        put16(central, 0x031e), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0),
            put16(central, 0);
        put32(central, crc), put32(central, static_cast<uint32_t>(data.size())),
            put32(central, static_cast<uint32_t>(data.size()));
        // Name length, then zeros for the extra field, the comment, the disk number and the
        // internal attributes.
        put16(central, static_cast<uint16_t>(name.size())), put16(central, 0), put16(central, 0), put16(central, 0),
            put16(central, 0);
        // The upper 16 bits hold the Unix mode, here a regular file with rwxr-xr-x. Every entry
        // gets it, the README too.
        put32(central, 0100755u << 16), put32(central, offset);
        central += name;
    }
    // The end record needs the directory's start, so it is taken before the directory is appended.
    const uint32_t at = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    // Two disk numbers, then the entry count for this disk and in total. The counts are 16 bits
    // wide, which limits this helper to 65535 files.
    put16(out, 0), put16(out, 0), put16(out, static_cast<uint16_t>(files.size())),
        put16(out, static_cast<uint16_t>(files.size()));
    put32(out, static_cast<uint32_t>(central.size())), put32(out, at);
    // The archive comment's length. The record ends here, so it must be zero.
    put16(out, 0);
    return out;
}

// Covers the pure helpers that need neither network nor disk: reading a release, choosing its
// assets, finding the expected hash and judging a host.
TEST(GOWARelease, ParsePickChecksumsAndHosts) {
    auto r = R::parse(R"({"tag_name":"v7.10.1","assets":[
        {"name":"whatsapp_7.10.1_linux_amd64.zip","browser_download_url":"https://github.com/a/b/x.zip","size":850000},
        {"name":"broken"},
        {"name":"checksums-linux.txt","browser_download_url":"https://github.com/a/b/sums","digest":"sha256:AB"}]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "7.10.1");
    // Three assets are listed and two kept: the one without a download address is dropped and does
    // not fail the whole parse.
    ASSERT_EQ(r->assets.size(), 2u);
    EXPECT_EQ(R::parse(R"({"tag_name":"7.0","assets":[]})")->version, "7.0");
    // One leading "v" is removed and no more, so "vv1" leaves "v1". A release without a tag, as in
    // the next check, gives no result.
    EXPECT_EQ(R::parse(R"({"tag_name":"vv1","assets":[]})")->version, "v1");
    EXPECT_FALSE(R::parse(R"({"assets":[]})"));

    auto asset = [](std::string name) { return R::Asset{name, "https://github.com/" + name, 0, std::nullopt}; };
    // Both the prefix and the platform must match: the first asset fails on the architecture, the
    // second on its prefix, and the third is taken.
    EXPECT_EQ(R::pick({asset("whatsapp_1_linux_arm64.zip"), asset("gowa_1_linux_amd64.zip"),
                       asset("whatsapp_1_linux_amd64.zip")},
                      "amd64")
                  ->zip.name,
              "whatsapp_1_linux_amd64.zip");
    // A checksums file does not make up for a missing zip of the right architecture.
    EXPECT_FALSE(R::pick({asset("whatsapp_1_linux_arm64.zip"), asset("checksums.txt")}, "amd64"));
    // The release's common checksums file, else the platform's own.
    for (const auto& [names, sums] : std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
             {{"checksums-linux.txt", "checksums.txt"}, "checksums.txt"},
             {{"checksums-linux.txt"}, "checksums-linux.txt"},
             {{"checksums-macos.txt"}, std::nullopt}}) {
        // The zip is present in every row, so only the checksums names decide. "checksums.txt"
        // wins in the first row although it is listed second, and a file for another platform
        // leaves the pick valid but without checksums.
        std::vector<R::Asset> assets{asset("whatsapp_1_linux_amd64.zip")};
        for (const auto& n : names) assets.push_back(asset(n));
        auto picked = R::pick(assets, "amd64");
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->checksums ? std::optional(picked->checksums->name) : std::nullopt, sums);
    }

    const std::string hash(64, 'a');
    R::Asset zip = asset("whatsapp_1_linux_amd64.zip");
    struct Row {
        std::optional<std::string> sums;
        std::optional<std::string> digest;
        std::optional<std::string> expected;
    };
    // An accepted line is a 64-digit hash, one or two spaces and the exact name, with a carriage
    // return tolerated and capitals lowered. A star before the name, a tab or a trailing word
    // makes it no match. Without a checksums file the asset's digest is used, and a digest of the
    // wrong length counts as none.
    for (const Row& row : std::vector<Row>{
             {hash + "  whatsapp_1_linux_amd64.zip\n", std::nullopt, hash},
             {"x\r\n" + std::string(64, 'B') + " whatsapp_1_linux_amd64.zip\r\n", std::nullopt, std::string(64, 'b')},
             {hash + " *whatsapp_1_linux_amd64.zip", std::nullopt, std::nullopt},
             {hash + " whatsapp_1_linux_amd64.zip extra", std::nullopt, std::nullopt},
             {hash + "\twhatsapp_1_linux_amd64.zip", std::nullopt, std::nullopt},
             {std::nullopt, "sha256:" + std::string(64, 'C'), std::string(64, 'c')},
             {"nothing here", "sha256:short", std::nullopt},
             {std::nullopt, std::nullopt, std::nullopt},
         }) {
        zip.digest = row.digest;
        EXPECT_EQ(R::expectedSHA256(zip, row.sums), row.expected) << row.sums.value_or("-");
    }
    // Hosts are compared without regard to case. Under githubusercontent.com a subdomain is
    // required, and a name that merely ends or begins with a known host is refused, as is a
    // missing host.
    for (auto [host, ok] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {"github.com", true}, {"API.GitHub.com", true}, {"objects.githubusercontent.com", true},
             {"githubusercontent.com", false}, {"evilgithub.com", false}, {"github.com.evil.net", false},
             {std::nullopt, false}})
        EXPECT_EQ(R::allowedHost(host), ok) << host.value_or("none");
}

// A code host on loopback answering for the code host's three host names.
struct CodeHost {
    // Members are built in this order and destroyed in reverse: the temporary home has to exist
    // before `defaults` asks Paths for its folder, and `http` needs the loop.
    test::TempHome home;
    ManualMainLoop loop;
    Http http{&loop};
    Defaults defaults{Paths::configDir() / "defaults.json"};
    // Items in memory; a removal fails while `refuseRemoval` holds, as a locked keyring's would.
    struct Backend : InMemorySecretBackend {
        bool refuseRemoval = false;
        SecretStatus remove(const std::string& item) override {
            return refuseRemoval ? SecretStatus::failure : InMemorySecretBackend::remove(item);
        }
    };
    // Held here as well as by the keychain, so that a test can switch `refuseRemoval` on after the
    // fixture is built.
    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    KeychainStore keychain{backend};
    // The program lies in a versioned folder beside a README, so the installer has to find it
    // rather than take the only entry.
    std::string archive = zipOf({{"gowa-7/linux-amd64", "#!/bin/sh\necho new\n"}, {"gowa-7/README", "hi"}});
    std::string sums;
    bool sumsListed = true;
    std::optional<std::string> digest;
    // The normal download already crosses from one host to another, so a passing run shows that
    // redirects to an allowed host are followed.
    std::string archiveRedirect = "https://objects.githubusercontent.com/archive";
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    int stops = 0, changes = 0;
    // A pointer, so that a test can build the installer anew after changing `archiveCap`.
    std::unique_ptr<WhatsAppGOWAInstaller> installer;

    CodeHost() {
        // The hash covers the archive as it is now. A test that replaces `archive` must recompute
        // `sums`, or the run stops at the checksum.
        sums = Crypto::hexEncode(Crypto::sha256(archive)) + "  whatsapp_7.1.0_linux_amd64.zip\n";
        auto& s = server.server();
        s.Get("/repos/aldinokemal/go-whatsapp-web-multidevice/releases/latest", [this](const auto&, auto& res) {
            // The announced size is far above the archive's real length of a few hundred bytes.
            // The progress test expects its 25 megabytes from this number.
            nlohmann::json release = {
                {"tag_name", "v7.1.0"},
                {"assets",
                 {{{"name", "whatsapp_7.1.0_linux_amd64.zip"},
                   {"browser_download_url", "https://github.com/dl/whatsapp_7.1.0_linux_amd64.zip"},
                   {"size", 25'900'000}},
                  {{"name", "checksums.txt"}, {"browser_download_url", "https://github.com/dl/sums"}}}}};
            // Index 1 is the checksums file and index 0 the zip, so the order of the list above
            // matters to both lines.
            if (!sumsListed) release["assets"].erase(1);
            if (digest) release["assets"][0]["digest"] = *digest;
            res.set_content(release.dump(), "application/json");
        });
        s.Get("/dl/sums", [this](const auto&, auto& res) { res.set_content(sums, "text/plain"); });
        s.Get("/dl/whatsapp_7.1.0_linux_amd64.zip", [this](const auto&, auto& res) {
            res.status = 302;
            res.set_header("Location", archiveRedirect);
        });
        s.Get("/archive", [this](const auto&, auto& res) { res.set_content(archive, "application/zip"); });
        server.start();
        // The overrides need the address of the started server. The unwanted host is mapped as
        // well: its archive would download fine, so a failure there comes from the host check and
        // not from an unreachable name.
        for (const char* origin : {"https://api.github.com", "https://github.com",
                                   "https://objects.githubusercontent.com", "https://evil.example.net"})
            Http::setHostOverride(origin, server.baseUrl());
        // An address left from an earlier setup. A successful install must remove it and a failed
        // one must keep it.
        keychain.set("whatsapp-url", "http://127.0.0.1:3999");
        installer = std::make_unique<WhatsAppGOWAInstaller>(WhatsAppGOWAInstallerEnvironment{
            &defaults, &keychain, &loop, &http, [this] { ++stops; }, [this] { ++changes; }, {}, archiveCap});
    }
    // Declared below the constructor but initialized before its body runs, so the installer built
    // there gets the real limit.
    std::size_t archiveCap = WAGOWARelease::maxArchiveBytes;
    // The overrides are static and would carry over into the next test. This body runs before the
    // members go, so they are cleared while the server still exists.
    ~CodeHost() { Http::clearHostOverrides(); }

    // install() returns with the work still under way, so the loop is turned until the step is no
    // longer a running one. If the limit of 30 passes first, the running step is returned and the
    // caller's comparison fails.
    WhatsAppGOWAInstaller::Step runInstall() {
        installer->install();
        loop.runUntil([&] { return !installer->step.get().running(); }, 30);
        return installer->step.get();
    }
    // Puts a working older program in place, so a test can tell replaced, kept and missing apart.
    // writeFileAtomically gives back an error, hence ASSERT_FALSE for success.
    void putOldProgram() {
        fs::create_directories(installer->binaryPath().parent_path());
        ASSERT_FALSE(writeFileAtomically(installer->binaryPath(), "#!/bin/sh\necho old\n"));
        fs::permissions(installer->binaryPath(), fs::perms(0755));
    }
    std::string program() { return readFile(installer->binaryPath()).value_or("<none>"); }
};

TEST(GOWAInstaller, InstallsReplacingTheProgramOnlyOnceTheNewOneIsComplete) {
    CodeHost h;
    h.putOldProgram();
    std::vector<WhatsAppGOWAInstaller::Step> steps;
    // The subscription hands over the present value at once, which is why the expected kinds begin
    // with idle. `watch` keeps it alive during the run.
    auto watch = h.installer->step.sink([&](const auto& s) { steps.push_back(s); });
    auto done = h.runInstall();
    EXPECT_EQ(done, (WhatsAppGOWAInstaller::Step{WhatsAppGOWAInstaller::Step::Kind::done, 0, "7.1.0"}));
    EXPECT_EQ(h.program(), "#!/bin/sh\necho new\n");
    // The mask leaves only the read, write and execute bits to compare.
    EXPECT_EQ(fs::status(h.installer->binaryPath()).permissions() & fs::perms::all, fs::perms(0755));
    // A remaining ".new" file would mean that the swap was left half done.
    EXPECT_FALSE(fs::exists(h.installer->binaryPath().string() + ".new"));
    EXPECT_EQ(h.defaults.stringValue("whatsappGOWAVersion"), "7.1.0");
    EXPECT_EQ(h.defaults.stringValue("whatsappGateway"), "gowa");
    EXPECT_EQ(h.defaults.stringValue("whatsappGOWAPath"), h.installer->binaryPath().string());
    EXPECT_TRUE(h.defaults.boolValue("whatsappAutoStartGOWA"));
    EXPECT_EQ(h.keychain.get("whatsapp-url"), std::nullopt);
    EXPECT_TRUE(WhatsAppGOWAInstaller::isInstalled(h.defaults));
    // The old program is stopped once and the change announced once, however many steps the run
    // passes through.
    EXPECT_EQ(h.stops, 1);
    EXPECT_EQ(h.changes, 1);
    using K = WhatsAppGOWAInstaller::Step::Kind;
    std::vector<K> kinds;
    for (const auto& s : steps) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::idle, K::checking, K::downloading, K::verifying, K::installing, K::done}));
    // Index 2 is the downloading step, as the list of kinds above has just established.
    EXPECT_EQ(steps[2].megabytes, 25);
    // No scratch folder or download is left behind.
    for (const auto& e : fs::directory_iterator(Paths::temporaryDir()))
        EXPECT_EQ(e.path().filename().string().rfind("vimbel-gowa-", 0), std::string::npos) << e.path();
}

TEST(GOWAInstaller, ABadChecksumOrARefusedRedirectLeavesTheOldProgramAndTheSettings) {
    struct Row {
        const char* what;
        std::function<void(CodeHost&)> spoil;
        const char* key;
    };
    // Each row breaks one thing and names the message it must lead to. The cap is set one byte
    // below the archive's size, the tightest value that must still be refused.
    for (const Row& row : std::vector<Row>{
             {"bad checksum", [](CodeHost& h) { h.sums = std::string(64, '0') + "  whatsapp_7.1.0_linux_amd64.zip\n"; },
              "whatsapp.install.bad-checksum"},
             {"redirect elsewhere", [](CodeHost& h) { h.archiveRedirect = "https://evil.example.net/archive"; },
              "whatsapp.install.download-failed"},
             {"no checksum line", [](CodeHost& h) { h.sums = "nothing\n"; }, "whatsapp.install.no-checksum"},
             {"no checksums file and no digest", [](CodeHost& h) { h.sumsListed = false; },
              "whatsapp.install.no-checksum"},
             {"an archive over the cap", [](CodeHost& h) { h.archiveCap = h.archive.size() - 1; },
              "whatsapp.install.download-failed"},
             {"no program inside", [](CodeHost& h) {
                  // The checksum is recomputed for the new archive, so verification passes and the
                  // failure comes from the search for the program.
                  h.archive = zipOf({{"other/file", "x"}});
                  h.sums = Crypto::hexEncode(Crypto::sha256(h.archive)) + "  whatsapp_7.1.0_linux_amd64.zip\n";
              },
              "whatsapp.install.no-build"}}) {
        CodeHost h;
        h.putOldProgram();
        // Spoiling comes before the installer is rebuilt, because the cap is handed over at
        // construction.
        row.spoil(h);
        h.installer = std::make_unique<WhatsAppGOWAInstaller>(WhatsAppGOWAInstallerEnvironment{
            &h.defaults, &h.keychain, &h.loop, &h.http, [&h] { ++h.stops; }, [&h] { ++h.changes; }, {}, h.archiveCap});
        auto step = h.runInstall();
        EXPECT_EQ(step.kind, WhatsAppGOWAInstaller::Step::Kind::failed) << row.what;
        // The step carries the localized text, so the key goes through the same lookup before
        // comparing.
        EXPECT_EQ(step.text, L(row.key)) << row.what;
        EXPECT_EQ(h.program(), "#!/bin/sh\necho old\n") << row.what;
        // Asks whether the key exists at all: a failed run must not write the setting, not even
        // with its former value.
        EXPECT_FALSE(h.defaults.has("whatsappGOWAPath")) << row.what;
        EXPECT_EQ(h.keychain.get("whatsapp-url"), std::optional<std::string>("http://127.0.0.1:3999")) << row.what;
        EXPECT_EQ(h.changes, 0) << row.what;
        for (const auto& e : fs::directory_iterator(Paths::temporaryDir()))
            EXPECT_EQ(e.path().filename().string().rfind("vimbel-gowa-", 0), std::string::npos) << row.what;
    }
}

TEST(GOWAInstaller, AStoredAddressTheKeyringKeepsIsShownAsNotReplaced) {
    CodeHost h;
    // The removal of the stored address comes late in the run, so everything before it still
    // succeeds.
    h.backend->refuseRemoval = true;
    const auto step = h.runInstall();
    // Installed, but the old address is still the one the client uses: the run says so instead of done.
    EXPECT_EQ(step.kind, WhatsAppGOWAInstaller::Step::Kind::failed);
    EXPECT_EQ(step.text, KeychainStore::failureText({"whatsapp-url"}));
    EXPECT_EQ(h.program(), "#!/bin/sh\necho new\n");
    EXPECT_EQ(h.keychain.get("whatsapp-url"), std::optional<std::string>("http://127.0.0.1:3999"));
    // The change is announced although the step is failed, since the program on disk really is a
    // new one.
    EXPECT_EQ(h.changes, 1);
}

TEST(GOWAInstaller, WithoutAChecksumsFileTheAssetsDigestVouchesForTheArchive) {
    CodeHost h;
    h.sumsListed = false;
    // Computed from the archive that is served, so the digest alone has to carry the verification.
    h.digest = "sha256:" + Crypto::hexEncode(Crypto::sha256(h.archive));
    EXPECT_EQ(h.runInstall().kind, WhatsAppGOWAInstaller::Step::Kind::done);
    EXPECT_EQ(h.program(), "#!/bin/sh\necho new\n");
}

TEST(GOWAInstaller, ASecondInstallWhileOneRunsDoesNothing) {
    CodeHost h;
    h.installer->install();
    // The step changes inside install() itself, before the loop turns. That is what lets the
    // second call see a run in progress.
    EXPECT_EQ(h.installer->step.get().kind, WhatsAppGOWAInstaller::Step::Kind::checking);
    h.installer->install();
    h.loop.runUntil([&] { return !h.installer->step.get().running(); }, 30);
    EXPECT_EQ(h.installer->step.get().kind, WhatsAppGOWAInstaller::Step::Kind::done);
    // A second run would have announced its own change and made this 2.
    EXPECT_EQ(h.changes, 1);
}

// A stand-in gateway program: writes its arguments, working folder and environment, then waits.
struct GatewayProgram {
    test::TempHome home;
    ManualMainLoop loop;
    Defaults defaults{Paths::configDir() / "defaults.json"};
    KeychainStore keychain{std::make_shared<InMemorySecretBackend>()};
    fs::path script = home.path() / "bin" / "gowa";
    fs::path report = home.path() / "report.txt";
    // Holds pointers to the members above, so it is declared after them and destroyed before them.
    WhatsAppGOWAProcess runner{{&defaults, &keychain, &loop, {}}};

    // `tail` is what the script does after reporting. The default uses exec, so the sleeping
    // process keeps the shell's pid and receives the runner's signals directly.
    explicit GatewayProgram(const std::string& tail = "exec sleep 30") {
        fs::create_directories(script.parent_path());
        // `${APP_BASIC_AUTH-unset}` without a colon prints "unset" only if the variable is absent;
        // an empty one would show as "auth=". The braces send the four lines to the report through
        // one redirection.
        const std::string text = "#!/bin/sh\n{ echo \"$@\"; pwd; echo \"auth=${APP_BASIC_AUTH-unset}\"; echo "
                                 "\"ui=$APP_UI_ENABLED\"; } > '" +
                                 report.string() + "'\n" + tail + "\n";
        EXPECT_FALSE(writeFileAtomically(script, text));
        fs::permissions(script, fs::perms(0755));
        defaults.setBool("whatsappAutoStartGOWA", true);
        // Stored with a tilde, so the runner has to expand it to the temporary home.
        defaults.setString("whatsappGOWAPath", "~/bin/gowa");
    }
    // Ends the child before the members and the home folder it works with are torn down.
    ~GatewayProgram() { runner.stopNow(); }
    // Waits up to 200 times 20 ms, about four seconds, for the file. The shell creates it before
    // writing to it, so a further 50 ms lets the lines arrive. On a timeout the placeholder text
    // makes the comparison fail.
    std::string reported() {
        for (int i = 0; i < 200 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return readFile(report).value_or("<no report>");
    }
};

TEST(GOWAGatewayProgram, StartsWithItsArgumentsAndRestartsOnlyWhenItsSettingsChange) {
    GatewayProgram g;
    g.keychain.set("whatsapp-url", "http://127.0.0.1:3100");
    g.keychain.set("whatsapp-api-key", "admin:s3cret");
    ASSERT_TRUE(g.runner.sync());
    const pid_t first = g.runner.pid();
    // Host and port come from the stored address. The key holds a colon, so it is passed as a user
    // and password, through the environment and not among the arguments.
    EXPECT_EQ(g.reported(), "rest --host=127.0.0.1 --port=3100 --auto-download-media=false\n" +
                                WhatsAppGOWAProcess::defaultFolder().string() + "\nauth=admin:s3cret\nui=false\n");
    // With nothing changed, sync() keeps the child, which the equal pid shows.
    EXPECT_TRUE(g.runner.sync());
    EXPECT_EQ(g.runner.pid(), first);

    // Without this, reported() would return the first child's report at once.
    fs::remove(g.report);
    // A key without a colon is no user and password pair, so the variable must be absent for the
    // new child.
    g.keychain.set("whatsapp-api-key", "just-a-key");
    ASSERT_TRUE(g.runner.sync());
    EXPECT_NE(g.runner.pid(), first);
    EXPECT_NE(g.reported().find("auth=unset"), std::string::npos);

    struct Row {
        const char* what;
        std::function<void()> change;
    };
    for (const Row& row : std::vector<Row>{
             {"openwa", [&] { g.defaults.setString("whatsappGateway", "openwa"); }},
             {"remote host", [&] { g.keychain.set("whatsapp-url", "http://192.168.1.20:3000"); }},
             {"auto-start off", [&] { g.defaults.setBool("whatsappAutoStartGOWA", false); }},
             {"missing program", [&] { g.defaults.setString("whatsappGOWAPath", "~/bin/none"); }}}) {
        // Restores the settings the rows alter, since each change outlasts its row. The two checks
        // after it prove that the program ran, so that the row's change alone is what stops it.
        g.defaults.setString("whatsappGateway", "gowa");
        g.defaults.setBool("whatsappAutoStartGOWA", true);
        g.defaults.setString("whatsappGOWAPath", "~/bin/gowa");
        g.keychain.set("whatsapp-url", "http://127.0.0.1:3100");
        ASSERT_TRUE(g.runner.sync()) << row.what;
        ASSERT_TRUE(g.runner.isRunning()) << row.what;
        row.change();
        EXPECT_FALSE(g.runner.sync()) << row.what;
        EXPECT_FALSE(g.runner.isRunning()) << row.what;
    }
}

// Covers the pause before an exited child is started again, and the end of a child that ignores
// the polite signal.
TEST(GOWAGatewayProgram, AnExitedChildWaitsAMinuteAndAStubbornOneIsKilled) {
    GatewayProgram quick("exit 3");
    ASSERT_TRUE(quick.runner.sync());
    const pid_t first = quick.runner.pid();
    for (int i = 0; i < 200 && quick.runner.isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(quick.runner.isRunning());
    quick.loop.advance(50);
    // sync() still returns true during the pause, and pid() still gives the exited child's number,
    // so an equal pid means no new start.
    EXPECT_TRUE(quick.runner.sync());
    EXPECT_EQ(quick.runner.pid(), first);  // not started again
    // 50 and 11 make 61 seconds, just past the minute, while the check at 50 was still inside it.
    quick.loop.advance(11);
    EXPECT_TRUE(quick.runner.sync());
    EXPECT_NE(quick.runner.pid(), first);

    // The empty trap makes the shell ignore SIGTERM, and the `sleep` commands it starts inherit
    // that, so only a stronger signal ends the loop.
    GatewayProgram stubborn("trap '' TERM\nwhile :; do sleep 0.05; done");
    ASSERT_TRUE(stubborn.runner.sync());
    stubborn.reported();  // the trap is set once the report is written
    // Saved before stopNow(), as the process is looked up by number afterwards.
    const pid_t pid = stubborn.runner.pid();
    stubborn.runner.stopNow();
    EXPECT_FALSE(stubborn.runner.isRunning());
    // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
    // nobody has waited for still counts as existing, so this passes only once it is reaped too.
    // The poll gives it about two seconds.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace lf
