// The floor of the open hub on a real X server: a bare Qt window of the hub's size that animates only the header's
// region (1044 × 170 points at 28, 24) as the hub's header looks, a dark wash, a pulsing glow in a corner and 40
// rising dots, one frame per display interval. Runs for the seconds given (60 by default), then prints the frames
// it drew; with "still" after the seconds it draws once and stays still (a window to cover the hub with).
// bench/app-idle-cpu.sh measures its processor time beside the app's.
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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
        const QRectF header(28, 24, 1044, 170);
        if (!painted) {
            p.fillRect(rect(), Qt::black);
            painted = true;
        }
        p.setClipRect(header);
        p.fillRect(header, QColor(0x0E, 0x0F, 0x12));
        QRadialGradient glow(header.topRight(), 260 * (1 + 0.1 * std::sin(t * 2)));
        glow.setColorAt(0, QColor(0xFB, 0x92, 0x3C, 110));
        glow.setColorAt(1, QColor(0xFB, 0x92, 0x3C, 0));
        p.fillRect(header, glow);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 40; ++i) {
            const double x = header.left() + std::fmod(i * 97.0 + 12 * std::sin(t + i), header.width());
            const double y = header.bottom() - std::fmod(t * (8 + i % 5) + i * 31.0, header.height());
            p.setBrush(QColor(255, 255, 255, 60 + (i * 37) % 120));
            p.drawEllipse(QPointF(x, y), 1.5 + (i % 3) * 0.5, 1.5 + (i % 3) * 0.5);
        }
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
