/*
 * Answers window questions by writing a small script to disk, having KWin load and run it, and
 * blocking the caller until the script's D-Bus report comes in. windows() and activeWindow() go
 * through Impl::list(), which turns a report into a Listing and reuses it briefly; activate()
 * sends its own script through the same ask(). The report reaches KWinReportReceiver on a second
 * thread and is handed over through the mutex-guarded Waiting. Window numbers are given out by
 * list(), so activate() knows only the windows of the latest successful listing.
 */
#include "Platform/Host/KWinWindowList.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include "Platform/Foundation/Json.h"
#include <random>

#include "Platform/Foundation/AppLog.h"

namespace lf::host {

namespace {

const QString kKWin = QStringLiteral("org.kde.KWin");
const QString kScripting = QStringLiteral("org.kde.kwin.Scripting");
const QString kScript = QStringLiteral("org.kde.kwin.Script");
const QString kReportPath = QStringLiteral("/org/ledgefinch/WindowReport");
const QString kReportInterface = QStringLiteral("org.ledgefinch.WindowReport");

// Both generations' workspace: KWin 6 has windowList(), activeWindow and a window's desktops; KWin 5 has
// clientList(), activeClient and a window's desktop number. Resource names are byte arrays in some versions.
constexpr const char* kCommon = R"JS(
function lfWindows() {
  return typeof workspace.windowList === "function" ? workspace.windowList() : workspace.clientList();
}
function lfText(v) {
  return typeof v === "string" ? v : "";
}
function lfOnCurrentDesktop(w) {
  if (w.onAllDesktops) return true;
  var current = workspace.currentDesktop;
  if (w.desktops !== undefined) {
    for (var i = 0; i < w.desktops.length; ++i) if (w.desktops[i] === current) return true;
    return false;
  }
  return w.desktop === current;
}
function lfReport(value) {
  callDBus(LF_SERVICE, LF_PATH, LF_INTERFACE, "report", LF_TOKEN, JSON.stringify(value));
}
)JS";

// Walks the stacking order from its end, the topmost window, so the rows arrive front to back;
// without a usable stacking order it walks the plain window list instead. A null activeWindow
// still counts as defined, so with nothing active the id stays empty and no row is marked active.
constexpr const char* kListScript = R"JS(
(function () {
  var all = lfWindows();
  var order = workspace.stackingOrder;
  if (!order || order.length === undefined) order = all;
  var active = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
  var activeId = active ? String(active.internalId) : "";
  var out = [];
  for (var i = order.length - 1; i >= 0; --i) {
    var w = order[i];
    var g = w.frameGeometry;
    out.push({id: String(w.internalId), pid: w.pid, caption: lfText(w.caption),
              resourceClass: lfText(w.resourceClass), resourceName: lfText(w.resourceName),
              desktopFile: lfText(w.desktopFileName), x: g.x, y: g.y, width: g.width, height: g.height,
              normal: !!w.normalWindow, dialog: !!w.dialog, minimized: !!w.minimized,
              current: lfOnCurrentDesktop(w), active: String(w.internalId) === activeId});
  }
  lfReport(out);
})();
)JS";

// LF_TARGET is put in front by activate(). The window is looked up afresh because it may have
// closed since the listing; the script then reports false. Testing activeWindow against undefined
// picks the property this KWin has, even while its value is null.
constexpr const char* kActivateScript = R"JS(
(function () {
  var all = lfWindows();
  for (var i = 0; i < all.length; ++i) {
    var w = all[i];
    if (String(w.internalId) !== LF_TARGET) continue;
    if (w.minimized) w.minimized = false;
    if (workspace.activeWindow !== undefined) workspace.activeWindow = w; else workspace.activeClient = w;
    lfReport(true);
    return;
  }
  lfReport(false);
})();
)JS";

// A quoted script literal of a text this side made or checked: a bus name, a token, a window's id.
std::string scriptLiteral(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/true);
}

// KWin's window ids are UUIDs in braces; anything else is not put into a script.
bool isWindowUuid(const std::string& id) {
    // 38 characters are two braces around the 36 of a UUID grouped 8-4-4-4-12. With the opening
    // brace at index 0, the dashes fall at 9, 14, 19 and 24, and every other inner position must
    // be a hex digit.
    if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
    for (size_t i = 1; i + 1 < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// 24 hex digits of 4 bits each make a 96-bit token, drawn anew for each question so that a late
// report cannot pass for the answer to the next one.
std::string randomToken() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string token;
    for (int i = 0; i < 24; ++i) token += "0123456789abcdef"[digit(device)];
    return token;
}

}  // namespace

// The reports the scripts send: only KWin's connection, with the token of the question waiting, is heard. Lives in
// its own thread, so a report arrives while the main thread waits for it.
class KWinReportReceiver final : public QDBusVirtualObject {
  public:
    // Shared by the asking thread and the receiver's thread, so its fields are touched only under
    // the mutex. An empty token means that no question is open and reports are dropped.
    struct Waiting {
        std::mutex mutex;
        std::condition_variable arrived;
        QString token, sender;
        std::optional<std::string> report;
    };

    explicit KWinReportReceiver(std::shared_ptr<Waiting> waiting) : waiting_(std::move(waiting)) {}

    // Runs on the receiver's thread. The sender is compared with KWin's unique bus name, which
    // ask() looked up, because a message carries its sender's unique name and not the well-known
    // org.kde.KWin.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kReportInterface || message.member() != QLatin1String("report")) return false;
        const QList<QVariant> args = message.arguments();
        if (args.size() == 2) {
            std::lock_guard lock(waiting_->mutex);
            if (!waiting_->token.isEmpty() && args[0].toString() == waiting_->token &&
                message.service() == waiting_->sender) {
                waiting_->report = args[1].toString().toStdString();
                // Clearing the token closes the question, so a second report with the same token
                // cannot replace the first.
                waiting_->token.clear();
                waiting_->arrived.notify_all();
            }
        }
        // The reply goes out even when the report was dropped, so the caller's D-Bus call
        // completes either way.
        connection.send(message.createReply());
        return true;
    }

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.ledgefinch.WindowReport\"><method name=\"report\">"
                              "<arg direction=\"in\" type=\"s\"/><arg direction=\"in\" type=\"s\"/></method>"
                              "</interface>");
    }

  private:
    std::shared_ptr<Waiting> waiting_;
};

struct KWinWindowList::Impl {
    Options options;
    QString connectionName;
    QDBusConnection bus{QString()};
    QThread thread;
    KWinReportReceiver* receiver = nullptr;
    std::shared_ptr<KWinReportReceiver::Waiting> waiting = std::make_shared<KWinReportReceiver::Waiting>();
    std::filesystem::path folder;
    int questions = 0;
    bool reportedFailure = false;

    // KWin's ids, numbered for the shared window type; kept while the window is listed.
    std::map<std::string, std::uint64_t> numbers;
    // The reverse of numbers, which activate() needs to get from a number back to KWin's id.
    std::map<std::uint64_t, std::string> uuids;
    std::uint64_t nextNumber = 1;

    // The last listing answers again for a moment: the workspace asks several times for one event.
    struct Listing {
        std::chrono::steady_clock::time_point at;
        std::vector<WindowInfo> all;
        std::vector<bool> eligible;  // an ordinary, shown window on the current desktop
        std::optional<std::size_t> active;
    };
    std::optional<Listing> last;

    // The order matters: unregistering stops new reports, the receiver is queued for deletion in
    // its own thread, and the thread must have finished before its QThread member is destroyed.
    // The connection is closed last because unregistering uses it. This also runs when open()
    // gives up early; then there is no receiver and quit() and wait() have nothing to stop.
    ~Impl() {
        if (receiver) {
            bus.unregisterObject(kReportPath);
            receiver->deleteLater();  // deleted as its thread ends
        }
        thread.quit();
        thread.wait();
        if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
    }

    // Logs the first failure only; the flag is not set back, so a KWin that keeps failing does not
    // fill the log.
    void failed(const std::string& why) {
        if (reportedFailure) return;
        reportedFailure = true;
        appendAppLog("[WindowList] KWin did not list its windows: " + why);
    }

    // The timeout holds for one call, not for a whole question, which makes several calls and also
    // waits for the report.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(kKWin, path, interface, method);
        m.setArguments(args);
        return bus.call(m, QDBus::Block, options.replyTimeoutMs);
    }

    // Runs one script and waits for its report; none when KWin did not run it or did not answer in time.
    std::optional<std::string> ask(const std::string& body) {
        // Looked up for each question, so a KWin that restarted under a new unique name is still
        // recognised as the sender.
        const QString owner = bus.interface()->serviceOwner(kKWin).value();
        if (owner.isEmpty()) {
            failed("KWin is not on the session bus");
            return std::nullopt;
        }
        const std::string token = randomToken();
        const std::string script = "var LF_SERVICE = " + scriptLiteral(bus.baseService().toStdString()) +
                                   ", LF_PATH = " + scriptLiteral(kReportPath.toStdString()) +
                                   ", LF_INTERFACE = " + scriptLiteral(kReportInterface.toStdString()) +
                                   ", LF_TOKEN = " + scriptLiteral(token) + ";\n" + kCommon + body;
        // The process id and the counter keep names apart: the third question of process 4321 is
        // ledgefinch-4321-3. The name serves both as file name and as the plugin name for
        // unloading.
        const std::string plugin = "ledgefinch-" + std::to_string(::getpid()) + "-" + std::to_string(++questions);
        const std::filesystem::path file = folder / (plugin + ".js");
        // O_EXCL makes the open fail if the name already exists, so no existing file or link is
        // written through; mode 0600 keeps the script, which holds the token, to this user.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            failed("the script could not be written to " + folder.string());
            return std::nullopt;
        }
        const bool written = ::write(fd, script.data(), script.size()) == ssize_t(script.size());
        ::close(fd);
        std::optional<std::string> report;
        if (written) {
            {
                // The question must be open before the script runs, since the report can arrive
                // before the run call returns. The reset is needed too: runAndWait() moves the
                // text out but leaves the optional engaged, and a leftover would end the next wait
                // at once.
                std::lock_guard lock(waiting->mutex);
                waiting->token = QString::fromStdString(token);
                waiting->sender = owner;
                waiting->report.reset();
            }
            report = runAndWait(QString::fromStdString(file.string()), QString::fromStdString(plugin));
            // After a timeout the token is still set; clearing it makes a late report be ignored.
            std::lock_guard lock(waiting->mutex);
            waiting->token.clear();
        }
        std::error_code ec;
        // Removed only now because KWin reads the script from this path itself.
        std::filesystem::remove(file, ec);
        return report;
    }

    std::optional<std::string> runAndWait(const QString& file, const QString& plugin) {
        const QDBusMessage loaded = call(QStringLiteral("/Scripting"), kScripting, QStringLiteral("loadScript"),
                                         {file, plugin});
        // An error, an empty reply and a negative id all count as a refusal.
        const int id = loaded.type() == QDBusMessage::ReplyMessage && !loaded.arguments().isEmpty()
                           ? loaded.arguments().first().toInt()
                           : -1;
        if (id < 0) {
            failed(loaded.type() == QDBusMessage::ErrorMessage ? loaded.errorMessage().toStdString()
                                                               : "it refused the script");
            return std::nullopt;
        }
        // KWin 6 puts a loaded script at /Scripting/Script<id>, KWin 5 at /<id>.
        const QString number = QString::number(id);
        QDBusMessage ran = call(QStringLiteral("/Scripting/Script") + number, kScript, QStringLiteral("run"));
        // An error on the first path leads to a try on the second, so only the second call's error
        // is logged.
        if (ran.type() == QDBusMessage::ErrorMessage) ran = call(QStringLiteral("/") + number, kScript, QStringLiteral("run"));
        std::optional<std::string> report;
        if (ran.type() == QDBusMessage::ErrorMessage) {
            failed(ran.errorMessage().toStdString());
        } else {
            std::unique_lock lock(waiting->mutex);
            // The predicate is tested before sleeping, so a report that came in during the run
            // call is taken without waiting.
            waiting->arrived.wait_for(lock, std::chrono::milliseconds(options.replyTimeoutMs),
                                      [&] { return waiting->report.has_value(); });
            report = std::move(waiting->report);
            if (!report) failed("its script did not report back in time");
        }
        // Done after a failed run or a timeout as well, so that loaded scripts do not pile up in
        // KWin.
        call(QStringLiteral("/Scripting"), kScripting, QStringLiteral("unloadScript"), {plugin});
        return report;
    }

    // Numbers are not reused. If the first listing holds A and B, they get 1 and 2; if the next
    // holds B and C, B keeps 2 and C gets 3. Should A come back later, it gets 4.
    std::uint64_t numberOf(const std::string& uuid) {
        auto [it, added] = numbers.try_emplace(uuid, nextNumber);
        if (added) uuids[nextNumber++] = uuid;
        return it->second;
    }

    // The returned pointer leads into last, so it holds only until the next list() or activate().
    // The age counts from before the question: if KWin took 400 ms to answer, the next call asks
    // again. A failed listing is not kept.
    const Listing* list() {
        const auto now = std::chrono::steady_clock::now();
        if (last && now - last->at < std::chrono::milliseconds(300)) return &*last;
        last.reset();
        const auto report = ask(kListScript);
        if (!report) return nullptr;
        // With exceptions turned off, malformed text parses to a discarded value, which the array
        // check below rejects.
        const auto rows = nlohmann::json::parse(*report, nullptr, false);
        if (!rows.is_array()) {
            failed("its script's report could not be read");
            return nullptr;
        }
        Listing listing{now, {}, {}, std::nullopt};
        std::map<std::string, std::uint64_t> seen;
        for (const auto& row : rows) {
            if (!row.is_object()) continue;
            const std::string uuid = row.value("id", std::string());
            if (!isWindowUuid(uuid)) continue;
            auto text = [&](const char* key) {
                auto it = row.find(key);
                return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            auto number = [&](const char* key) {
                auto it = row.find(key);
                return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
            };
            auto flag = [&](const char* key) {
                auto it = row.find(key);
                return it != row.end() && it->is_boolean() && it->get<bool>();
            };
            WindowInfo w;
            w.id = numberOf(uuid);
            seen[uuid] = w.id;
            const double pid = number("pid");
            // The range is checked before the cast because converting an out-of-range double to an
            // integer is undefined. A missing or rejected pid becomes 0, and windows() leaves such
            // a window out.
            w.pid = pid > 0 && pid < 4194305 ? pid_t(pid) : 0;
            w.title = text("caption");
            // A Wayland window names itself by its desktop file, an X11 one by its WM_CLASS.
            w.wmClass = text("resourceClass");
            w.wmInstance = text("resourceName");
            const std::string desktopFile = text("desktopFile");
            // The class is filled first because the instance may fall back on it. With both names
            // empty and desktop file org.kde.kate, both become org.kde.kate.
            if (w.wmClass.empty()) w.wmClass = desktopFile;
            if (w.wmInstance.empty()) w.wmInstance = desktopFile.empty() ? w.wmClass : desktopFile;
            w.frame = {number("x"), number("y"), number("width"), number("height")};
            // The size before the push is the index this row is about to get; eligible and all
            // must grow together for that index to fit both.
            if (flag("active")) listing.active = listing.all.size();
            listing.eligible.push_back((flag("normal") || flag("dialog")) && !flag("minimized") && flag("current"));
            listing.all.push_back(std::move(w));
        }
        // Only the listed windows keep their numbers.
        numbers = std::move(seen);
        // numberOf() only adds entries, so closed windows are still in here; rebuilding from the
        // trimmed numbers makes activate() refuse them.
        uuids.clear();
        for (const auto& [uuid, n] : numbers) uuids[n] = uuid;
        last = std::move(listing);
        return &*last;
    }
};

std::unique_ptr<KWinWindowList> KWinWindowList::open(Options options) {
    auto impl = std::make_unique<Impl>();
    static std::atomic<int> connections{0};
    // Qt hands back the existing connection when a name is used twice, so each list needs its own
    // name; otherwise closing one would cut off another.
    impl->connectionName = QStringLiteral("lf-kwin-windows-") + QString::number(++connections);
    impl->bus = options.busAddress ? QDBusConnection::connectToBus(QString::fromStdString(*options.busAddress),
                                                                   impl->connectionName)
                                   : QDBusConnection::connectToBus(QDBusConnection::SessionBus, impl->connectionName);
    if (!impl->bus.isConnected() || !impl->bus.interface() ||
        !impl->bus.interface()->isServiceRegistered(kKWin).value())
        return nullptr;
    if (!options.ownPid) options.ownPid = ::getpid();
    impl->folder = options.scriptFolder;
    if (impl->folder.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        impl->folder = runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::path("/tmp");
    }
    impl->options = std::move(options);
    impl->receiver = new KWinReportReceiver(impl->waiting);
    // The receiver moves to its thread before it is registered, so reports are handled there and
    // not on the main thread, which is blocked while it waits.
    impl->receiver->moveToThread(&impl->thread);
    impl->thread.setObjectName(QStringLiteral("lf-kwin-reports"));
    impl->thread.start();
    if (!impl->bus.registerVirtualObject(kReportPath, impl->receiver)) return nullptr;
    return std::unique_ptr<KWinWindowList>(new KWinWindowList(std::move(impl)));
}

KWinWindowList::KWinWindowList(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KWinWindowList::~KWinWindowList() = default;

std::vector<WindowInfo> KWinWindowList::windows() {
    std::vector<WindowInfo> out;
    const Impl::Listing* listing = impl_->list();
    if (!listing) return out;
    for (std::size_t i = 0; i < listing->all.size(); ++i) {
        const WindowInfo& w = listing->all[i];
        // Eligibility is kept beside the list instead of filtering it, because activeWindow() uses
        // the same listing unfiltered.
        if (listing->eligible[i] && w.pid > 0 && w.pid != impl_->options.ownPid) out.push_back(w);
    }
    return out;
}

// Can return this process's own window or one that windows() leaves out.
std::optional<WindowInfo> KWinWindowList::activeWindow() {
    const Impl::Listing* listing = impl_->list();
    if (!listing || !listing->active) return std::nullopt;
    return listing->all[*listing->active];
}

// Uses ids from the last successful listing without asking for a new one; an unknown id returns
// false with no script run.
bool KWinWindowList::activate(std::uint64_t windowId) {
    auto it = impl_->uuids.find(windowId);
    if (it == impl_->uuids.end()) return false;
    const std::string body = "var LF_TARGET = " + scriptLiteral(it->second) + ";\n" + kActivateScript;
    const auto report = impl_->ask(body);
    impl_->last.reset();  // the front window changes
    return report && *report == "true";
}

}  // namespace lf::host
