/*
 * Mirrors the media players on the D-Bus session bus and sends them commands. The constructor
 * subscribes to the bus signals, then loads the players already there; later ones come in through
 * NameOwnerChanged. An entry stays out of players() and player() until its first two reads have
 * ended, after which signals update it and observers are told. Replies come back asynchronously,
 * so each read's answer is checked against the entry's generation, and a value signalled while a
 * read was out wins over the one read.
 */
#include "Platform/Services/MprisPlayers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace lf {

namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPlaylists = QStringLiteral("org.mpris.MediaPlayer2.Playlists");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
// A player that does not answer within this holds nothing up: its command counts as failed.
constexpr int kTimeoutMs = 3000;

// Calls itself until no variant is left, since a D-Bus variant may hold another variant.
QVariant unwrap(const QVariant& v) {
    if (v.userType() == qMetaTypeId<QDBusVariant>()) return unwrap(v.value<QDBusVariant>().variant());
    return v;
}

QVariantMap asMap(const QVariant& value) {
    QVariant v = unwrap(value);
    // Nested D-Bus containers arrive still marshalled as a QDBusArgument, which toMap() would not
    // decode; the cast does.
    if (v.userType() == qMetaTypeId<QDBusArgument>()) return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

QString asText(const QVariant& value) {
    QVariant v = unwrap(value);
    // A track id may come as an object path or as plain text. QVariant has no built-in text
    // conversion for the path type, so it is taken out by hand.
    if (v.userType() == qMetaTypeId<QDBusObjectPath>()) return v.value<QDBusObjectPath>().path();
    return v.toString();
}

std::vector<std::string> asTexts(const QVariant& value) {
    QVariant v = unwrap(value);
    QStringList list;
    if (v.userType() == qMetaTypeId<QDBusArgument>())
        list = qdbus_cast<QStringList>(v.value<QDBusArgument>());
    else if (v.userType() == QMetaType::QString)
        list = {v.toString()};  // some players send one artist as a plain text
    else
        list = v.toStringList();
    std::vector<std::string> out;
    for (const QString& s : list)
        if (!s.isEmpty()) out.push_back(s.toStdString());
    return out;
}

double asNumber(const QVariant& value) {
    bool ok = false;
    const double d = unwrap(value).toDouble(&ok);
    // A missing or non-numeric value reads as 0.
    return ok ? d : 0;
}

// Replaces the track as a whole: a key missing from the new map clears the field, so nothing of
// the previous track remains.
void applyMetadata(MprisPlayer& p, const QVariantMap& m) {
    p.trackId = asText(m.value(QStringLiteral("mpris:trackid"))).toStdString();
    p.title = asText(m.value(QStringLiteral("xesam:title"))).toStdString();
    p.artists = asTexts(m.value(QStringLiteral("xesam:artist")));
    p.album = asText(m.value(QStringLiteral("xesam:album"))).toStdString();
    p.artUrl = asText(m.value(QStringLiteral("mpris:artUrl"))).toStdString();
    // Microseconds to seconds: 215000000 becomes 215. A negative length becomes 0.
    p.length = std::max(asNumber(m.value(QStringLiteral("mpris:length"))) / 1e6, 0.0);
}

// Unlike the metadata, a key missing here leaves the field alone, because a change signal carries
// only some of the properties.
void applyRoot(MprisPlayer& p, const QVariantMap& m) {
    if (m.contains(QStringLiteral("Identity"))) p.identity = asText(m.value(QStringLiteral("Identity"))).toStdString();
    if (m.contains(QStringLiteral("DesktopEntry")))
        p.desktopEntry = asText(m.value(QStringLiteral("DesktopEntry"))).toStdString();
    if (m.contains(QStringLiteral("CanRaise"))) p.canRaise = unwrap(m.value(QStringLiteral("CanRaise"))).toBool();
}

// Takes full reads and partial change signals alike: only the keys present are applied, and
// unknown ones are ignored.
void applyPlayer(MprisPlayer& p, const QVariantMap& m) {
    for (auto it = m.begin(); it != m.end(); ++it) {
        const QString& key = it.key();
        if (key == QLatin1String("PlaybackStatus")) {
            p.status = asText(it.value()).toStdString();
        } else if (key == QLatin1String("Metadata")) {
            applyMetadata(p, asMap(it.value()));
        } else if (key == QLatin1String("Position")) {
            p.position = std::max(asNumber(it.value()) / 1e6, 0.0);
        } else if (key == QLatin1String("Shuffle")) {
            p.shuffle = unwrap(it.value()).toBool();
            // Tells a player that reports shuffle as off from one that has not reported the
            // property.
            p.hasShuffle = true;
        } else if (key == QLatin1String("LoopStatus")) {
            p.loopStatus = asText(it.value()).toStdString();
        } else if (key == QLatin1String("Volume")) {
            p.volume = std::clamp(asNumber(it.value()), 0.0, 1.0);
        } else if (key == QLatin1String("CanSeek")) {
            p.canSeek = unwrap(it.value()).toBool();
        }
    }
}

// The bus the environment names ("" for the process's own), never one that would have to be launched.
std::optional<std::string> knownSessionBus() {
    // With the variable set, the empty text makes the constructor use Qt's shared session
    // connection. Otherwise the socket in the runtime directory is used, if there is one.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return std::string();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    // With an error code the check reports a failure as false instead of throwing.
    std::error_code ec;
    const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    if (!std::filesystem::is_socket(socket, ec)) return std::nullopt;
    return "unix:path=" + socket.string();
}

// D-Bus's rule for object paths: "/", or "/"-separated non-empty elements of [A-Za-z0-9_].
bool isObjectPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    for (size_t i = 1; i < path.size(); ++i) {
        const char c = path[i];
        // Refuses an empty element, as in "/a//b".
        if (c == '/' && path[i - 1] == '/') return false;
        if (c != '/' && c != '_' && !std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Error replies, which is also how Qt reports a timeout, are of another type and count as
// unanswered.
bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

std::string MprisPlayer::artist() const {
    std::string out;
    for (const auto& a : artists) out += (out.empty() ? "" : ", ") + a;
    return out;
}

// Receives the bus's signals on the main thread.
class MprisReceiver : public QObject {
    Q_OBJECT
  public:
    // Set by the MprisPlayers constructor. The slots only pass the signal on, together with its
    // sender where the handler needs it.
    std::function<void(const QString& sender, const QString& interface, const QVariantMap&, const QStringList&)> changed;
    std::function<void(const QString& sender, qlonglong position)> seeked;
    std::function<void(const QString& name, const QString& oldOwner, const QString& newOwner)> owner;

  public Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& values, const QStringList& invalidated,
                           const QDBusMessage& message) {
        // For a signal, service() is the sender's unique connection name, not its MPRIS name, so
        // players are matched by their stored owner.
        if (changed) changed(message.service(), interface, values, invalidated);
    }
    void seekedSignal(qlonglong position, const QDBusMessage& message) {
        if (seeked) seeked(message.service(), position);
    }
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
        if (owner) owner(name, oldOwner, newOwner);
    }
};

struct MprisPlayers::Impl {
    struct Entry {
        MprisPlayer player;
        // Unique connection name of the process that holds the bus name; incoming signals are
        // matched against it.
        QString owner;
        // Set when the first reads have ended. Until then signals are stored but no observer is
        // told.
        bool ready = false;
        std::uint64_t generation = 0;  // answers to an earlier owner's reads are dropped
        // When each player property was last signalled, on a count of this entry's signals: a read sent before a
        // signal can be answered after it, and then holds the value from before the signal.
        std::uint64_t signals = 0;
        std::map<QString, std::uint64_t> signalled;
    };

    // The values of a read sent when `sentAt` signals had come, without those signalled since.
    static QVariantMap unsignalledSince(const Entry& e, QVariantMap values, std::uint64_t sentAt) {
        // With a read sent at count 2, a Volume signalled as number 3 is removed from its answer,
        // while a PlaybackStatus signalled as number 1 is kept.
        for (const auto& [key, at] : e.signalled)
            if (at > sentAt) values.remove(key);
        return values;
    }

    // Empty when there is no usable bus; the mirror then stays without players.
    std::optional<QDBusConnection> bus;
    // Set only for a connection opened by address. Qt's shared session connection leaves it empty
    // and is not closed in the destructor.
    QString connectionName;
    MprisReceiver receiver;
    std::map<std::string, Entry> entries;
    // Counter behind the order of players(): an entry takes the next value when it appears and
    // each time it starts playing.
    std::uint64_t activity = 0;
    std::uint64_t generations = 0;
    Subject<std::string, MprisChange> changes;
    // Callbacks hold only a weak pointer to this, so they can tell that the mirror has been
    // destroyed.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() {
        if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
    }

    // Calls fn with the reply once it is in, unless this mirror has gone meanwhile.
    void whenAnswered(const QDBusMessage& message, std::function<void(const QDBusMessage&)> fn) {
        // Without a bus fn runs at once, before this call returns, so callers must be ready for
        // either order.
        if (!bus) {
            fn(QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                         QStringLiteral("no session bus")));
            return;
        }
        auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(message, kTimeoutMs));
        std::weak_ptr<bool> weak = alive;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, weak, fn](QDBusPendingCallWatcher*) {
            // The watcher is still emitting its signal here, so it is deleted later from the event
            // loop.
            watcher->deleteLater();
            if (weak.lock()) fn(watcher->reply());
        });
    }

    static QDBusMessage method(const std::string& busName, const QString& interface, const QString& name) {
        return QDBusMessage::createMethodCall(QString::fromStdString(busName), kPath, interface, name);
    }
    static QDBusMessage getAll(const std::string& busName, const QString& interface) {
        QDBusMessage m = method(busName, kProps, QStringLiteral("GetAll"));
        m << interface;
        return m;
    }

    // Finds the entry a reply belongs to. Null when the player has left the bus or its name has
    // been loaded again since the read was sent.
    Entry* entry(const std::string& busName, std::uint64_t generation) {
        auto it = entries.find(busName);
        return it == entries.end() || it->second.generation != generation ? nullptr : &it->second;
    }

    void tell(const std::string& busName, MprisChange change) { changes.send(busName, change); }

    // Reads both interfaces of a player that took its name, then tells that it appeared.
    void load(const std::string& busName, const QString& owner) {
        Entry& e = entries[busName];
        // Resets the entry, since a name that passes to another process must keep nothing of the
        // earlier owner.
        e = Entry{};
        e.player.busName = busName;
        e.owner = owner;
        // The counter is shared by all entries, so a player that leaves and comes back under the
        // same name does not get its old number again.
        e.generation = ++generations;
        const std::uint64_t generation = e.generation;
        // The reads run one after the other, so observers hear of the player only when both have
        // ended.
        whenAnswered(getAll(busName, kRoot), [this, busName, generation](const QDBusMessage& root) {
            Entry* e = entry(busName, generation);
            if (!e) return;
            // A failed root read leaves the defaults, and loading goes on.
            if (answered(root) && !root.arguments().isEmpty()) applyRoot(e->player, asMap(root.arguments().front()));
            // Taken after the root read and just before the player read is sent: signals counted
            // so far came earlier, so the coming answer may replace their values.
            const std::uint64_t sentAt = e->signals;
            whenAnswered(getAll(busName, kPlayer), [this, busName, generation, sentAt](const QDBusMessage& player) {
                Entry* e = entry(busName, generation);
                if (!e) return;
                if (answered(player) && !player.arguments().isEmpty())
                    applyPlayer(e->player, unsignalledSince(*e, asMap(player.arguments().front()), sentAt));
                // Set even when the player read failed, so a player that answers badly still
                // appears, with whatever is known.
                e->ready = true;
                e->player.activity = ++activity;
                tell(busName, MprisChange::appeared);
            });
        });
    }

    // The position is not signalled: it is read again with every change, which is then told.
    void readPositionThenTell(const std::string& busName) {
        auto it = entries.find(busName);
        if (it == entries.end() || !it->second.ready) return;
        const std::uint64_t generation = it->second.generation;
        QDBusMessage get = method(busName, kProps, QStringLiteral("Get"));
        get << kPlayer << QStringLiteral("Position");
        whenAnswered(get, [this, busName, generation](const QDBusMessage& reply) {
            // Looked up again by name, because the entry may have been erased or replaced while
            // the read was out.
            Entry* e = entry(busName, generation);
            if (!e) return;
            if (answered(reply) && !reply.arguments().isEmpty())
                e->player.position = std::max(asNumber(reply.arguments().front()) / 1e6, 0.0);
            // Told even when the read failed; the position then stays as last known.
            tell(busName, MprisChange::changed);
        });
    }

    void propertiesChanged(const QString& sender, const QString& interface, const QVariantMap& values,
                           const QStringList& invalidated) {
        // The subscription is to the properties interface of every sender on this path, so changes
        // of other interfaces, such as playlists, are dropped here.
        if (interface != kPlayer && interface != kRoot) return;
        std::vector<std::string> touched;
        // All entries are visited, because one connection may own several player names.
        for (auto& [name, e] : entries) {
            if (e.owner != sender) continue;
            // Must be read before the new values are applied, or the start of playback could not
            // be seen.
            const bool wasPlaying = e.player.playing();
            if (interface == kRoot) {
                applyRoot(e.player, values);
            } else {
                // Kept while the first read is out as well: its answer may be older.
                ++e.signals;
                // Marks each property with the number of this signal; unsignalledSince compares
                // that with the count at which a read was sent.
                for (auto it = values.begin(); it != values.end(); ++it) e.signalled[it.key()] = e.signals;
                applyPlayer(e.player, values);
            }
            // load tells of the player once its reads are done, so nothing is announced before
            // that.
            if (!e.ready) continue;
            // Only the change to playing counts as activity; a volume change in a playing player
            // does not move it up the list.
            if (e.player.playing() && !wasPlaying) e.player.activity = ++activity;
            // Names are gathered first, so that the follow-up reads start only after the loop over
            // the entries has ended.
            touched.push_back(name);
        }
        for (const auto& name : touched) {
            // One invalidated name is enough for a full read, which brings the position as well,
            // so the separate position read is not needed then.
            if (!invalidated.isEmpty()) {
                reload(name);  // the player says what changed but not to what
            } else {
                readPositionThenTell(name);
            }
        }
    }

    // Reads all player properties again and tells of a change, whether or not the read succeeded.
    // An unknown player, or one still loading, is left alone.
    void reload(const std::string& busName) {
        auto it = entries.find(busName);
        if (it == entries.end() || !it->second.ready) return;
        // Both are taken when the read is sent: the generation shows whether the entry is still
        // the same, the count which signals came later.
        const std::uint64_t generation = it->second.generation, sentAt = it->second.signals;
        whenAnswered(getAll(busName, kPlayer), [this, busName, generation, sentAt](const QDBusMessage& reply) {
            Entry* e = entry(busName, generation);
            if (!e) return;
            const bool wasPlaying = e->player.playing();
            if (answered(reply) && !reply.arguments().isEmpty())
                applyPlayer(e->player, unsignalledSince(*e, asMap(reply.arguments().front()), sentAt));
            if (e->player.playing() && !wasPlaying) e->player.activity = ++activity;
            tell(busName, MprisChange::changed);
        });
    }

    void seeked(const QString& sender, qlonglong position) {
        std::vector<std::string> touched;
        for (auto& [name, e] : entries) {
            if (e.owner != sender || !e.ready) continue;
            // The signal carries the new position itself, so no read is needed: 42500000 becomes
            // 42.5 s.
            e.player.position = std::max(double(position) / 1e6, 0.0);
            touched.push_back(name);
        }
        // Told after the loop, because observers are outside code and may call back into this
        // object.
        for (const auto& name : touched) tell(name, MprisChange::seeked);
    }

    void ownerChanged(const QString& name, const QString& newOwner) {
        // The signal comes for every name on the bus, unique connection names included; only
        // player names go on.
        if (!name.startsWith(QLatin1String(MprisPlayer::namePrefix))) return;
        const std::string busName = name.toStdString();
        auto it = entries.find(busName);
        if (newOwner.isEmpty()) {
            if (it == entries.end()) return;
            const bool wasReady = it->second.ready;
            // Erased before observers are told, so a lookup from within the callback no longer
            // finds the player.
            entries.erase(it);
            // A player that left while still loading was never announced, so its going is not told
            // either.
            if (wasReady) tell(busName, MprisChange::vanished);
            return;
        }
        // Also reached when the name passes straight from one owner to another; observers then get
        // a second appeared without a vanished between.
        load(busName, newOwner);
    }

    // Sends a command to a player the mirror knows, ready or not. An unknown name fails at once,
    // inside this call, without a message being sent.
    void send(const std::string& busName, QDBusMessage message, Done done) {
        if (!entries.count(busName)) {
            if (done) done(false);
            return;
        }
        whenAnswered(message, [done](const QDBusMessage& reply) {
            // True means the player replied without an error. What the command changed comes back
            // through signals.
            if (done) done(answered(reply));
        });
    }

    void setProperty(const std::string& busName, const QString& name, const QVariant& value, Done done) {
        QDBusMessage m = method(busName, kProps, QStringLiteral("Set"));
        // Set expects the value as a D-Bus variant, so it is wrapped; a bare value would give the
        // message another signature.
        m << kPlayer << name << QVariant::fromValue(QDBusVariant(value));
        send(busName, m, std::move(done));
    }
};

MprisPlayers::MprisPlayers(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    // Qt finds connections by name, so each private one needs its own or it would share, and later
    // close, another object's connection.
    static std::atomic<int> counter{0};
    if (!options.sessionBusAddress) options.sessionBusAddress = knownSessionBus();
    if (!options.sessionBusAddress) return;
    if (options.sessionBusAddress->empty()) {
        d.bus = QDBusConnection::sessionBus();
    } else {
        d.connectionName = QStringLiteral("lf-mpris-%1").arg(++counter);
        d.bus = QDBusConnection::connectToBus(QString::fromStdString(*options.sessionBusAddress), d.connectionName);
    }
    // A failed connection is dropped, so that an engaged bus means a connected one to the other
    // methods.
    if (!d.bus->isConnected() || !d.bus->interface()) {
        d.bus.reset();
        return;
    }
    // Capturing the Impl by reference holds because it owns the receiver, and the receiver owns
    // these functions.
    d.receiver.changed = [&d](const QString& sender, const QString& interface, const QVariantMap& values,
                              const QStringList& invalidated) {
        d.propertiesChanged(sender, interface, values, invalidated);
    };
    d.receiver.seeked = [&d](const QString& sender, qlonglong position) { d.seeked(sender, position); };
    d.receiver.owner = [&d](const QString& name, const QString&, const QString& newOwner) {
        d.ownerChanged(name, newOwner);
    };
    // Signals first, so that no player that comes meanwhile is missed.
    d.bus->connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), &d.receiver,
                   SLOT(nameOwnerChanged(QString, QString, QString)));
    // The empty service name matches any sender, so one subscription serves present and future
    // players.
    d.bus->connect(QString(), kPath, kProps, QStringLiteral("PropertiesChanged"), &d.receiver,
                   SLOT(propertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    d.bus->connect(QString(), kPath, kPlayer, QStringLiteral("Seeked"), &d.receiver,
                   SLOT(seekedSignal(qlonglong, QDBusMessage)));
    // These calls wait for the bus daemon's answer; the players themselves are then read
    // asynchronously by load.
    const QStringList names = d.bus->interface()->registeredServiceNames().value();
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String(MprisPlayer::namePrefix))) continue;
        const QString owner = d.bus->interface()->serviceOwner(name).value();
        // The owner is empty when the player left after the names were listed. A name already
        // entered is not loaded twice.
        if (!owner.isEmpty() && !d.entries.count(name.toStdString())) d.load(name.toStdString(), owner);
    }
}

MprisPlayers::~MprisPlayers() = default;

bool MprisPlayers::connected() const {
    return impl_->bus.has_value();
}

std::vector<MprisPlayer> MprisPlayers::players() const {
    std::vector<MprisPlayer> out;
    for (const auto& [name, e] : impl_->entries)
        if (e.ready) out.push_back(e.player);
    // Highest activity first, so the player that last appeared or started playing leads the list.
    std::sort(out.begin(), out.end(), [](const MprisPlayer& a, const MprisPlayer& b) { return a.activity > b.activity; });
    return out;
}

std::optional<MprisPlayer> MprisPlayers::player(const std::string& busName) const {
    auto it = impl_->entries.find(busName);
    // A player whose first reads are still out is treated as absent, as in players().
    if (it == impl_->entries.end() || !it->second.ready) return std::nullopt;
    return it->second.player;
}

Subscription MprisPlayers::observe(std::function<void(const std::string&, MprisChange)> fn) {
    return impl_->changes.sink(std::move(fn));
}

void MprisPlayers::call(const std::string& busName, const std::string& method, Done done) {
    const QString m = QString::fromStdString(method);
    // These two methods belong to the root interface; any other name is sent to the player
    // interface.
    const bool root = m == QLatin1String("Raise") || m == QLatin1String("Quit");
    impl_->send(busName, Impl::method(busName, root ? kRoot : kPlayer, m), std::move(done));
}

// Seeks to an absolute time. A track id that is a valid object path allows SetPosition, which
// names the track; otherwise the move is sent as a relative Seek.
void MprisPlayers::setPosition(const std::string& busName, double seconds, Done done) {
    auto it = impl_->entries.find(busName);
    if (it == impl_->entries.end()) {
        if (done) done(false);
        return;
    }
    const MprisPlayer& p = it->second.player;
    // D-Bus takes microseconds, so 83.5 s becomes 83500000. A negative time becomes 0.
    const qlonglong target = qlonglong(std::max(seconds, 0.0) * 1e6);
    const QString track = QString::fromStdString(p.trackId);
    // Checked first because D-Bus cannot marshal an invalid path, and some players send plain text
    // as the track id.
    if (isObjectPath(p.trackId)) {
        QDBusMessage m = Impl::method(busName, kPlayer, QStringLiteral("SetPosition"));
        m << QVariant::fromValue(QDBusObjectPath(track)) << target;
        impl_->send(busName, m, std::move(done));
        return;
    }
    QDBusMessage m = Impl::method(busName, kPlayer, QStringLiteral("Seek"));
    // The offset is counted from the last known position: from 30 s to 90 s it is 60000000, from
    // 30 s to 10 s it is -20000000.
    m << qlonglong(target - qlonglong(p.position * 1e6));
    impl_->send(busName, m, std::move(done));
}

void MprisPlayers::setShuffle(const std::string& busName, bool on, Done done) {
    impl_->setProperty(busName, QStringLiteral("Shuffle"), QVariant(on), std::move(done));
}

void MprisPlayers::setLoopStatus(const std::string& busName, const std::string& status, Done done) {
    impl_->setProperty(busName, QStringLiteral("LoopStatus"), QVariant(QString::fromStdString(status)), std::move(done));
}

void MprisPlayers::setVolume(const std::string& busName, double volume, Done done) {
    // Clamped to the range that applyPlayer keeps, so 1.4 is sent as 1.0.
    impl_->setProperty(busName, QStringLiteral("Volume"), QVariant(std::clamp(volume, 0.0, 1.0)), std::move(done));
}

// Works in two steps: asks for the playlists, picks one by name, then activates it by its id. done
// gets false if either step fails or no title matches.
void MprisPlayers::activatePlaylist(const std::string& busName, const std::string& name, Done done) {
    QDBusMessage list = Impl::method(busName, kPlaylists, QStringLiteral("GetPlaylists"));
    // Asks for up to 200 playlists from index 0, in alphabetical order and not reversed; later
    // ones cannot be matched.
    list << 0u << 200u << QStringLiteral("Alphabetical") << false;
    Impl* d = impl_.get();
    const QString wanted = QString::fromStdString(name).trimmed();
    if (!impl_->entries.count(busName)) {
        if (done) done(false);
        return;
    }
    d->whenAnswered(list, [d, busName, wanted, done](const QDBusMessage& reply) {
        if (!answered(reply) || reply.arguments().isEmpty()) {
            if (done) done(false);
            return;
        }
        // a(oss): id, name, icon.
        const QDBusArgument arg = reply.arguments().front().value<QDBusArgument>();
        std::optional<QDBusObjectPath> exact, partial;
        // The array is unpacked by hand, since its structure type is not registered with Qt; the
        // fields must be read in the order of the signature.
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusObjectPath id;
            QString title, icon;
            arg.beginStructure();
            arg >> id >> title >> icon;
            arg.endStructure();
            // The first full match wins over any partial one, wherever it stands: for "rock", a
            // list of "Rock Classics" and "Rock" gives "Rock". Without a full match the first
            // title containing the text is taken.
            if (!exact && title.compare(wanted, Qt::CaseInsensitive) == 0) exact = id;
            if (!partial && title.contains(wanted, Qt::CaseInsensitive)) partial = id;
        }
        arg.endArray();
        const auto chosen = exact ? exact : partial;
        // Every title contains the empty text, so an empty name would pick the first playlist; it
        // is refused instead.
        if (!chosen || wanted.isEmpty()) {
            if (done) done(false);
            return;
        }
        QDBusMessage activate = Impl::method(busName, kPlaylists, QStringLiteral("ActivatePlaylist"));
        activate << QVariant::fromValue(*chosen);
        // Goes through send, which checks again that the player is still there, as it may have
        // left while the list was being fetched.
        d->send(busName, activate, done);
    });
}

void MprisPlayers::reload(const std::string& busName) {
    impl_->reload(busName);
}

MprisPlayers& MprisPlayers::shared() {
    // Created on first use and not deleted, so the reference stays valid until the process ends
    // and no destructor runs during exit.
    static MprisPlayers* players = new MprisPlayers(Options{});
    return *players;
}

}  // namespace lf

#include "MprisPlayers.moc"
