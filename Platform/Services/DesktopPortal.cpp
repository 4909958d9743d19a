/*
 * Talks to the desktop's D-Bus portal for screenshots, global shortcuts and synthetic keystrokes.
 * Impl::request makes one portal call and hands its later Response signal, or the call's failure,
 * to a callback; each feature is a chain of such callbacks behind a version check. Shortcuts are
 * kept as a wanted set that bind() sends whole over one session, and the desktop's reply becomes
 * the bound list. The keyboard session is negotiated once, its outcome is remembered, and
 * keystrokes go out only after success. Answers need a running event loop, but a failure can call
 * back before the request returns.
 */
#include "Platform/Services/DesktopPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <map>
#include <utility>

#include "Platform/Foundation/AppLog.h"

// One entry of the shortcuts portal's a(sa{sv}) lists: the shortcut's id and its properties.
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcutEntry)

inline QDBusArgument& operator<<(QDBusArgument& a, const PortalShortcutEntry& s) {
    // The structure and the order of its fields form the D-Bus type (sa{sv}); the reading operator
    // below must follow the same order.
    a.beginStructure();
    a << s.id << s.properties;
    a.endStructure();
    return a;
}
inline const QDBusArgument& operator>>(const QDBusArgument& a, PortalShortcutEntry& s) {
    a.beginStructure();
    a >> s.id >> s.properties;
    a.endStructure();
    return a;
}

namespace lf {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

QString portalInterface(const std::string& name) {
    return QStringLiteral("org.freedesktop.portal.") + QString::fromStdString(name);
}

// A session handle comes back as an object path or, in newer portals, as its text.
QDBusObjectPath objectPath(const QVariant& v) {
    if (v.userType() == qMetaTypeId<QDBusObjectPath>()) return v.value<QDBusObjectPath>();
    return QDBusObjectPath(v.toString());
}

// Picks the text for a non-zero code: the bus error if the call itself failed, then the user's
// cancelling for code 1, else the caller's own wording. The result is never empty as long as
// refused is not, and keyboardAnswered relies on that.
std::string failure(uint code, const QString& error, const char* refused) {
    if (!error.isEmpty()) return error.toStdString();
    return code == 1 ? "the user cancelled" : refused;
}

}  // namespace

// One call's answer: the Response signal on its request path.
class PortalRequest : public QObject {
    Q_OBJECT
  public:
    std::function<void(uint, const QVariantMap&)> done;

  public Q_SLOTS:
    void response(uint code, const QVariantMap& results) {
        // Emptied before the call, so a second Response does nothing; the request may be listening
        // on two paths. The local copy also keeps the callback alive while it runs.
        auto fn = std::exchange(done, nullptr);
        // Deferred because the object is still inside its own slot.
        deleteLater();
        if (fn) fn(code, results);
    }
};

// Turns the portal's two shortcut signals into one callback with a pressed flag. The session
// handle, timestamp and options are ignored.
class PortalSignals : public QObject {
    Q_OBJECT
  public:
    std::function<void(const QString&, bool)> shortcut;

  public Q_SLOTS:
    void activated(const QDBusObjectPath&, const QString& id, qulonglong, const QVariantMap&) {
        if (shortcut) shortcut(id, true);
    }
    void deactivated(const QDBusObjectPath&, const QString& id, qulonglong, const QVariantMap&) {
        if (shortcut) shortcut(id, false);
    }
};

// The portal's whole state. The callbacks capture it by plain pointer, which works because the
// objects that fire them, the requests under owner and the receiver, are members and go with it.
struct DesktopPortal::Impl {
    using Answer = std::function<void(uint code, const QVariantMap& results, const QString& error)>;

    Options options;
    QDBusConnection bus{QString()};
    QString connectionName;
    QObject owner;  // parent of the pending requests: they go with the portal
    PortalSignals receiver;
    std::map<std::string, unsigned> versions;
    // Numbers both request and session tokens, so no two are alike within one portal.
    int tokens = 0;

    std::map<std::string, Shortcut> wanted;
    std::optional<QDBusObjectPath> shortcutSession;
    // The first flag covers a CreateSession in flight, the second a bind waiting in the event
    // loop, the third a BindShortcuts in flight, and the last a change that came during it.
    bool openingShortcuts = false, bindQueued = false, binding = false, bindAgain = false;
    std::vector<std::string> bound;
    std::string shortcutsError;
    std::uint64_t nextListener = 0;
    std::map<std::uint64_t, std::function<void(const std::string&, bool)>> shortcutListeners;
    std::map<std::uint64_t, std::function<void()>> boundListeners;

    std::optional<QDBusObjectPath> keyboardSession;
    bool keyboardStarting = false, keyboardOk = false;
    std::string keyboardRefused;  // once refused, not asked again this run
    std::vector<std::function<void(bool, std::string)>> keyboardWaiting;

    // Lets a Subscription find out that the portal is gone. As the last member it expires first,
    // before the listener tables are destroyed.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() {
        // The name is set only for a connection opened by this portal; the shared session bus has
        // none here and is left connected.
        if (!connectionName.isEmpty()) QDBusConnection::disconnectFromBus(connectionName);
    }

    QString nextToken() { return QStringLiteral("lf%1").arg(++tokens); }

    // The request path the portal answers on: the caller's unique name without its colon, dots made underscores.
    QString requestPath(const QString& token) const {
        // For the unique name ":1.42" and the token "lf2" the path ends in "/request/1_42/lf2".
        QString sender = bus.baseService();
        sender.remove(0, 1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    }

    // Calls a portal method whose last argument is its options; the answer arrives through the Response signal,
    // which is listened to before the call so that a quick answer is not missed.
    void request(const QString& interface, const QString& method, QList<QVariant> args, QVariantMap callOptions,
                 Answer done) {
        const QString token = nextToken();
        callOptions.insert(QStringLiteral("handle_token"), token);
        const QString path = requestPath(token);
        auto* req = new PortalRequest;
        req->setParent(&owner);
        req->done = [done](uint code, const QVariantMap& results) { done(code, results, QString()); };
        // Any sender: the path is this call's own, and matching the portal's name would wait on its owner lookup.
        bus.connect(QString(), path, kRequest, QStringLiteral("Response"), req, SLOT(response(uint, QVariantMap)));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
        args.append(callOptions);
        call.setArguments(args);
        // Blocks only for the portal's immediate reply, at most callTimeoutMs. The user's decision
        // comes later as the Response signal.
        const QDBusMessage reply = bus.call(call, QDBus::Block, options.callTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // Deleted before done is called, so a late Response cannot answer the same call twice.
            // Code 2 with an error text makes failure() report that text.
            delete req;
            done(2, {}, reply.errorMessage().isEmpty() ? QStringLiteral("the portal did not answer") : reply.errorMessage());
            return;
        }
        // Portals older than the handle token answer on a path of their own choosing.
        const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
        // The first connection stays in place. Whichever path answers first takes the callback,
        // and the other finds it empty.
        if (!handle.isEmpty() && handle != path)
            bus.connect(QString(), handle, kRequest, QStringLiteral("Response"), req, SLOT(response(uint, QVariantMap)));
    }

    // Asks for the portal's version property once and caches the result. 0 stands for a missing
    // portal, a failed call or no bus, and it is cached too, so a portal that turns up later is
    // not noticed during this run.
    unsigned version(const std::string& name) {
        if (auto it = versions.find(name); it != versions.end()) return it->second;
        unsigned v = 0;
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                               QStringLiteral("Get"));
            call << portalInterface(name) << QStringLiteral("version");
            const QDBusMessage reply = bus.call(call, QDBus::Block, options.callTimeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                v = qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toUInt();
        }
        versions[name] = v;
        appendAppLog("[Portal] " + name + (v ? " portal version " + std::to_string(v) : " portal not offered by the desktop"));
        return v;
    }

    void queueBind() {
        if (std::exchange(bindQueued, true)) return;
        // Registrations come in bursts (every shortcut at start-up): one binding for the whole burst.
        QTimer::singleShot(0, &owner, [this] {
            // Cleared before bind(), so a change made from here on queues a new round. With owner
            // as the timer's context, the call is dropped if the portal is destroyed first.
            bindQueued = false;
            bind();
        });
    }

    // Ends a binding round, good or bad. A failure passes no ids and so empties the bound list;
    // the same error repeated in a row is logged once.
    void bindAnswered(std::vector<std::string> ids, std::string error) {
        bound = std::move(ids);
        if (!error.empty() && error != shortcutsError) appendAppLog("[Portal] global shortcuts not bound: " + error);
        shortcutsError = std::move(error);
        // A copy, because a listener may add or end subscriptions while the loop runs.
        auto listeners = boundListeners;
        for (auto& [id, fn] : listeners) fn();
    }

    // Runs up to twice per round: without a session it asks for one and returns, and the answer
    // calls it again to send the shortcuts. Since wanted is read only on that second pass, changes
    // made while the session was opening are included.
    void bind() {
        if (!version("GlobalShortcuts")) return bindAnswered({}, "the desktop has no global shortcuts portal");
        const QString interface = portalInterface("GlobalShortcuts");
        if (!shortcutSession) {
            if (std::exchange(openingShortcuts, true)) return;
            request(interface, QStringLiteral("CreateSession"), {},
                    {{QStringLiteral("session_handle_token"), nextToken()}},
                    [this](uint code, const QVariantMap& r, const QString& error) {
                        // Cleared on failure as well, so the next queued bind asks for a session
                        // again.
                        openingShortcuts = false;
                        if (code != 0)
                            return bindAnswered({}, failure(code, error, "the desktop refused a shortcuts session"));
                        shortcutSession = objectPath(r.value(QStringLiteral("session_handle")));
                        bind();
                    });
            return;
        }
        if (binding) {
            // Only one BindShortcuts is in flight at a time. However many changes arrive
            // meanwhile, they lead to a single further bind with the latest set.
            bindAgain = true;
            return;
        }
        binding = true;
        QList<PortalShortcutEntry> list;
        // The full set goes out each time, not just the change; once the last shortcut is removed
        // the list is empty.
        for (const auto& [id, s] : wanted) {
            QVariantMap properties{{QStringLiteral("description"), QString::fromStdString(s.description)}};
            if (!s.trigger.empty()) properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(s.trigger));
            list.append({QString::fromStdString(id), properties});
        }
        request(interface, QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(*shortcutSession), QVariant::fromValue(list), QString()}, {},
                [this](uint code, const QVariantMap& r, const QString& error) {
                    binding = false;
                    std::vector<std::string> ids;
                    if (code == 0) {
                        QList<PortalShortcutEntry> got;
                        const QVariant v = r.value(QStringLiteral("shortcuts"));
                        if (v.userType() == qMetaTypeId<QDBusArgument>()) v.value<QDBusArgument>() >> got;
                        // The bound list comes from the desktop's answer, not from what was asked
                        // for, so it can be shorter than wanted.
                        for (const auto& e : got) ids.push_back(e.id.toStdString());
                    }
                    bindAnswered(std::move(ids),
                                 code == 0 ? std::string() : failure(code, error, "the desktop refused the shortcuts"));
                    // Comes after the listeners have seen this answer. The flag is cleared first,
                    // so a change during the next bind can set it again.
                    if (std::exchange(bindAgain, false)) bind();
                });
    }

    // Ends the negotiation for everyone waiting. On failure the error must not be empty, because
    // an empty keyboardRefused means that nothing was refused yet.
    void keyboardAnswered(bool ok, std::string error) {
        keyboardStarting = false;
        keyboardOk = ok;
        if (ok) {
            appendAppLog("[Portal] remote-desktop keyboard session started");
        } else {
            keyboardRefused = error;
            appendAppLog("[Portal] remote-desktop keyboard unavailable: " + error);
        }
        // The list is taken out first and the outcome is already stored, so a callback that calls
        // startKeyboard() again gets its answer at once instead of changing the list being walked.
        auto waiting = std::exchange(keyboardWaiting, {});
        for (auto& fn : waiting) fn(ok, error);
    }

    void startKeyboard() {
        if (!version("RemoteDesktop")) return keyboardAnswered(false, "the desktop has no remote-desktop portal");
        const QString interface = portalInterface("RemoteDesktop");
        // Three steps, each sent from the previous one's answer: create the session, select the
        // device type, start. A non-zero code at any step ends the chain through keyboardAnswered.
        request(interface, QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), nextToken()}},
                [this, interface](uint code, const QVariantMap& r, const QString& error) {
                    if (code != 0) return keyboardAnswered(false, failure(code, error, "the desktop refused a session"));
                    keyboardSession = objectPath(r.value(QStringLiteral("session_handle")));
                    request(interface, QStringLiteral("SelectDevices"), {QVariant::fromValue(*keyboardSession)},
                            {{QStringLiteral("types"), QVariant::fromValue(uint(1))}},  // the keyboard alone
                            [this, interface](uint code, const QVariantMap&, const QString& error) {
                                if (code != 0)
                                    return keyboardAnswered(false, failure(code, error, "the desktop refused the keyboard"));
                                request(interface, QStringLiteral("Start"),
                                        {QVariant::fromValue(*keyboardSession), QString()}, {},
                                        [this](uint code, const QVariantMap& r, const QString& error) {
                                            if (code != 0)
                                                return keyboardAnswered(
                                                    false, failure(code, error, "the desktop refused to start"));
                                            // A successful start may still grant other devices.
                                            // The lowest bit is the keyboard: 3 & 1 is 1 and
                                            // passes, 2 & 1 is 0 and is refused.
                                            if (!(r.value(QStringLiteral("devices")).toUInt() & 1))
                                                return keyboardAnswered(false, "the desktop gave no keyboard");
                                            keyboardAnswered(true, {});
                                        });
                            });
                });
    }
};

DesktopPortal::DesktopPortal(Options options) : impl_(std::make_unique<Impl>()) {
    static const bool registered = [] {
        // Known before the first signal is connected: the slot's argument types are resolved then.
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
        return true;
    }();
    (void)registered;
    Impl& d = *impl_;
    d.options = options;
    static std::atomic<int> counter{0};
    if (options.busAddress) {
        // Qt looks connections up by name, so each portal with its own bus address gets a new one:
        // "lf-portal-1", then "lf-portal-2".
        d.connectionName = QStringLiteral("lf-portal-%1").arg(++counter);
        d.bus = QDBusConnection::connectToBus(QString::fromStdString(*options.busAddress), d.connectionName);
    } else {
        d.bus = QDBusConnection::sessionBus();
    }
    d.receiver.shortcut = [&d](const QString& id, bool pressed) {
        // Copied for the same reason as in bindAnswered: a listener may change the table during
        // the call.
        auto listeners = d.shortcutListeners;
        for (auto& [n, fn] : listeners) fn(id.toStdString(), pressed);
    };
    const QString shortcuts = portalInterface("GlobalShortcuts");
    // Any sender, as for the answers: a signal sent before the portal's owner was looked up would be lost.
    const bool listening =
        d.bus.connect(QString(), kPath, shortcuts, QStringLiteral("Activated"), &d.receiver,
                      SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap))) &&
        d.bus.connect(QString(), kPath, shortcuts, QStringLiteral("Deactivated"), &d.receiver,
                      SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (!listening && d.bus.isConnected()) appendAppLog("[Portal] the global shortcuts' presses cannot be listened to");
}

DesktopPortal::~DesktopPortal() = default;

DesktopPortal& DesktopPortal::shared() {
    static DesktopPortal portal{Options{}};
    return portal;
}

unsigned DesktopPortal::version(const std::string& interface) {
    return impl_->version(interface);
}

void DesktopPortal::screenshot(std::function<void(std::optional<std::string>, std::string)> done) {
    if (!impl_->version("Screenshot")) return done(std::nullopt, "the desktop has no screenshot portal");
    // Not interactive: the app's own zone picker runs on the picture.
    impl_->request(portalInterface("Screenshot"), QStringLiteral("Screenshot"), {QString()},
                   {{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}},
                   [done](uint code, const QVariantMap& r, const QString& error) {
                       if (code != 0) return done(std::nullopt, failure(code, error, "the desktop refused the screenshot"));
                       const QUrl uri(r.value(QStringLiteral("uri")).toString());
                       if (!uri.isLocalFile()) return done(std::nullopt, "the desktop gave no picture file");
                       done(uri.toLocalFile().toStdString(), {});
                   });
}

void DesktopPortal::setShortcut(Shortcut shortcut) {
    auto& slot = impl_->wanted[shortcut.id];
    // A new slot starts with an empty id and so differs from the shortcut. Registering the same
    // shortcut again causes no new bind.
    if (slot.id == shortcut.id && slot.description == shortcut.description && slot.trigger == shortcut.trigger) return;
    slot = std::move(shortcut);
    impl_->queueBind();
}

void DesktopPortal::removeShortcut(const std::string& id) {
    if (impl_->wanted.erase(id)) impl_->queueBind();
}

const std::vector<std::string>& DesktopPortal::boundShortcuts() const {
    return impl_->bound;
}

const std::string& DesktopPortal::shortcutsError() const {
    return impl_->shortcutsError;
}

namespace {
// A listener kept in one of the portal's tables until its subscription ends (or the portal goes).
template <class Fn>
Subscription listen(std::map<std::uint64_t, Fn>& table, std::uint64_t& next, const std::shared_ptr<bool>& alive, Fn fn) {
    const auto id = ++next;
    table.emplace(id, std::move(fn));
    // The table is captured by reference and belongs to Impl, so it is touched only while alive
    // can still be locked. Ending a subscription after the portal is gone does nothing.
    return Subscription([weak = std::weak_ptr<bool>(alive), &table, id] {
        if (weak.lock()) table.erase(id);
    });
}
}  // namespace

Subscription DesktopPortal::onShortcut(std::function<void(const std::string&, bool)> fn) {
    return listen(impl_->shortcutListeners, impl_->nextListener, impl_->alive, std::move(fn));
}

Subscription DesktopPortal::onShortcutsBound(std::function<void()> fn) {
    return listen(impl_->boundListeners, impl_->nextListener, impl_->alive, std::move(fn));
}

void DesktopPortal::startKeyboard(std::function<void(bool, std::string)> done) {
    Impl& d = *impl_;
    // Once settled, either outcome is answered at once from memory; a refusal is not put to the
    // user again.
    if (d.keyboardOk) return done(true, {});
    if (!d.keyboardRefused.empty()) return done(false, d.keyboardRefused);
    // Queued before the start, since a failing start can answer everyone waiting before it
    // returns. Callers that arrive meanwhile share the one negotiation.
    d.keyboardWaiting.push_back(std::move(done));
    if (std::exchange(d.keyboardStarting, true)) return;
    d.startKeyboard();
}

bool DesktopPortal::keyboardReady() const {
    return impl_->keyboardOk;
}

bool DesktopPortal::sendKeysym(std::uint32_t keysym, bool pressed) {
    Impl& d = *impl_;
    if (!d.keyboardOk || !d.keyboardSession) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, portalInterface("RemoteDesktop"),
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    // The casts fix the D-Bus argument types: a signed keysym, then an unsigned state of 1 for
    // pressed or 0 for released.
    call << QVariant::fromValue(*d.keyboardSession) << QVariantMap() << int(keysym) << uint(pressed ? 1 : 0);
    // In order, without waiting for each answer: a keystroke is several of these in a row.
    return d.bus.send(call);
}

}  // namespace lf

#include "DesktopPortal.moc"
