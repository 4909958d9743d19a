#include "Platform/Host/DesktopSession.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>
#include <atomic>
#include <map>
#include <vector>

#include "Platform/Foundation/AppLog.h"

namespace lf::host {

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kScreenSavers[] = {QStringLiteral("org.freedesktop.ScreenSaver"),
                                 QStringLiteral("org.gnome.ScreenSaver")};

bool hasService(const QDBusConnection& bus, const QString& name) {
    auto* iface = bus.interface();
    return iface && iface->isServiceRegistered(name).value();
}

// The logind session of this process, asked of logind itself.
std::optional<QString> sessionPath(const QDBusConnection& system) {
    auto ask = [&](const QString& method, const QVariant& argument) -> std::optional<QString> {
        QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, QStringLiteral("/org/freedesktop/login1"),
                                                           QStringLiteral("org.freedesktop.login1.Manager"), method);
        call << argument;
        QDBusMessage reply = system.call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        auto path = qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
        if (path.isEmpty()) return std::nullopt;
        return path;
    };
    if (auto p = ask(QStringLiteral("GetSessionByPID"), QVariant::fromValue(static_cast<uint>(getpid())))) return p;
    return ask(QStringLiteral("GetSession"), QStringLiteral("auto"));
}

}  // namespace

// Receives the bus signals on the main thread and hands them to the observers.
class DesktopSessionReceiver : public QObject {
    Q_OBJECT
  public:
    std::function<void(SessionEvent)> emitEvent;

  public Q_SLOTS:
    void screenSaverActiveChanged(bool active) {
        emitEvent(active ? SessionEvent::sessionLocked : SessionEvent::sessionUnlocked);
    }
    void prepareForSleep(bool start) {
        if (start) {
            emitEvent(SessionEvent::screensDidSleep);
        } else {
            emitEvent(SessionEvent::systemDidWake);
            emitEvent(SessionEvent::screensDidWake);
        }
    }
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface != QStringLiteral("org.freedesktop.login1.Session")) return;
        auto it = changed.find(QStringLiteral("LockedHint"));
        if (it == changed.end()) return;
        const bool locked = it->toBool();
        if (locked == lastLocked_) return;  // the screen saver may have said so already
        lastLocked_ = locked;
        emitEvent(locked ? SessionEvent::sessionLocked : SessionEvent::sessionUnlocked);
    }

  private:
    bool lastLocked_ = false;
};

struct DesktopSession::Impl {
    std::optional<QDBusConnection> session, system;
    QString sessionName, systemName;  // private connections to disconnect at the end
    DesktopSessionReceiver receiver;
    bool available = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::pair<SessionEvent, std::shared_ptr<std::function<void()>>>> observers;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() {
        if (!sessionName.isEmpty()) QDBusConnection::disconnectFromBus(sessionName);
        if (!systemName.isEmpty()) QDBusConnection::disconnectFromBus(systemName);
    }

    void fire(SessionEvent event) {
        std::vector<std::shared_ptr<std::function<void()>>> due;
        for (auto& [id, entry] : observers)
            if (entry.first == event) due.push_back(entry.second);
        for (auto& fn : due) (*fn)();
    }
};

DesktopSession::DesktopSession(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.receiver.emitEvent = [&d](SessionEvent e) { d.fire(e); };
    static std::atomic<int> counter{0};

    if (options.sessionBusAddress) {
        d.sessionName = QStringLiteral("lf-session-%1").arg(++counter);
        d.session = QDBusConnection::connectToBus(QString::fromStdString(*options.sessionBusAddress), d.sessionName);
    } else {
        d.session = QDBusConnection::sessionBus();
    }
    if (d.session->isConnected()) {
        for (const QString& service : kScreenSavers) {
            // Any sender and any path: desktops publish the interface at different paths.
            d.session->connect(QString(), QString(), service, QStringLiteral("ActiveChanged"), &d.receiver,
                               SLOT(screenSaverActiveChanged(bool)));
            if (hasService(*d.session, service)) d.available = true;
        }
    }

    if (options.useSystemBus) {
        if (options.systemBusAddress) {
            d.systemName = QStringLiteral("lf-system-%1").arg(++counter);
            d.system = QDBusConnection::connectToBus(QString::fromStdString(*options.systemBusAddress), d.systemName);
        } else {
            d.system = QDBusConnection::systemBus();
        }
        if (d.system->isConnected() && hasService(*d.system, kLogin1)) {
            d.available = true;
            d.system->connect(kLogin1, QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                              &d.receiver, SLOT(prepareForSleep(bool)));
            if (auto path = sessionPath(*d.system))
                d.system->connect(kLogin1, *path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("PropertiesChanged"), &d.receiver,
                                  SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
    }
}

DesktopSession::~DesktopSession() = default;

bool DesktopSession::available() const {
    return impl_->available;
}

Subscription DesktopSession::observe(SessionEvent event, std::function<void()> fn) {
    if (!impl_->available) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) appendAppLog("[Desktop] session events unavailable on this platform");
    }
    const std::uint64_t id = ++impl_->next;
    impl_->observers.emplace(id, std::make_pair(event, std::make_shared<std::function<void()>>(std::move(fn))));
    std::weak_ptr<bool> alive = impl_->alive;
    Impl* d = impl_.get();
    return Subscription([alive, d, id] {
        if (alive.lock()) d->observers.erase(id);
    });
}

DesktopSession& DesktopSession::shared() {
    static DesktopSession session{Options{}};
    return session;
}

}  // namespace lf::host

#include "DesktopSession.moc"
