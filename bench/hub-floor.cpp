// The floor of the open hub on a real X server: a bare Qt window of the hub's size that animates only the header's
// region (1044 × 170 points at 28, 24) as the hub's header looks, a dark wash, a pulsing glow in a corner and 40
// rising dots, one frame per display interval. Runs for the seconds given (60 by default), then prints the frames
// it drew; with "still" after the seconds it draws once and stays still (a window to cover the hub with).
// bench/app-idle-cpu.sh measures its processor time beside the app's.
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HubHeaderFloor.h"

namespace {

class Floor final : public QWidget {
  public:
    Floor() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(1100, 720);
        clock.start();
    }
    long frames = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        const double t = double(clock.elapsed()) / 1000;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!painted) {
            p.fillRect(rect(), Qt::black);
            painted = true;
        }
        lf::bench::paintHubHeaderFloor(p, t);
        ++frames;
    }

  private:
    QElapsedTimer clock;
    bool painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    Floor w;
    w.show();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    const double hz = w.screen() && w.screen()->refreshRate() >= 24 ? w.screen()->refreshRate() : 60;
    tick.setInterval(int(std::lround(1000 / hz)));
    QObject::connect(&tick, &QTimer::timeout, &w, [&w] { w.update(QRect(28, 24, 1044, 170)); });
    if (!(argc > 2 && std::string(argv[2]) == "still")) tick.start();
    QTimer::singleShot(int(seconds * 1000), &app, [&] {
        std::printf("%ld frames in %.0f s\n", w.frames, seconds);
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
