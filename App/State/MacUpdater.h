#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Published.h"
#include "App/State/Installed.h"

namespace lf {

namespace MacUpdate {

// One published release of the application.
struct Release {
    std::string version;
    std::string tag;
    std::string zipURL;
    int64_t size = 0;
    std::string pageURL;
    std::optional<std::string> headline;

    bool operator==(const Release&) const = default;
};

// The code host of the releases.
inline constexpr std::string_view kWebHost = "github.com";
inline constexpr std::string_view kApiHost = "api.github.com";
inline constexpr std::string_view kUserContentSuffix = ".githubusercontent.com";
inline constexpr std::string_view kLatestReleasePage = "https://github.com/vaskeldrune/ledgefinch/releases/latest";

// True when version a is strictly newer than b: dot-separated numbers compared position by position, empty parts
// dropped, missing or unreadable parts counting as 0.
bool isNewer(std::string_view a, std::string_view b);

// Whether update traffic may be redirected to this host: the code host's web and API hosts and any host under its
// user-content domain, in any letter case.
bool allowedHost(std::optional<std::string_view> host);

}  // namespace MacUpdate

// The redirect rule of the update session: each hop is vetted on its own.
class UpdateGitHubOnly {
  public:
    // The address to follow, or nothing to stop at this redirect.
    std::optional<std::string> willPerformHTTPRedirection(const std::string& newURL) const;
};

// How all update traffic would be sent. The release feed is off, so nothing uses it yet.
struct UpdateSessionConfiguration {
    bool ephemeral = true;
    bool urlCache = false;
    bool cookieStorage = false;
    bool setsCookies = false;
    double requestTimeout = 30;
    double resourceTimeout = 900;
    UpdateGitHubOnly delegate;
};

// The application's model of its own updates. Main thread only.
class MacUpdater final : public ObservableObject {
  public:
    using Release = MacUpdate::Release;

    struct Available {
        Release release;
        bool operator==(const Available&) const = default;
    };
    struct Downloading {
        Release release;
        double fraction = 0;
        bool operator==(const Downloading&) const = default;
    };
    struct Verifying {
        Release release;
        bool operator==(const Verifying&) const = default;
    };
    struct Installing {
        Release release;
        bool operator==(const Installing&) const = default;
    };
    struct Relaunching {
        Release release;
        bool operator==(const Relaunching&) const = default;
    };
    struct Manual {
        Release release;
        bool operator==(const Manual&) const = default;
    };
    struct Failed {
        Release release;
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Asking {
        bool operator==(const Asking&) const = default;
    };
    using Phase =
        std::variant<Available, Downloading, Verifying, Installing, Relaunching, Manual, Failed, Idle, Asking>;

    enum class CheckResult { none, checking, upToDate, unreachable };

    struct Environment {
        Defaults* defaults = nullptr;
        Clock* clock = nullptr;
        NotificationCenter* notifications = nullptr;
        std::function<void(const std::string& url)> openURL;
    };

    explicit MacUpdater(Environment environment);
    // The process's own, installed by the composition root at start-up.
    static MacUpdater& shared();
    static Installed<MacUpdater>& installed();

    Published<Phase> phase{Idle{}, this};
    Published<CheckResult> lastCheck{CheckResult::none, this};
    Published<std::optional<Release>> latest{std::nullopt, this};
    Published<bool> hintActive{false, this};
    std::optional<CancelHandle> timer;
    std::optional<CancelHandle> downloadTask;
    const UpdateSessionConfiguration session;

    // The running version, "0" when it is not known.
    static std::string currentVersion();
    // The stored answer to the consent question; nothing when never answered.
    std::optional<bool> consent() const;

    static bool isBusy(const Phase& phase);
    // The release a phase carries, if any.
    static const Release* release(const Phase& phase);

    void prepareCard();
    void answer(bool yes);
    void later();
    void dismiss();
    void openReleasePage();

  private:
    void recomputeHint();
    void postCollapse();

    Defaults& defaults_;
    Clock& clock_;
    NotificationCenter& notifications_;
    std::function<void(const std::string&)> openURL_;
};

}  // namespace lf
