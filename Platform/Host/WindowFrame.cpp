/*
 * Keeps a window's frame between launches and manages its size limits and centring.
 * setFrameAutosaveName attaches a FrameAutosaver to the widget, then reads the stored text,
 * decodes it, fits it on the present screens and applies it. From then on the saver notes each
 * move or resize of the visible window and writes the last one after a pause. The minimum size and
 * fixed state live as properties on the QWidget, shared by the methods here; set the minimum
 * before the autosave name if the restored frame is to respect it.
 */
#include "Platform/Host/WindowFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "Platform/Foundation/Defaults.h"
#include "Platform/Host/Panel.h"

namespace lf::host {

std::string frameDefaultsKey(const std::string& autosaveName) {
    return "NSWindow Frame " + autosaveName;
}

std::string encodeFrame(const SavedFrame& s) {
    std::ostringstream out;
    // tellp() is 0 only before the first number, so spaces fall just between them. A frame at
    // (100.4, 50) of 800 × 600 on a 1920 × 1040 area gives "100 50 800 600 0 0 1920 1040".
    for (double v : {s.frame.x, s.frame.y, s.frame.width, s.frame.height, s.screen.x, s.screen.y, s.screen.width,
                     s.screen.height})
        out << (out.tellp() > 0 ? " " : "") << std::llround(v);
    return out.str();
}

std::optional<SavedFrame> decodeFrame(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> v;
    std::string word;
    while (in >> word) {
        size_t used = 0;
        double d = 0;
        try {
            // stod throws on text that is no number or is out of range. It also stops quietly at
            // trailing letters and accepts "inf" and "nan", which the check after it refuses:
            // "12px" uses 2 of 4 characters.
            d = std::stod(word, &used);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (used != word.size() || !std::isfinite(d)) return std::nullopt;
        v.push_back(d);
    }
    // Four numbers are a frame without its screen, which then stays a zero rectangle.
    if (v.size() != 4 && v.size() != 8) return std::nullopt;
    if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
    SavedFrame s{{v[0], v[1], v[2], v[3]}, {}};
    if (v.size() == 8) s.screen = {v[4], v[5], v[6], v[7]};
    return s;
}

ui::Rect fitOnScreens(const ui::Rect& frame, const std::vector<ui::Rect>& screens, ui::Size minimum,
                      ui::EdgeInsets d) {
    if (screens.empty()) return frame;
    // The outer frame, decoration included, is what has to fit.
    ui::Rect outer{frame.x - d.leading, frame.y - d.top, frame.width + d.leading + d.trailing,
                   frame.height + d.top + d.bottom};
    // The shared area; screens that merely touch the frame's edge count as 0.
    auto overlap = [&](const ui::Rect& s) {
        double w = std::min(outer.maxX(), s.maxX()) - std::max(outer.minX(), s.minX());
        double h = std::min(outer.maxY(), s.maxY()) - std::max(outer.minY(), s.minY());
        return w > 0 && h > 0 ? w * h : 0.0;
    };
    // The straight gap between the two rectangles. An axis on which they overlap adds 0.
    auto distance = [&](const ui::Rect& s) {
        double dx = std::max({s.minX() - outer.maxX(), outer.minX() - s.maxX(), 0.0});
        double dy = std::max({s.minY() - outer.maxY(), outer.minY() - s.maxY(), 0.0});
        return std::hypot(dx, dy);
    };
    const ui::Rect* best = &screens.front();
    // Distance decides only while neither screen overlaps the frame. Both comparisons are strict,
    // so the earlier screen wins a tie.
    for (const auto& s : screens) {
        double a = overlap(s), b = overlap(*best);
        if (a > b || (a == 0 && b == 0 && distance(s) < distance(*best))) best = &s;
    }
    const ui::Rect& s = *best;
    ui::Rect r = frame;
    // The minimum is applied last and so wins over the screen: the result may be larger than the
    // area.
    r.width = std::max(minimum.width, std::min(frame.width, s.width - d.leading - d.trailing));
    r.height = std::max(minimum.height, std::min(frame.height, s.height - d.top - d.bottom));
    auto place = [](double at, double size, double lo, double hi) {
        // Too large to fit: the top-left corner stays on the screen.
        return size > hi - lo ? lo : std::clamp(at, lo, hi - size);
    };
    // Placed with its decoration, then shifted back to the content corner. On a 1920 × 1040 area
    // at (0, 0) with a 30-point title bar, an 800 × 600 frame at (1800, -20) moves to x = 1920 -
    // 800 = 1120 and y = 0 + 30 = 30.
    r.x = place(frame.x - d.leading, r.width + d.leading + d.trailing, s.minX(), s.maxX()) + d.leading;
    r.y = place(frame.y - d.top, r.height + d.top + d.bottom, s.minY(), s.maxY()) + d.top;
    return r;
}

namespace {

constexpr const char* kMinimumProperty = "lfMinimumSize";
constexpr const char* kFixedProperty = "lfFixedSize";
// Moves and resizes come in bursts while the user drags; the file is written once the burst ends.
constexpr int kSaveDelayMs = 250;

std::vector<ui::Rect> availableScreens() {
    std::vector<ui::Rect> out;
    for (QScreen* s : QGuiApplication::screens()) {
        QRect a = s->availableGeometry();
        out.push_back({double(a.x()), double(a.y()), double(a.width()), double(a.height())});
    }
    return out;
}

ui::EdgeInsets decorationOf(QWidget& w) {
    // Before the native window exists there are no margins to ask for, and the decoration counts
    // as zero.
    if (!w.windowHandle()) return {};
    QMargins m = w.windowHandle()->frameMargins();
    return {double(m.top()), double(m.left()), double(m.bottom()), double(m.right())};
}

ui::Rect rectOf(const QRect& r) {
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

// Follows a window's moves and resizes and writes its frame to the defaults.
class FrameAutosaver : public QObject {
  public:
    // The widget owns the saver as its child. The store is held by reference and must outlive the
    // widget, because the destructor may still write to it.
    FrameAutosaver(QWidget& widget, std::string key, Defaults& store)
        : QObject(&widget), widget_(widget), key_(std::move(key)), store_(store) {
        setObjectName("lfFrameAutosaver");
        timer_.setSingleShot(true);
        timer_.setInterval(kSaveDelayMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { save(); });
        widget.installEventFilter(this);
    }
    // Writes a frame still waiting for the timer. save() uses only what note() kept and must not
    // touch widget_, which is itself being destroyed when it deletes this child.
    ~FrameAutosaver() override { save(); }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
                // Geometry given to a hidden window is not where the user sees it yet.
                if (widget_.isVisible()) note();
                break;
            case QEvent::Hide:
                // Hiding does not wait for the timer: the pending frame is written at once.
                if (pending_) save();
                break;
            default:
                break;
        }
        // False lets the event go on to the widget; this filter only watches.
        return false;
    }

  private:
    void note() {
        SavedFrame s{rectOf(widget_.geometry()), {}};
        if (QScreen* screen = widget_.screen()) s.screen = rectOf(screen->availableGeometry());
        pending_ = s;
        // start() restarts a running timer, so the delay counts from the last change of a burst.
        timer_.start();
    }
    void save() {
        timer_.stop();
        if (!pending_) return;
        store_.setString(key_, encodeFrame(*pending_));
        // Cleared after writing, so the next save(), from Hide or the destructor, has nothing to
        // repeat.
        pending_.reset();
    }

    QWidget& widget_;
    std::string key_;
    Defaults& store_;
    QTimer timer_;
    std::optional<SavedFrame> pending_;
};

}  // namespace

void HostWindow::setMinimumSize(ui::Size size) {
    QWidget& w = hostWidget(*this);
    // Rounded up so that whole pixels never fall below the asked size: 300.2 becomes 301.
    QSize min(std::max(0, int(std::ceil(size.width))), std::max(0, int(std::ceil(size.height))));
    // Kept for a fixed window too, since setResizable(true) reads it back later.
    w.setProperty(kMinimumProperty, min);
    // A fixed window is only grown where it is too small: 200 × 400 with a minimum of 300 × 300
    // becomes 300 × 400.
    if (isResizable()) w.setMinimumSize(min);
    else if (w.width() < min.width() || w.height() < min.height())
        w.setFixedSize(w.size().expandedTo(min));
}

ui::Size HostWindow::minimumSize() const {
    QSize min = hostWidget(const_cast<HostWindow&>(*this)).property(kMinimumProperty).toSize();
    return {double(min.width()), double(min.height())};
}

void HostWindow::setResizable(bool resizable) {
    QWidget& w = hostWidget(*this);
    // Without this, asking twice for a fixed window would freeze it again at whatever size it has
    // by then.
    if (resizable == isResizable()) return;
    w.setProperty(kFixedProperty, !resizable);
    if (resizable) {
        // setFixedSize() had set both limits to the same size, so both have to be released.
        w.setMinimumSize(w.property(kMinimumProperty).toSize());
        w.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        w.setFixedSize(w.size());
    }
}

bool HostWindow::isResizable() const {
    // A property that was never set reads as false, so windows start out resizable.
    return !hostWidget(const_cast<HostWindow&>(*this)).property(kFixedProperty).toBool();
}

bool HostWindow::setFrameAutosaveName(const std::string& name, Defaults* store) {
    QWidget& w = hostWidget(*this);
    Defaults& defaults = store ? *store : Defaults::shared();
    const std::string key = frameDefaultsKey(name);
    // A new name replaces the old one (what was pending is written under the old name first).
    delete w.findChild<FrameAutosaver*>("lfFrameAutosaver", Qt::FindDirectChildrenOnly);
    new FrameAutosaver(w, key, defaults);
    // Read after the old saver is gone: when the same name is set again, the frame it had pending
    // is already in the store.
    auto text = defaults.findString(key);
    auto saved = text ? decodeFrame(*text) : std::nullopt;
    // False means nothing usable was stored. The window stays where it is, but its frame is saved
    // from now on.
    if (!saved) return false;
    setFrame(fitOnScreens(saved->frame, availableScreens(), minimumSize(), decorationOf(w)));
    return true;
}

void HostWindow::center() {
    auto screens = availableScreens();
    if (screens.empty()) return;
    const ui::Rect& s = screens.front();
    ui::Rect f = frame();
    f.x = s.x + (s.width - f.width) / 2;
    // A third of the free height goes above the window and two thirds below: a 600 × 440 window on
    // a 1920 × 1040 area lands at (660, 200).
    f.y = s.y + (s.height - f.height) / 3;
    // Only this one screen is passed, so the window cannot be fitted onto another.
    setFrame(fitOnScreens(f, {s}, minimumSize(), decorationOf(hostWidget(*this))));
}

}  // namespace lf::host
