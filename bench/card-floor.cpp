// The floor of a waiting card on a real X server: a bare Qt window of the mascot's box that animates it as
// MascotBoxFloor.h draws it, one frame per display interval on the display's cadence. Runs for the seconds given
// (10 by default); with "compact" after them, the compact island's bar with its small mascot and its grid of four
// (under a notch; "compact-low": the bar on a screen without one).
// AppIslandCard_bench measures its processor time and its frames beside the app's.
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <string>

#include "MascotBoxFloor.h"

namespace {

class Floor final : public QWidget {
  public:
    explicit Floor(const lf::bench::CompactFloor* compact) : compact(compact) {
        setAttribute(Qt::WA_TranslucentBackground);
        if (compact)
            resize(int(compact->bar.width()), int(compact->bar.height()));
        else
            resize(int(lf::bench::kMascotBox.right()) + 8, int(lf::bench::kMascotBox.bottom()) + 8);
        clock.start();
    }
    const lf::bench::CompactFloor* compact;
    QElapsedTimer clock;
    // What each frame repaints.
    QRegion moving() const {
        if (!compact) return lf::bench::kMascotBox.toAlignedRect();
        return QRegion(compact->mascotBox.toAlignedRect()) + compact->gridBox.toAlignedRect();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double t = double(clock.elapsed()) / 1000;
        if (!compact) {
            lf::bench::paintMascotBoxFloor(p, t);
            return;
        }
        if (!barDrawn) lf::bench::paintCompactBar(p, *compact);
        barDrawn = true;
        lf::bench::paintCompactFloor(p, t, *compact);
    }

  private:
    bool barDrawn = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const std::string look = argc > 2 ? argv[2] : "";
    Floor w(look == "compact" ? &lf::bench::kCompactNotched : look == "compact-low" ? &lf::bench::kCompactLow : nullptr);
    w.show();
    const double hz = w.screen() && w.screen()->refreshRate() >= 24 ? w.screen()->refreshRate() : 60;
    // Each frame due an interval after the one before was due.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setSingleShot(true);
    long frames = 0;
    QObject::connect(&tick, &QTimer::timeout, &w, [&] {
        w.update(w.moving());
        ++frames;
        const double due = double(frames) * 1000 / hz;
        tick.start(std::max(0, int(std::ceil(due - double(w.clock.elapsed())))));
    });
    tick.start(0);
    QTimer::singleShot(int(seconds * 1000), &app, &QApplication::quit);
    return app.exec();
}
