/*
 * Asks a running terminal over D-Bus to switch to the tab a shell lives in. showTerminalTab tells
 * the terminal from the shape of the session path, opens the bus for the length of the call and
 * hands over to the GNOME Terminal or Konsole routine. Both first make sure the service is
 * registered, since a call to an absent one could start it, and ask for its process id last.
 * Failures leave through refused, which keeps shown false and fills in the reason. The calls block
 * the calling thread.
 */
#include "Platform/Services/TerminalTabs.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <atomic>
#include <regex>

namespace lf {

namespace {

// Applies to each method call. The GNOME Terminal route makes two in a row, so they can hold the
// caller for about 4 seconds, besides the queries to the bus itself.
constexpr int kTimeoutMs = 2000;
// Matches names the bus hands out itself, such as ":1.42". The patterns here are used with
// regex_match, which tests the whole string, so they need no anchors.
const std::regex kUniqueName(R"(:[0-9]+\.[0-9]+)");
const std::regex kKonsoleName(R"(:[0-9]+\.[0-9]+|org\.kde\.konsole(-[0-9]+)?)");
const std::regex kKonsoleWindow(R"(/Windows/([0-9]{1,9}))");
// Nine digits at most keep the later std::stoi within an int: 999999999 is below 2147483647.
const std::regex kKonsoleSession(R"(/Sessions/([0-9]{1,9}))");
const std::regex kGnomeScreen(R"(/org/gnome/Terminal/screen/([0-9a-fA-F]{8}(_[0-9a-fA-F]{4}){3}_[0-9a-fA-F]{12}))");

// A connection of its own for a test's bus, the session bus otherwise; closed when the jump is done.
class Bus {
  public:
    explicit Bus(const std::optional<std::string>& address) {
        // Qt returns the existing connection when a name is reused, so the counter gives each
        // private one its own. It is atomic because threads may create them at once.
        static std::atomic<int> count{0};
        if (address) {
            name_ = QStringLiteral("lf-terminal-tabs-") + QString::number(++count);
            bus_ = QDBusConnection::connectToBus(QString::fromStdString(*address), name_);
        }
    }
    ~Bus() {
        // Only a private connection has a name here. The shared session bus stays open for its
        // other users in the process.
        if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
    }
    QDBusConnection& get() { return bus_; }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
        m.setArguments(args);
        return bus_.call(m, QDBus::Block, kTimeoutMs);
    }
    bool running(const QString& service) {
        // The connection test comes first because interface() is null on a bus that is not
        // connected.
        return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(service).value();
    }
    // Uses interface() without a check, so call it only after running() has answered true.
    pid_t pid(const QString& service) { return pid_t(bus_.interface()->servicePid(service).value()); }

  private:
    QString name_;
    QDBusConnection bus_ = QDBusConnection::sessionBus();
};

TerminalTabShown refused(std::string why) {
    TerminalTabShown r;
    r.error = std::move(why);
    return r;
}

TerminalTabShown showGnomeScreen(Bus& bus, const std::string& service, const std::string& uuidWithUnderscores) {
    // The screen's object path spells its UUID with underscores; the search provider knows it with dashes.
    std::string uuid = uuidWithUnderscores;
    for (char& c : uuid)
        if (c == '_') c = '-';
    // The service the shell was told is the terminal's own connection; the application's name stands in for an
    // older terminal that gave none.
    const QString name = QString::fromStdString(std::regex_match(service, kUniqueName) ? service : "org.gnome.Terminal");
    if (!bus.running(name)) return refused("GNOME Terminal is not running");
    const QString path = QStringLiteral("/org/gnome/Terminal/SearchProvider");
    const QString provider = QStringLiteral("org.gnome.Shell.SearchProvider2");
    // Activating an unknown screen answers without error and shows nothing: ask for the screen first.
    const QDBusMessage metas = bus.call(name, path, provider, QStringLiteral("GetResultMetas"),
                                        {QStringList{QString::fromStdString(uuid)}});
    if (metas.type() != QDBusMessage::ReplyMessage) return refused(metas.errorMessage().toStdString());
    // value(0) gives an invalid variant when the reply has no arguments. The nested array has no
    // ready Qt type and arrives as a QDBusArgument, which is read by hand.
    const QVariant found = metas.arguments().value(0);
    if (!found.isValid() || found.value<QDBusArgument>().currentType() != QDBusArgument::ArrayType)
        return refused("GNOME Terminal did not answer for the tab");
    const QDBusArgument list = found.value<QDBusArgument>();
    list.beginArray();
    // Only whether the array holds an entry matters; the entry's contents are not read.
    const bool listed = !list.atEnd();
    list.endArray();
    if (!listed) return refused("the tab is closed");
    // The arguments are the result's id, the search terms and a timestamp. The uint is explicit
    // because D-Bus tells signed from unsigned integers in a method's signature.
    const QDBusMessage shown = bus.call(name, path, provider, QStringLiteral("ActivateResult"),
                                        {QString::fromStdString(uuid), QStringList{}, QVariant::fromValue(uint(0))});
    if (shown.type() != QDBusMessage::ReplyMessage) return refused(shown.errorMessage().toStdString());
    TerminalTabShown r;
    r.shown = r.raised = true;
    r.terminalPid = bus.pid(name);
    return r;
}

TerminalTabShown showKonsoleSession(Bus& bus, const TerminalTab& tab, int session) {
    if (!std::regex_match(tab.service, kKonsoleName)) return refused("not a Konsole bus name: " + tab.service);
    if (!std::regex_match(tab.window, kKonsoleWindow)) return refused("not a Konsole window: " + tab.window);
    const QString name = QString::fromStdString(tab.service);
    if (!bus.running(name)) return refused("that Konsole is not running");
    const QDBusMessage set = bus.call(name, QString::fromStdString(tab.window), QStringLiteral("org.kde.konsole.Window"),
                                      QStringLiteral("setCurrentSession"), {session});
    if (set.type() != QDBusMessage::ReplyMessage) return refused(set.errorMessage().toStdString());
    TerminalTabShown r;
    // raised stays false, so the caller has to bring the window forward, using terminalPid.
    r.shown = true;
    r.terminalPid = bus.pid(name);
    return r;
}

}  // namespace

TerminalTabShown showTerminalTab(const TerminalTab& tab, const std::optional<std::string>& busAddress) {
    std::smatch m;
    const bool gnome = std::regex_match(tab.session, m, kGnomeScreen);
    // Copied now because the Konsole match below may refill m. A failed match leaves m empty,
    // hence the size check.
    std::string id = m.size() > 1 ? m[1].str() : std::string();
    const bool konsole = !gnome && std::regex_match(tab.session, m, kKonsoleSession);
    // Decided before a Bus exists, so an unknown session path causes no bus traffic.
    if (!gnome && !konsole) return refused("no tab of a terminal with a D-Bus interface");
    Bus bus(busAddress);
    if (!bus.get().isConnected()) return refused("no session bus");
    if (gnome) return showGnomeScreen(bus, tab.service, id);
    // "/Sessions/3" leaves "3" in the first group, passed on as the number 3.
    return showKonsoleSession(bus, tab, std::stoi(m[1].str()));
}

}  // namespace lf
