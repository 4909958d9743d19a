/*
 * Tracks whether the active power profile is the power saver by listening to a daemon on the
 * system bus. The constructor picks a daemon, connects to its property changes and then reads the
 * current profile once. Later changes run from the receiver's slot into Impl::set, which stores
 * the state and tells the observers. If the bus or a daemon is absent, construction stops early
 * and the state stays off.
 */
#include "Platform/Services/PowerSaverWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <atomic>
#include <map>

namespace lf {

namespace {

struct Daemon {
    QString service, path;
};
// Tried in order, and the first one registered wins. The service name doubles as the interface
// name in the property calls.
const Daemon kDaemons[] = {
    {QStringLiteral("org.freedesktop.UPower.PowerProfiles"), QStringLiteral("/org/freedesktop/UPower/PowerProfiles")},
    {QStringLiteral("net.hadess.PowerProfiles"), QStringLiteral("/net/hadess/PowerProfiles")},
};
const QString kSaver = QStringLiteral("power-saver");

}  // namespace

// Receives the daemon's property changes on the main thread.
class PowerSaverReceiver : public QObject {
    Q_OBJECT
  public:
    std::function<void(const QString& interface, const QVariantMap& changed)> changed;

  public Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& values, const QStringList&) {
        if (changed) changed(interface, values);
    }
};

struct PowerSaverWatch::Impl {
    // Optional because QDBusConnection has no default constructor.
    std::optional<QDBusConnection> bus;
    // Set only for a connection opened here under its own name; the shared system bus leaves it
    // empty and is not closed by the destructor.
    QString busName;
    PowerSaverReceiver receiver;
    std::optional<Daemon> daemon;
    bool on = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::shared_ptr<std::function<void(bool)>>> observers;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() {
        if (!busName.isEmpty()) QDBusConnection::disconnectFromBus(busName);
    }
    void set(bool value) {
        if (value == on) return;
        on = value;
        // The shared pointers keep each function alive through the loop, even if an observer ends
        // its own or another subscription.
        std::vector<std::shared_ptr<std::function<void(bool)>>> due;
        for (auto& [id, fn] : observers) due.push_back(fn);
        for (auto& fn : due) (*fn)(value);
    }
};

PowerSaverWatch::PowerSaverWatch(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    // Gives each private connection its own name, such as "lf-power-1" and "lf-power-2", since Qt
    // would return the existing connection for a repeated name.
    static std::atomic<int> counter{0};
    if (options.systemBusAddress) {
        d.busName = QStringLiteral("lf-power-%1").arg(++counter);
        d.bus = QDBusConnection::connectToBus(QString::fromStdString(*options.systemBusAddress), d.busName);
    } else {
        d.bus = QDBusConnection::systemBus();
    }
    if (!d.bus->isConnected() || !d.bus->interface()) return;
    for (const Daemon& daemon : kDaemons) {
        if (!d.bus->interface()->isServiceRegistered(daemon.service).value()) continue;
        d.daemon = daemon;
        break;
    }
    if (!d.daemon) return;
    const QString interface = d.daemon->service;
    // Changes that leave out ActiveProfile keep the current state.
    d.receiver.changed = [&d, interface](const QString& changedInterface, const QVariantMap& values) {
        if (changedInterface != interface) return;
        auto it = values.find(QStringLiteral("ActiveProfile"));
        if (it != values.end()) d.set(it->toString() == kSaver);
    };
    // Connected before the read below, so a change between the two is not lost.
    d.bus->connect(d.daemon->service, d.daemon->path, QStringLiteral("org.freedesktop.DBus.Properties"),
                   QStringLiteral("PropertiesChanged"), &d.receiver,
                   SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    QDBusMessage get = QDBusMessage::createMethodCall(d.daemon->service, d.daemon->path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("ActiveProfile");
    // Blocks for up to two seconds. On an error or timeout the state stays off until a change
    // signal arrives.
    QDBusMessage reply = d.bus->call(get, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        d.on = qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toString() == kSaver;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PowerSaverWatch::~PowerSaverWatch() = default;

bool PowerSaverWatch::isOn() const {
    return impl_->on;
}

bool PowerSaverWatch::available() const {
    return impl_->daemon.has_value();
}

// The current state is not sent to a new observer, which has to read isOn() itself.
Subscription PowerSaverWatch::observe(std::function<void(bool)> fn) {
    const std::uint64_t id = ++impl_->next;
    impl_->observers.emplace(id, std::make_shared<std::function<void(bool)>>(std::move(fn)));
    std::weak_ptr<bool> alive = impl_->alive;
    Impl* d = impl_.get();
    return Subscription([alive, d, id] {
        if (alive.lock()) d->observers.erase(id);
    });
}

// Created on first use and never deleted, so it stays valid while other static objects are
// destroyed at exit.
PowerSaverWatch& PowerSaverWatch::shared() {
    static PowerSaverWatch* watch = new PowerSaverWatch(Options{});
    return *watch;
}

}  // namespace lf

#include "PowerSaverWatch.moc"
