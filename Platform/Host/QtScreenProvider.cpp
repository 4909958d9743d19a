#include <QCursor>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <array>
#include <chrono>
#include <map>
#include <memory>

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Host/EventMonitors.h"
#include "Platform/Host/ScreenProvider.h"

namespace lf {

namespace {

// Qt works top-left with y down; the island's arithmetic is bottom-left with y up, the first screen's height being
// the reference.
double referenceHeight() {
    const auto list = QGuiApplication::screens();
    return list.isEmpty() ? 0 : list.first()->geometry().height();
}

ui::Rect flipped(const QRect& r, double reference) {
    return {double(r.x()), reference - double(r.y()) - double(r.height()), double(r.width()), double(r.height())};
}

// The island's pointer poll lists the screens many times a second: each identity's digest is worked out once
// (on the main thread, as every use of a QScreen).
std::optional<std::string> displayUUID(const QScreen* screen) {
    static std::map<std::array<std::string, 4>, std::optional<std::string>> known;
    std::array<std::string, 4> identity{screen->manufacturer().toStdString(), screen->model().toStdString(),
                                        screen->serialNumber().toStdString(), screen->name().toStdString()};
    auto it = known.find(identity);
    if (it == known.end()) {
        if (known.size() > 64) known.clear();  // screens come and go; a handful are ever attached
        auto uuid = derivedDisplayUUID(identity[0], identity[1], identity[2], identity[3]);
        it = known.emplace(std::move(identity), std::move(uuid)).first;
    }
    return it->second;
}

ScreenInfo info(const QScreen* screen, double reference) {
    ScreenInfo s;
    s.id = screen->name().toStdString();
    s.frame = flipped(screen->geometry(), reference);
    s.visibleFrame = flipped(screen->availableGeometry(), reference);
    s.displayUUID = displayUUID(screen);
    return s;
}

class QtScreenProvider final : public ScreenProvider {
    // Asking the X server where the pointer is waits for its answer; the island asks many times a second. The last
    // answer stands while the desktop reports no pointer input since, for at most a second (a pointer warped by
    // another program moves without any).
    QPoint pointer() const {
        using namespace std::chrono;
        const auto mark = host::EventMonitors::shared().pointerActivity();
        const auto now = steady_clock::now();
        if (!mark || !asked_ || *mark != mark_ || now - askedAt_ > seconds(1)) {
            // Read the mark before asking: a motion after it changes it again.
            asked_ = QCursor::pos();
            askedAt_ = now;
            mark_ = mark.value_or(0);
        }
        return *asked_;
    }
    mutable std::optional<QPoint> asked_;
    mutable std::chrono::steady_clock::time_point askedAt_{};
    mutable std::uint64_t mark_ = 0;

    // The island's mascot lists the screens at every frame. The list is made of each screen's identity and
    // geometry alone, in Qt's order: while those read the same, so does the list, and it is handed out again instead
    // of converting the identity's text and looking its digest up anew.
    struct Seen {
        QString name, manufacturer, model, serial;
        QRect geometry, available;
        bool operator==(const Seen&) const = default;
    };
    static Seen seen(const QScreen* screen) {
        return {screen->name(),     screen->manufacturer(), screen->model(),
                screen->serialNumber(), screen->geometry(), screen->availableGeometry()};
    }
    mutable std::vector<Seen> seen_;
    // Made anew at each change, never changed in place: a list handed out stays as it was.
    mutable std::shared_ptr<const std::vector<ScreenInfo>> listed_;

  public:
    std::vector<ScreenInfo> screens() const override {
        if (!QGuiApplication::instance()) return {};
        return *sharedScreens();
    }

    std::shared_ptr<const std::vector<ScreenInfo>> sharedScreens() const override {
        if (!QGuiApplication::instance()) return std::make_shared<const std::vector<ScreenInfo>>();
        const QList<QScreen*> now = QGuiApplication::screens();
        bool same = listed_ && qsizetype(seen_.size()) == now.size();
        for (qsizetype i = 0; same && i < now.size(); ++i) same = seen(now[i]) == seen_[size_t(i)];
        if (!same) {
            seen_.clear();
            std::vector<ScreenInfo> list;
            const double reference = now.isEmpty() ? 0 : now.first()->geometry().height();
            for (const QScreen* screen : now) {
                seen_.push_back(seen(screen));
                list.push_back(info(screen, reference));
            }
            listed_ = std::make_shared<const std::vector<ScreenInfo>>(std::move(list));
        }
        return listed_;
    }

    std::optional<ScreenInfo> mainScreen() const override {
        if (!QGuiApplication::instance()) return std::nullopt;
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        return info(screen, referenceHeight());
    }

    ui::Point mouseLocation() const override {
        if (!QGuiApplication::instance()) return {};
        const QPoint p = pointer();
        return {double(p.x()), referenceHeight() - double(p.y())};
    }

    std::optional<std::uint64_t> pointerActivity() const override {
        if (!QGuiApplication::instance()) return std::nullopt;
        return host::EventMonitors::shared().pointerActivity();
    }

    // Desktops draw their top panel at different heights and do not report one for screens without it.
    double statusBarThickness() const override { return 24; }

    Subscription observeScreenChanges(std::function<void()> fn) override {
        auto* app = qobject_cast<QGuiApplication*>(QGuiApplication::instance());
        if (!app) return {};
        auto context = std::make_shared<QObject>();
        auto callback = std::make_shared<std::function<void()>>(std::move(fn));
        auto watch = [context, callback](QScreen* screen) {
            QObject::connect(screen, &QScreen::geometryChanged, context.get(), [callback] { (*callback)(); });
            QObject::connect(screen, &QScreen::availableGeometryChanged, context.get(), [callback] { (*callback)(); });
        };
        for (QScreen* screen : QGuiApplication::screens()) watch(screen);
        QObject::connect(app, &QGuiApplication::screenAdded, context.get(), [watch, callback](QScreen* screen) {
            watch(screen);
            (*callback)();
        });
        QObject::connect(app, &QGuiApplication::screenRemoved, context.get(), [callback] { (*callback)(); });
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, context.get(), [callback] { (*callback)(); });
        return Subscription([context]() mutable { context.reset(); });
    }
};

}  // namespace

std::optional<std::string> derivedDisplayUUID(const std::string& manufacturer, const std::string& model,
                                              const std::string& serialNumber, const std::string& outputName) {
    std::string identity;
    if (!manufacturer.empty() || !model.empty() || !serialNumber.empty())
        identity = "monitor\n" + manufacturer + "\n" + model + "\n" + serialNumber;
    else if (!outputName.empty())
        identity = "output\n" + outputName;
    else
        return std::nullopt;
    auto digest = Crypto::sha256(Crypto::ByteView(identity));
    UUID::Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = digest[i];
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);  // version 8: custom, name-derived
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes).uuidString();
}

ScreenProvider& ScreenProvider::system() {
    static QtScreenProvider provider;
    return provider;
}

}  // namespace lf
