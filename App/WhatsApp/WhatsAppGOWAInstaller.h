#pragma once
// Installs the GOWA gateway program from its latest release on the code host: picks this computer's archive, checks
// its SHA-256 against the release's checksums (or the asset's digest), unpacks it and puts the program in place
// beside the old one before renaming it over, so a failed run never leaves the user without a working program.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/State/Installed.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class Defaults;
class KeychainStore;

namespace WAGOWARelease {
inline constexpr const char* apiHost = "api.github.com";
inline constexpr const char* webHost = "github.com";
inline constexpr const char* contentDomain = "githubusercontent.com";
inline constexpr const char* latestURL =
    "https://api.github.com/repos/aldinokemal/go-whatsapp-web-multidevice/releases/latest";
// This build's platform in the release's names.
inline constexpr const char* platform = "linux";
inline constexpr const char* arch = "amd64";
// The release's checksums file: the project publishes one for all its archives; a platform's own is taken when
// there is no common one.
inline constexpr const char* checksumsName = "checksums.txt";
inline constexpr const char* platformChecksumsName = "checksums-linux.txt";
// An archive larger than this is no gateway program (the real one is some tens of megabytes).
inline constexpr std::size_t maxArchiveBytes = 512u << 20;

struct Asset {
    std::string name;
    std::string url;
    long long size = 0;
    std::optional<std::string> digest;
    bool operator==(const Asset&) const = default;
};

struct Release {
    std::string version;
    std::vector<Asset> assets;
};

std::optional<Release> parse(std::string_view data);
struct Pick {
    Asset zip;
    std::optional<Asset> checksums;
};
std::optional<Pick> pick(const std::vector<Asset>& assets, std::string_view arch);
std::optional<std::string> expectedSHA256(const Asset& asset, const std::optional<std::string>& checksums);
bool allowedHost(const std::optional<std::string>& host);
// The program's name inside the archive.
std::string binaryName(std::string_view arch);
}  // namespace WAGOWARelease

struct WhatsAppGOWAInstallerEnvironment {
    Defaults* defaults = nullptr;
    KeychainStore* keychain = nullptr;
    MainLoop* loop = nullptr;
    Http* http = nullptr;
    std::function<void()> stopGateway;
    std::function<void()> settingsChanged;
    // Where the program goes, Application Support's "Vimbel/GOWA" when empty.
    std::filesystem::path folder;
    std::size_t maxArchiveBytes = WAGOWARelease::maxArchiveBytes;
};

class WhatsAppGOWAInstaller final : public ObservableObject {
  public:
    struct Step {
        enum class Kind { downloading, done, failed, idle, checking, verifying, installing };
        Kind kind = Kind::idle;
        long long megabytes = 0;
        std::string text;  // done: the version; failed: the localized message
        bool operator==(const Step&) const = default;
        bool running() const {
            return kind == Kind::checking || kind == Kind::downloading || kind == Kind::verifying ||
                   kind == Kind::installing;
        }
    };

    explicit WhatsAppGOWAInstaller(WhatsAppGOWAInstallerEnvironment env);
    ~WhatsAppGOWAInstaller() override;
    static WhatsAppGOWAInstaller& shared();
    static Installed<WhatsAppGOWAInstaller>& installed();

    Published<Step> step{{}, this};

    void install();
    std::filesystem::path binaryPath() const;
    static bool isInstalled(const Defaults& defaults);

  private:
    Task<void> run();
    Task<void> runSteps();
    Task<HttpResponse> fetch(std::string url, double timeout, bool json);
    // Streams the archive into the file as it arrives, following the code host's own redirects, up to the
    // environment's maxArchiveBytes; the final status (200 on success).
    Task<int> download(std::string url, std::filesystem::path file);

    WhatsAppGOWAInstallerEnvironment env_;
    TaskHandle task_;
};

}  // namespace lf
