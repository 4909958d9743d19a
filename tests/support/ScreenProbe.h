#pragma once
// A client of its own on an X server: reads the screen's pixels (XGetImage) and plays a person's pointer and keys
// (XTest). Header-only, so the end-to-end tests and the benchmarks of the built app share it.
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef Status
#undef None
#undef KeyPress
#undef KeyRelease

namespace lf::test {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
    bool operator==(const ScreenRect&) const = default;
};

class ScreenProbe {
  public:
    // The display of DISPLAY, or `name`.
    explicit ScreenProbe(const char* name = nullptr) : display_(XOpenDisplay(name)) {}
    ~ScreenProbe() {
        if (display_) XCloseDisplay(display_);
    }
    ScreenProbe(const ScreenProbe&) = delete;
    ScreenProbe& operator=(const ScreenProbe&) = delete;

    bool connected() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // What the screen shows in the rectangle, as a person would see it (all windows composed by the server).
    QImage grab(ScreenRect r) const {
        QImage out;
        if (!display_) return out;
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), r.x, r.y, static_cast<unsigned>(r.width),
                                  static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
        if (!image) return out;
        out = QImage(r.width, r.height, QImage::Format_RGB32);
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            if (!mask) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            const unsigned long max = mask >> shift;
            return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
        };
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                            image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
        for (int y = 0; y < r.height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            if (direct) {
                // The server's own layout is Qt's RGB32 (the usual 24-bit TrueColor screen): one copy per row.
                std::memcpy(line, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                            static_cast<size_t>(r.width) * 4);
                for (int x = 0; x < r.width; ++x) line[x] |= 0xFF000000u;
                continue;
            }
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                line[x] =
                    qRgb(channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask));
            }
        }
        XDestroyImage(image);
        return out;
    }

    // The bounding boxes (in the image's coordinates) of the areas filled with `colour`: horizontal runs of at least
    // `minRun` pixels within `tolerance` per channel, joined where runs of neighbouring rows overlap. Solid fills make
    // such runs; text and antialiased edges do not.
    static std::vector<ScreenRect> solidBlobs(const QImage& image, QRgb colour, int minRun, int tolerance = 2) {
        struct Run {
            int y, x0, x1, parent;
        };
        auto near = [&](QRgb p) {
            return std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                   std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
        };
        std::vector<Run> runs;
        auto root = [&](int i) {
            while (runs[static_cast<size_t>(i)].parent != i) i = runs[static_cast<size_t>(i)].parent;
            return i;
        };
        size_t previousRow = 0, currentRow = 0;  // first run of the previous and of the current row
        for (int y = 0; y < image.height(); ++y) {
            previousRow = currentRow;
            currentRow = runs.size();
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width();) {
                int end = x;
                while (end < image.width() && near(line[end])) ++end;
                if (end - x >= minRun) {
                    const int self = static_cast<int>(runs.size());
                    runs.push_back({y, x, end - 1, self});
                    for (size_t i = previousRow; i < currentRow; ++i)
                        if (runs[i].y == y - 1 && runs[i].x0 <= end - 1 && x <= runs[i].x1)
                            runs[static_cast<size_t>(root(static_cast<int>(i)))].parent = root(self);
                }
                x = end > x ? end : x + 1;
            }
        }
        std::vector<ScreenRect> blobs;
        std::vector<int> blobOf(runs.size(), -1);
        for (size_t i = 0; i < runs.size(); ++i) {
            const auto r = static_cast<size_t>(root(static_cast<int>(i)));
            if (blobOf[r] < 0) {
                blobOf[r] = static_cast<int>(blobs.size());
                blobs.push_back({runs[i].x0, runs[i].y, 0, 0});
                blobs.back().width = runs[i].x1 - runs[i].x0 + 1;
                blobs.back().height = 1;
                continue;
            }
            auto& b = blobs[static_cast<size_t>(blobOf[r])];
            const int left = std::min(b.x, runs[i].x0), right = std::max(b.x + b.width - 1, runs[i].x1);
            const int top = std::min(b.y, runs[i].y), bottom = std::max(b.y + b.height - 1, runs[i].y);
            b = {left, top, right - left + 1, bottom - top + 1};
        }
        return blobs;
    }

    // Where the top-level window that takes the pointer at its position lies, as for a click (input shapes decide);
    // nothing over the bare root window.
    std::optional<ScreenRect> windowUnderPointer() const {
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!display_ ||
            !XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask) ||
            !child)
            return std::nullopt;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, child, &a)) return std::nullopt;
        return ScreenRect{a.x, a.y, a.width, a.height};
    }

    void pointer(int x, int y) const {
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XSync(display_, 0);
    }
    void click(int x, int y) const {
        pointer(x, y);
        XTestFakeButtonEvent(display_, 1, 1, 0);
        XTestFakeButtonEvent(display_, 1, 0, 0);
        XSync(display_, 0);
    }
    // Presses and releases the key that types `keysym` (XK_1, XK_Return, ...).
    void key(unsigned long keysym) const {
        const unsigned code = XKeysymToKeycode(display_, keysym);
        XTestFakeKeyEvent(display_, code, 1, 0);
        XTestFakeKeyEvent(display_, code, 0, 0);
        XSync(display_, 0);
    }

  private:
    Display* display_ = nullptr;
};

struct ProcessWindow {
    ::Window id = 0;
    ScreenRect at;  // where it lies on the screen
};

// The viewable windows of a process whose size (pixels) passes `fits`, found by their _NET_WM_PID.
inline std::vector<ProcessWindow> processWindows(Display* d, pid_t pid, const std::function<bool(int, int)>& fits) {
    std::vector<ProcessWindow> found;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", 0);
    std::vector<::Window> stack{DefaultRootWindow(d)};
    while (!stack.empty()) {
        const ::Window w = stack.back();
        stack.pop_back();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) stack.push_back(children[i]);
            if (children) XFree(children);
        }
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, pidAtom, 0, 1, 0, XA_CARDINAL, &type, &format, &n, &after, &data) != Success ||
            !data)
            continue;
        const long owner = n ? *reinterpret_cast<long*>(data) : 0;
        XFree(data);
        XWindowAttributes a{};
        if (owner != pid || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
        if (!fits(a.width, a.height)) continue;
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        found.push_back({w, {x, y, a.width, a.height}});
    }
    return found;
}

// Where the viewable windows of a process whose size passes `fits` lie on the screen.
inline std::vector<ScreenRect> windowsOf(Display* d, pid_t pid, const std::function<bool(int, int)>& fits) {
    std::vector<ScreenRect> found;
    for (const ProcessWindow& w : processWindows(d, pid, fits)) found.push_back(w.at);
    return found;
}

// Asks a window to close as a window manager does for Alt+F4 (WM_DELETE_WINDOW).
inline void requestClose(Display* d, ::Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", 0);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", 0));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, 0, NoEventMask, &e);
    XSync(d, 0);
}

// A process's mapped top-level window of this size (pixels); where it lies on the screen.
inline std::optional<ScreenRect> findAppWindow(Display* d, pid_t pid, int width, int height) {
    auto found = windowsOf(d, pid, [&](int w, int h) { return w == width && h == height; });
    if (found.empty()) return std::nullopt;
    return found.front();
}

// A window's title as UTF-8: its _NET_WM_NAME, else its WM_NAME.
inline std::optional<std::string> windowTitle(Display* d, ::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", 0), 0, 1024, 0, XInternAtom(d, "UTF8_STRING", 0),
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 8) {
        std::string title(reinterpret_cast<const char*>(data), count);
        XFree(data);
        return title;
    }
    if (data) XFree(data);
    char* name = nullptr;
    if (!XFetchName(d, w, &name) || !name) return std::nullopt;
    std::string title(name);
    XFree(name);
    return title;
}

// The viewable window named `title` (searched three levels below `parent`, so inside a window manager's frames), in
// root coordinates.
inline std::optional<ScreenRect> windowNamed(Display* d, ::Window parent, const std::string& title, int depth = 0) {
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count)) return std::nullopt;
    std::optional<ScreenRect> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        if (const auto name = windowTitle(d, children[i])) {
            const bool match = title == *name;
            if (match && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable) {
                int x = 0, y = 0;
                ::Window child = 0;
                XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &x, &y, &child);
                found = ScreenRect{x, y, a.width, a.height};
            }
        }
        if (!found && depth < 3) found = windowNamed(d, children[i], title, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

// Presses `key` with Control held, as a shortcut is typed.
inline void pressWithControl(Display* d, KeySym key) {
    const unsigned control = XKeysymToKeycode(d, XK_Control_L), code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, control, 1, 0);
    XTestFakeKeyEvent(d, code, 1, 0);
    XTestFakeKeyEvent(d, code, 0, 0);
    XTestFakeKeyEvent(d, control, 0, 0);
    XSync(d, 0);
}

// ---- What the island shows, read off the screen

// The island's panel: 720 × 560 at the top centre of a 1280-point-wide screen.
inline constexpr ScreenRect kIslandPanelOn1280{280, 0, 720, 560};

// The permission card's "Allow" button in a grab of the island's panel: the primary capsule (#F5F6F8) of a button's
// size with its dark title inside, right of the mascot's column: the mascot's light body with its dark eyes, which
// flies over the card as it opens and rests left of it, would pass for one.
inline std::optional<ScreenRect> findAllowButton(const QImage& panel) {
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, qRgb(0xF5, 0xF6, 0xF8), 12)) {
        if (b.x < 150 || b.width < 40 || b.width > 120 || b.height < 18 || b.height > 40) continue;
        int dark = 0;
        for (int x = b.x; x < b.x + b.width; ++x) dark += qGray(panel.pixel(x, b.centreY())) < 90;
        if (dark >= 3) return b;
    }
    return std::nullopt;
}

// A card's primary capsule button (#F5F6F8 with its dark title) starting at fromX or right of it, past the island
// mascot's column, whose light body with its dark eyes would pass for one.
inline std::optional<ScreenRect> findCardPrimaryButton(const QImage& panel, int fromX = 150) {
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, qRgb(0xF5, 0xF6, 0xF8), 12)) {
        if (b.x < fromX || b.width < 40 || b.width > 160 || b.height < 18 || b.height > 40) continue;
        int dark = 0;
        for (int x = b.x; x < b.x + b.width; ++x) dark += qGray(panel.pixel(x, b.centreY())) < 90;
        if (dark >= 3) return b;
    }
    return std::nullopt;
}

// Whether a grab of the island's panel shows the question card: its cyan wash covers a large area (the permission
// card's wash is amber, the idle island black).
inline bool showsQuestionWash(const QImage& panel) {
    int cyan = 0;
    for (int y = 0; y < panel.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(panel.constScanLine(y));
        for (int x = 0; x < panel.width(); ++x)
            cyan += qGreen(line[x]) - qRed(line[x]) >= 25 && qBlue(line[x]) - qRed(line[x]) >= 25;
    }
    return cyan >= 3000;
}

}  // namespace lf::test
