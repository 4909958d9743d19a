/*
 * Finds the element with the keyboard focus by walking the accessibility tree with blocking D-Bus
 * calls. The session bus supplies the accessibility bus's address, the registry there lists the
 * applications, and the first window marked active is searched depth first. query() starts one
 * clock, and the calls below it share what is left of the time, so a slow application shortens the
 * wait for the next. A call that runs out of time sets deadlinePassed, which tells a late answer
 * from a refused or empty one. prepare() does the first step in the background and leaves an
 * address for the next query to use up.
 */
#include "Platform/Services/AtspiFocus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "Platform/Foundation/AppLog.h"

namespace lf {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");

// Bits of an AT-SPI state set (two 32-bit words).
constexpr int kActive = 1, kEditable = 7, kFocused = 12, kShowing = 25, kManagesDescendants = 31;

// An object path is unique only within its owner's connection, so the service name has to travel
// with it into each call.
struct Ref {
    QString service;
    QString path;
};

// The a(so) of GetChildren: references to other objects.
std::vector<Ref> refs(const QVariant& v) {
    std::vector<Ref> out;
    // A variant holding anything else casts to an empty argument, whose type is not ArrayType, so
    // the list comes out empty.
    const auto arg = qvariant_cast<QDBusArgument>(v);
    if (arg.currentType() != QDBusArgument::ArrayType) return out;
    arg.beginArray();
    while (!arg.atEnd()) {
        Ref r;
        QDBusObjectPath path;
        arg.beginStructure();
        // The second member has the D-Bus type of an object path, not a string, and must be read
        // as one before its text is taken.
        arg >> r.service >> path;
        arg.endStructure();
        r.path = path.path();
        out.push_back(std::move(r));
    }
    arg.endArray();
    return out;
}

// Qt registers named connections for the whole process and returns the existing one when a name is
// reused. One counter for all instances keeps them from sharing, or closing, each other's
// connection.
std::atomic<int> gConnections{0};

}  // namespace

struct AtspiFocusedElement::Impl {
    Options options;
    QString sessionName, busName;
    std::optional<QDBusConnection> bus;
    QElapsedTimer clock;
    // Cleared at the start of query(), set by call(), and read wherever an empty result could mean
    // either "nothing there" or "too late".
    bool deadlinePassed = false;
    // This flag and the next are never reset, so each message is logged at most once per object.
    bool loggedUnreachable = false;
    bool loggedSlow = false;
    // The accessibility bus's address from prepare(), and its request while it runs.
    QString preparedAddress;
    // Not null exactly while a request is in flight, which stops prepare() from sending a second
    // one.
    std::unique_ptr<QDBusPendingCallWatcher> preparing;

    // With an address in the options the connection is opened once and afterwards looked up by its
    // name; otherwise it is the process's own session bus. The id is taken on each call, so the
    // numbers in the names have gaps.
    QDBusConnection session() {
        const int id = ++gConnections;
        if (options.sessionBusAddress && sessionName.isEmpty()) {
            sessionName = QStringLiteral("lf-atspi-session-%1").arg(id);
            QDBusConnection::connectToBus(QString::fromStdString(*options.sessionBusAddress), sessionName);
        }
        return options.sessionBusAddress ? QDBusConnection(sessionName) : QDBusConnection::sessionBus();
    }

    // With a limit of 300 ms and 120 ms gone this gives 180. It never falls below 1, because a
    // negative timeout would select the library's long default wait.
    int remaining() const { return std::max(1, options.timeoutMs - static_cast<int>(clock.elapsed())); }

    // Both kinds of failure give nullopt. An error reply, for instance from an object that has
    // just vanished, leaves deadlinePassed false, so the walk can go on with the next object.
    std::optional<QList<QVariant>> call(const QDBusConnection& c, const QString& service, const QString& path,
                                        const QString& interface, const QString& method) {
        if (clock.elapsed() >= options.timeoutMs) {
            deadlinePassed = true;
            return std::nullopt;
        }
        QDBusMessage reply = c.call(QDBusMessage::createMethodCall(service, path, interface, method), QDBus::Block,
                                    remaining());
        if (reply.type() != QDBusMessage::ReplyMessage) {
            if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")) deadlinePassed = true;
            return std::nullopt;
        }
        return reply.arguments();
    }

    // The accessibility bus, asked for on the session bus the first time and again after it went away.
    std::optional<QDBusConnection> accessibilityBus() {
        if (bus && bus->isConnected()) return bus;
        // Qt keeps a dead connection registered until it is dropped by name, so this comes before
        // busName is overwritten below.
        if (bus) {
            QDBusConnection::disconnectFromBus(busName);
            bus.reset();
        }
        // The prepared address is used up here. Should connecting to it fail, the next attempt
        // asks the session bus afresh instead of retrying a stale address.
        QString address = std::exchange(preparedAddress, QString());
        if (address.isEmpty()) {
            const QDBusConnection sessionBus = session();
            if (!sessionBus.isConnected()) return std::nullopt;
            auto reply = call(sessionBus, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                              QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
            if (!reply || reply->isEmpty()) return std::nullopt;
            address = reply->front().toString();
        }
        busName = QStringLiteral("lf-atspi-%1").arg(++gConnections);
        QDBusConnection c = QDBusConnection::connectToBus(address, busName);
        if (!c.isConnected()) {
            QDBusConnection::disconnectFromBus(busName);
            return std::nullopt;
        }
        bus = c;
        return bus;
    }

    std::optional<std::uint64_t> state(const QDBusConnection& c, const Ref& r) {
        auto a = call(c, r.service, r.path, kAccessible, QStringLiteral("GetState"));
        if (!a || a->isEmpty()) return std::nullopt;
        const auto arg = qvariant_cast<QDBusArgument>(a->front());
        std::uint64_t bits = 0;
        int word = 0;
        arg.beginArray();
        while (!arg.atEnd()) {
            quint32 w = 0;
            arg >> w;
            // The first word fills bits 0 to 31 and the second bits 32 to 63, so bit 1 of the
            // second word becomes bit 33. Further words are read to move the iterator on but not
            // stored, as a shift by 64 is undefined.
            if (word < 2) bits |= static_cast<std::uint64_t>(w) << (32 * word);
            ++word;
        }
        arg.endArray();
        return bits;
    }

    // A failed call looks like an element without children; only deadlinePassed tells them apart.
    std::vector<Ref> children(const QDBusConnection& c, const Ref& r) {
        auto a = call(c, r.service, r.path, kAccessible, QStringLiteral("GetChildren"));
        return a && !a->isEmpty() ? refs(a->front()) : std::vector<Ref>{};
    }

    // The focused element below `r` among what is showing, depth first, looking at no more than `budget` elements.
    std::optional<Ref> focusedBelow(const QDBusConnection& c, const Ref& r, int& budget) {
        for (const Ref& child : children(c, r)) {
            if (--budget < 0 || deadlinePassed) return std::nullopt;
            const auto bits = state(c, child);
            // A hidden element is skipped with everything below it, and so is one whose state
            // cannot be read.
            if (!bits || !(*bits & (1ull << kShowing))) continue;
            // Tested before the check for managed descendants, so that a list or table holding the
            // focus itself is still found.
            if (*bits & (1ull << kFocused)) return child;
            // A list or table of thousands of rows tells its focused row through events only.
            if (*bits & (1ull << kManagesDescendants)) continue;
            if (auto found = focusedBelow(c, child, budget)) return found;
        }
        return std::nullopt;
    }
};

AtspiFocusedElement::AtspiFocusedElement(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// sessionName is set only for a connection opened here, so the process's shared session bus is
// left connected.
AtspiFocusedElement::~AtspiFocusedElement() {
    if (!impl_->busName.isEmpty()) QDBusConnection::disconnectFromBus(impl_->busName);
    if (!impl_->sessionName.isEmpty()) QDBusConnection::disconnectFromBus(impl_->sessionName);
}

// Matches the exact, case-sensitive name. For a role missing from the table, query() falls back to
// a general one.
std::optional<std::string> AtspiFocusedElement::roleName(const std::string& role) {
    static const std::map<std::string, std::string> names = {
        // Places that take typed text; a terminal takes the paste as typing.
        {"text", "AXTextArea"},
        {"entry", "AXTextField"},
        {"password text", "AXTextField"},
        {"terminal", "AXTextArea"},
        {"document text", "AXTextArea"},
        {"editbar", "AXTextField"},
        {"spin button", "AXTextField"},
        {"combo box", "AXComboBox"},
        {"document web", "AXWebArea"},
        // Controls and lists, where a paste does nothing.
        {"push button", "AXButton"},
        {"toggle button", "AXButton"},
        {"check box", "AXCheckBox"},
        {"radio button", "AXRadioButton"},
        {"slider", "AXSlider"},
        {"menu", "AXMenu"},
        {"menu item", "AXMenuItem"},
        {"check menu item", "AXMenuItem"},
        {"radio menu item", "AXMenuItem"},
        {"menu bar", "AXMenuBar"},
        {"list", "AXList"},
        {"list box", "AXList"},
        {"list item", "AXRow"},
        {"table", "AXTable"},
        {"table row", "AXRow"},
        {"table cell", "AXCell"},
        {"tree", "AXOutline"},
        {"tree table", "AXOutline"},
        {"tree item", "AXRow"},
        {"image", "AXImage"},
        {"icon", "AXImage"},
    };
    auto it = names.find(role);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

void AtspiFocusedElement::prepare() {
    Impl& d = *impl_;
    if ((d.bus && d.bus->isConnected()) || d.preparing || !d.preparedAddress.isEmpty()) return;
    const QDBusConnection session = d.session();
    if (!session.isConnected()) return;
    const auto message = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Nothing blocks on this request, so it may run far longer than a query's limit.
    d.preparing = std::make_unique<QDBusPendingCallWatcher>(session.asyncCall(message, 10000));
    // The handler refers to Impl, which also owns the watcher: destroying Impl destroys the sender
    // and with it this connection.
    QObject::connect(d.preparing.get(), &QDBusPendingCallWatcher::finished, [&d](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QString> reply = *call;
        if (!reply.isError()) d.preparedAddress = reply.value();
        // The watcher is still emitting its signal, so it is deleted later from the event loop.
        // Releasing it also empties `preparing`, which lets prepare() ask again after an error.
        d.preparing.release()->deleteLater();
    });
}

FocusedElementInfo AtspiFocusedElement::query() {
    Impl& d = *impl_;
    // Must precede accessibilityBus(), whose call() already measures against this clock.
    d.clock.start();
    d.deadlinePassed = false;
    FocusedElementInfo unknown;
    auto bus = d.accessibilityBus();
    // A bus that answers too slowly is as good as none for this paste; said once, for whoever wonders why.
    const auto slow = [&d] {
        if (d.deadlinePassed && !d.loggedSlow)
            appendAppLog("[Accessibility] no answer within " + std::to_string(d.options.timeoutMs) + " ms");
        d.loggedSlow = d.loggedSlow || d.deadlinePassed;
    };
    if (!bus) {
        slow();
        // A timeout was reported by slow() just before; this message is kept for a bus that
        // refused or could not be reached.
        if (!d.loggedUnreachable && !d.deadlinePassed)
            appendAppLog("[Accessibility] the accessibility bus does not answer");
        d.loggedUnreachable = d.loggedUnreachable || !d.deadlinePassed;
        return unknown;
    }
    // The registry lists the applications; the one with an active window has the keyboard.
    auto apps = d.call(*bus, QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
                       kAccessible, QStringLiteral("GetChildren"));
    if (!apps || apps->isEmpty()) {
        // A bus that went away is asked for again next time.
        if (!d.deadlinePassed) d.bus.reset();
        slow();
        return unknown;
    }
    // Limits the search inside the active window; applications and windows are not counted.
    int budget = 4000;
    for (const Ref& app : refs(apps->front())) {
        for (const Ref& window : d.children(*bus, app)) {
            const auto bits = d.state(*bus, window);
            // Checked before the bits, since a missing state would otherwise read as a window that
            // is not active.
            if (d.deadlinePassed) {
                slow();
                return unknown;
            }
            if (!bits || !(*bits & (1ull << kActive))) continue;
            // The window can hold the focus itself; focusedBelow() looks only at its descendants.
            const std::optional<Ref> focused =
                (*bits & (1ull << kFocused)) ? std::optional<Ref>(window) : d.focusedBelow(*bus, window, budget);
            if (d.deadlinePassed) {
                slow();
                return unknown;
            }
            // The first active window decides, and no other is tried. A search that used up its
            // budget ends here as well.
            if (!focused) return {FocusedElementInfo::Status::noValue, std::nullopt, false, false};
            FocusedElementInfo info;
            info.status = FocusedElementInfo::Status::element;
            auto role = d.call(*bus, focused->service, focused->path, kAccessible, QStringLiteral("GetRoleName"));
            auto interfaces = d.call(*bus, focused->service, focused->path, kAccessible, QStringLiteral("GetInterfaces"));
            const auto state = d.state(*bus, *focused);
            if (d.deadlinePassed) {
                slow();
                return unknown;
            }
            const std::string atspiRole = role && !role->isEmpty() ? role->front().toString().toStdString() : "";
            info.role = roleName(atspiRole);
            // A role that is named but not in the table, such as "panel", becomes AXGroup; a role
            // that could not be read stays empty.
            if (!info.role && !atspiRole.empty()) info.role = "AXGroup";
            const bool editableText =
                interfaces && !interfaces->isEmpty() && interfaces->front().toStringList().contains(kEditableText);
            // Both are required: the interface says the element can be edited through the bus, the
            // state bit that it is editable now.
            info.valueSettable = editableText && state && (*state & (1ull << kEditable));
            // Read-only text (a log view, a selectable label) takes no paste; a terminal takes it as typing.
            const bool textRole = info.role == "AXTextArea" || info.role == "AXTextField" || info.role == "AXComboBox";
            // A "text" element that is not editable goes from AXTextArea to AXStaticText, while a
            // "terminal" keeps AXTextArea with valueSettable false.
            if (textRole && !info.valueSettable && atspiRole != "terminal") info.role = "AXStaticText";
            return info;
        }
    }
    return {FocusedElementInfo::Status::noValue, std::nullopt, false, false};
}

}  // namespace lf
