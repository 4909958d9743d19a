/*
 * Hands a mail draft to the user's mail client: through the desktop portal when the session bus
 * answers for it, else by running xdg-email. compose() picks the route and returns a handle that
 * silences the callback when cancelled. Both routes can end in a result, a failure to start or a
 * timeout counted as success, and a one-shot callback lets the first of these win. Impl keeps the
 * bus connection, the remembered portal answer, the programs and the signal receivers; late
 * callbacks check its alive token before touching them.
 */
#include "Platform/Services/EmailClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Host/X11Workspace.h"

namespace lf {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kEmailInterface = QStringLiteral("org.freedesktop.portal.Email");
constexpr double kPortalRecheck = 30;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Receives one portal request's Response signal on the main thread.
class EmailPortalResponse : public QObject {
    Q_OBJECT
  public:
    std::function<void(uint, const QVariantMap&)> answered;

  public Q_SLOTS:
    // Found at run time through the SLOT string in composeWithPortal(), so the name and parameter
    // types must stay in step with it.
    void response(uint code, const QVariantMap& results) {
        if (answered) answered(code, results);
    }
};

struct EmailClient::Impl {
    Options options;
    std::optional<QDBusConnection> bus;
    // Set only for a connection opened under a private name, the only kind the destructor
    // disconnects; Qt's shared session bus stays up for its other users.
    QString busName;
    std::optional<bool> portal;
    std::chrono::steady_clock::time_point portalAsked;
    std::vector<std::unique_ptr<Process>> programs;
    std::vector<std::unique_ptr<EmailPortalResponse>> responses;
    // Callbacks hold it weakly; once Impl is gone, lock() fails and they leave its members alone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    ~Impl() {
        responses.clear();
        if (!busName.isEmpty()) QDBusConnection::disconnectFromBus(busName);
    }
    MainLoop& loop() const { return options.loop ? *options.loop : MainLoop::shared(); }
    // The first call decides the connection; later ones return it while it is connected and null
    // otherwise, without trying again.
    QDBusConnection* connection() {
        if (bus) return bus->isConnected() ? &*bus : nullptr;
        const char* known = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!options.sessionBusAddress && known && *known) {
            bus = QDBusConnection::sessionBus();
        } else if (!options.sessionBusAddress || options.sessionBusAddress->empty()) {
            // No bus named: none is started for the asking.
            bus = QDBusConnection(QString());
        } else {
            static std::atomic<int> counter{0};
            // Qt hands back an existing connection for a name it knows, so each client needs its
            // own number.
            busName = QStringLiteral("lf-email-%1").arg(++counter);
            bus = QDBusConnection::connectToBus(q(*options.sessionBusAddress), busName);
        }
        return bus->isConnected() ? &*bus : nullptr;
    }
    bool portalAvailable() {
        const auto now = std::chrono::steady_clock::now();
        // A yes is kept until the portal refuses a mail, a no for 30 seconds: a no from second 0
        // still answers at second 29, while second 30 asks again.
        if (portal && (*portal || now - portalAsked < std::chrono::duration<double>(kPortalRecheck))) return *portal;
        portalAsked = now;
        portal = false;
        QDBusConnection* c = connection();
        if (!c) return false;
        QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kEmailInterface << QStringLiteral("version");
        // Blocks the caller for up to 1.5 seconds. Any proper reply counts as yes, whatever the
        // version; an error or a timeout counts as no.
        QDBusMessage reply = c->call(get, QDBus::Block, 1500);
        portal = reply.type() == QDBusMessage::ReplyMessage;
        return *portal;
    }
};

EmailClient::EmailClient(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // Without this registration Qt cannot put the attachment's descriptor list into a D-Bus
    // message.
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
}

EmailClient::~EmailClient() = default;

EmailClient& EmailClient::shared() {
    static EmailClient* client = new EmailClient(Options{});
    return *client;
}

EmailRoute EmailClient::route() {
    if (impl_->portalAvailable()) return EmailRoute::portal;
    if (host::findInPath("xdg-email")) return EmailRoute::xdgEmail;
    return EmailRoute::none;
}

std::vector<std::string> EmailClient::xdgEmailArguments(const EmailDraft& draft) {
    // xdg-email refuses an empty value after an option, so empty texts are left out.
    std::vector<std::string> args{"--utf8"};
    if (!draft.subject.empty()) args.insert(args.end(), {"--subject", draft.subject});
    if (!draft.body.empty()) args.insert(args.end(), {"--body", draft.body});
    if (draft.attachment) args.insert(args.end(), {"--attach", draft.attachment->string()});
    // An address as the mailto: link's own address (what every client reads); anything that could pass for an
    // option, or that xdg-email would not take for an address, behind --to.
    if (draft.to.empty()) return args;
    if (draft.to.front() != '-' && draft.to.find('@') != std::string::npos && draft.to.rfind("mailto:", 0) != 0)
        args.push_back(draft.to);
    else
        args.insert(args.end(), {"--to", draft.to});
    return args;
}

std::string EmailClient::xdgEmailError(int exitCode, const std::string& standardError) {
    if (exitCode == 3) return "No mail client is set up on this desktop to open mailto: links.";
    // Only the last line is quoted, without its program prefix: "warning\nxdg-email: no such
    // file\n" becomes "no such file". Trailing newlines go first, or the last line would be empty.
    std::string detail = standardError;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (auto nl = detail.rfind('\n'); nl != std::string::npos) detail = detail.substr(nl + 1);
    if (detail.rfind("xdg-email: ", 0) == 0) detail = detail.substr(11);
    if (exitCode == 2) return "The attachment could not be read" + (detail.empty() ? "." : ": " + detail);
    return "The mail client could not be opened" + (detail.empty() ? "." : ": " + detail);
}

CancelHandle EmailClient::compose(EmailDraft draft, std::function<void(EmailHandover)> done) {
    CancelHandle handle = CancelHandle::make();
    switch (route()) {
        case EmailRoute::portal: composeWithPortal(std::move(draft), handle, std::move(done)); break;
        case EmailRoute::xdgEmail: composeWithProgram(std::move(draft), handle, std::move(done)); break;
        case EmailRoute::none:
            // Posted, not called here, so that compose() can return the handle first.
            impl_->loop().post([handle, done = std::move(done)] {
                if (handle.isCancelled()) return;
                done({EmailRoute::none, "No mail client found on this desktop (neither the desktop portal nor "
                                        "xdg-email is there)."});
            });
            break;
    }
    return handle;
}

void EmailClient::composeWithProgram(EmailDraft draft, CancelHandle handle, std::function<void(EmailHandover)> done) {
    Impl& d = *impl_;
    // Finished processes are dropped at the next compose, not in their own exit callback, which
    // still reads from the object.
    std::erase_if(d.programs, [](const std::unique_ptr<Process>& p) { return !p->isRunning(); });
    ProcessSpec spec;
    // The portal route can fall back to here without a PATH check, so a missing program keeps its
    // bare name and is left to fail in start().
    spec.executable = host::findInPath("xdg-email").value_or("xdg-email").string();
    spec.arguments = xdgEmailArguments(draft);
    spec.standardOutput = ProcessOutput::discard();
    // The mail client it starts may keep it waiting: the draft the user is writing there outlives us.
    spec.endsWithApp = false;
    auto process = std::make_unique<Process>(std::move(spec), &d.loop());
    Process* p = process.get();
    auto once = std::make_shared<std::function<void(EmailHandover)>>(std::move(done));
    // Copied into the exit callback and the timer, all sharing once. Whichever runs first empties
    // it before calling, so a second ending, even one arriving during the call, does nothing.
    // Cancelling stops the report, not the program.
    auto finish = [handle, once](EmailHandover h) {
        if (handle.isCancelled() || !*once) return;
        auto fn = std::move(*once);
        *once = nullptr;
        fn(std::move(h));
    };
    std::weak_ptr<bool> alive = d.alive;
    if (auto error = p->start([finish, p, alive](ProcessExit exit) {
            if (exit.signal == 0 && exit.exitCode == 0) return finish({EmailRoute::xdgEmail, std::nullopt});
            // p belongs to Impl, so its output is read only while Impl lives.
            const std::string err = alive.lock() ? p->standardError() : std::string();
            const std::string text = exit.signal ? "The mail client could not be opened (xdg-email was stopped)."
                                                 : xdgEmailError(exit.exitCode, err);
            appendAppLog("[Mail] xdg-email ended with " +
                         (exit.signal ? "signal " + std::to_string(exit.signal) : std::to_string(exit.exitCode)));
            finish({EmailRoute::xdgEmail, text});
        })) {
        d.loop().post([finish, message = error->message] {
            finish({EmailRoute::xdgEmail, "xdg-email could not be started: " + message});
        });
        return;
    }
    // Kept past the timer below: a failing exit after programWait is still logged, but the caller
    // has already been told of success.
    d.programs.push_back(std::move(process));
    // A mail client started by xdg-email itself keeps it waiting for as long as the client runs.
    d.loop().postAfter(d.options.programWait, [finish] { finish({EmailRoute::xdgEmail, std::nullopt}); });
}

void EmailClient::composeWithPortal(EmailDraft draft, CancelHandle handle, std::function<void(EmailHandover)> done) {
    Impl& d = *impl_;
    QDBusConnection* c = d.connection();
    // The portal's yes may be remembered from a bus connection that has since gone.
    if (!c) return composeWithProgram(std::move(draft), std::move(handle), std::move(done));
    auto once = std::make_shared<std::function<void(EmailHandover)>>(std::move(done));
    auto finish = [handle, once](EmailHandover h) {
        if (handle.isCancelled() || !*once) return;
        auto fn = std::move(*once);
        *once = nullptr;
        fn(std::move(h));
    };
    static std::atomic<int> counter{0};
    // Chosen on this side so that the request path is known before the call; the counter keeps
    // requests apart.
    const QString token = QStringLiteral("ledgefinch%1").arg(++counter);
    QString sender = c->baseService();
    // The portal derives the path from the caller's bus name in the same way: ":1.42" becomes
    // "1_42", giving a path that ends in request/1_42/ledgefinch1.
    sender.remove(0, 1).replace('.', '_');
    const QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    // Listening before the call: the answer may come before the call returns.
    auto receiver = std::make_unique<EmailPortalResponse>();
    receiver->answered = [finish](uint code, const QVariantMap&) {
        if (code == 0) return finish({EmailRoute::portal, std::nullopt});
        finish({EmailRoute::portal, code == 1 ? std::string("The mail was not opened: it was cancelled.")
                                              : std::string("The desktop could not open a mail client.")});
    };
    c->connect(kPortalService, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
               QStringLiteral("Response"), receiver.get(), SLOT(response(uint, QVariantMap)));
    // Owned until the client goes, as the signal may come long after this function returns.
    d.responses.push_back(std::move(receiver));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    if (!draft.to.empty()) options.insert(QStringLiteral("address"), q(draft.to));
    if (!draft.subject.empty()) options.insert(QStringLiteral("subject"), q(draft.subject));
    if (!draft.body.empty()) options.insert(QStringLiteral("body"), q(draft.body));
    if (draft.attachment) {
        const int fd = ::open(draft.attachment->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // No call is made without the attachment, so the user does not get a draft that
            // silently lacks it.
            d.loop().post([finish, path = draft.attachment->string()] {
                finish({EmailRoute::portal, "The attachment could not be read: " + path});
            });
            return;
        }
        QList<QDBusUnixFileDescriptor> fds{QDBusUnixFileDescriptor(fd)};  // holds its own copy
        ::close(fd);
        options.insert(QStringLiteral("attachment_fds"), QVariant::fromValue(fds));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kEmailInterface,
                                                       QStringLiteral("ComposeEmail"));
    call << QString() << options;
    auto* watcher = new QDBusPendingCallWatcher(c->asyncCall(call, 10000));
    std::weak_ptr<bool> alive = d.alive;
    // No receiver object limits this connection, so it can run after the client is destroyed; the
    // weak token is captured for that case.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, finish, alive, this](QDBusPendingCallWatcher*) {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // Success needs nothing here: the outcome comes from the Response signal or the timer.
        if (reply.isError()) {
            appendAppLog("[Mail] the desktop portal refused the mail: " + reply.error().message().toStdString());
            // Forgets the remembered yes, so the next route() asks the desktop again and can fall
            // back to xdg-email.
            if (alive.lock()) impl_->portal.reset();
            return finish({EmailRoute::portal, "The desktop portal could not open a mail client: " +
                                                   reply.error().message().toStdString()});
        }
    });
    // A portal that accepted the call but never answers has still handed the mail on.
    d.loop().postAfter(d.options.portalWait, [finish] { finish({EmailRoute::portal, std::nullopt}); });
}

}  // namespace lf

#include "EmailClient.moc"
