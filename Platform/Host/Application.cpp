#include "Platform/Host/Application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Host/Pasteboard.h"
#include "Platform/Host/WaylandSession.h"

namespace lf::host {

namespace {

// Every event it delivers is marked for the main loop, so that work waiting for the main thread's next wake runs
// before anything that wake brings.
class LoopApplication final : public QApplication {
  public:
    using QApplication::QApplication;
    MainLoop* loop = nullptr;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!loop || !loop->isMainThread()) return QApplication::notify(receiver, event);
        MainLoop::EventScope scope(loop);
        return QApplication::notify(receiver, event);
    }
};

// The write end of the self-pipe, for the signal handler; -1 while no application listens.
std::atomic<int> g_signalWriteFd{-1};

void onSignal(int signal) {
    const int saved = errno;
    const int fd = g_signalWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);  // a full pipe already holds a request
    }
    errno = saved;
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

// Headless machines still serve the hook socket: with no display and no platform chosen, run without windows.
bool chooseOffscreenWithoutDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if ((platform && *platform) || hasDisplay()) return false;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

// The platform chosen for a Wayland session goes to Qt alone: programs the app starts keep the user's environment.
class ScopedPlatformChoice {
  public:
    explicit ScopedPlatformChoice(const QtPlatformChoice& choice) : set_(!choice.platform.empty()) {
        if (set_) setenv("QT_QPA_PLATFORM", choice.platform.c_str(), 1);
    }
    ~ScopedPlatformChoice() {
        if (set_) unsetenv("QT_QPA_PLATFORM");
    }

  private:
    bool set_;
};

}  // namespace

std::string nameSessionBus() {
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && *named) return {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime && *runtime && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec)) {
        const std::string address = "unix:path=" + (std::filesystem::path(runtime) / "bus").string();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return "[App] session bus: " + address;
    }
    // Not a transport any D-Bus library knows: connecting fails at once and nothing is launched.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    return "[App] no session bus: keyring, media players, portals and other desktop services over D-Bus are not "
           "reachable, and none is launched";
}

struct Application::Impl {
    std::unique_ptr<LoopApplication> app;
    std::unique_ptr<QtMainLoop> loop;
    int pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(int)> onTermination;

    ~Impl() {
        notifier.reset();
        // Threads of ours and of libraries may still hold the loop and post to it until the process ends (a worker
        // finishing its job, a recognition or a child's pump reporting back): it is closed, which drops their work,
        // and kept for the rest of the process instead of being freed under them.
        if (loop) loop->close();
        (void)loop.release();
        if (pipe[1] >= 0) {
            g_signalWriteFd.store(-1);
            for (int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
        }
        for (int fd : pipe)
            if (fd >= 0) ::close(fd);
    }
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
    const std::string bus = nameSessionBus();
    const bool offscreen = chooseOffscreenWithoutDisplay();
    const QtPlatformChoice choice = chooseQtPlatform([](const char* name) { return std::getenv(name); });
    {
        ScopedPlatformChoice platform(choice);
        impl_->app = std::make_unique<LoopApplication>(argc, argv);
    }
    QApplication::setApplicationName(QString::fromUtf8(Bundle::displayName));
    QApplication::setApplicationVersion(QString::fromStdString(Bundle::version()));
    QApplication::setDesktopFileName(QString::fromUtf8(Bundle::identifier));
    QApplication::setQuitOnLastWindowClosed(false);
    impl_->loop = std::make_unique<QtMainLoop>();
    impl_->app->loop = impl_->loop.get();
    // Copy and paste in the views go through the desktop's clipboard.
    SystemPasteboard::install();
    if (!bus.empty()) appendAppLog(bus);
    if (offscreen) appendAppLog("[App] no display: running without windows");
    if (!choice.log.empty()) appendAppLog(choice.log);
    if (choice.nativeWayland && QGuiApplication::platformName() == QLatin1String("offscreen"))
        appendAppLog("[App] no Wayland platform plugin (qt6-wayland) and no XWayland: running without windows");
}

Application::~Application() {
    ui::Pasteboard::setGeneral(nullptr);  // the clipboard goes with the Qt application
}

MainLoop& Application::loop() {
    return *impl_->loop;
}

void Application::loadWindowIcon() {
    // Titled windows carry it to the task bar and the window switcher. Read as the PNG it is: a reader left to
    // guess the format loads every image-format plugin of the system to ask each.
    QImageReader reader(QString::fromStdString(Bundle::resource(kAppIconResource).string()), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) {
        appendAppLog("[App] window icon unreadable: " + reader.errorString().toStdString());
        return;
    }
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

int Application::exec() {
    const int code = QApplication::exec();
    // What waited for a wake that never came is not lost with the loop; nothing waits any more while the app's
    // objects go.
    impl_->loop->endWaitingWork();
    return code;
}

void Application::quit(int code) {
    // Queued, so a quit asked before exec() still ends it, and one from another thread runs on the main thread.
    QMetaObject::invokeMethod(
        impl_->app.get(), [code] { QApplication::exit(code); }, Qt::QueuedConnection);
}

void Application::onTerminationRequest(std::function<void(int)> fn) {
    impl_->onTermination = std::move(fn);
    if (impl_->pipe[0] >= 0) return;
    if (::pipe2(impl_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        appendAppLog("[App] no termination pipe; SIGTERM, SIGINT and SIGHUP end the app at once");
        impl_->pipe[0] = impl_->pipe[1] = -1;
        return;
    }
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->pipe[0], QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, impl_->notifier.get(), [this] {
        unsigned char byte = 0;
        while (::read(impl_->pipe[0], &byte, 1) == 1)
            if (impl_->onTermination) impl_->onTermination(byte);
    });
    g_signalWriteFd.store(impl_->pipe[1]);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

}  // namespace lf::host
