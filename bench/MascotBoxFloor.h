#pragma once
// The floor of a waiting card, shared by the benchmark that paints it into an image and the bare window that
// animates it on a real X server: the mascot's box (104 x 144 points at 8, 8) cleared, a glow, a body with a
// gradient, eyes, a hat with its fur band and tufts, moved a little each frame, drawn with plain QPainter calls.
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QRectF>
#include <cmath>

namespace lf::bench {

inline const QRectF kMascotBox(8, 8, 104, 144);

// The box at `t` seconds.
inline void paintMascotBoxFloor(QPainter& p, double t) {
    const QRectF& box = kMascotBox;
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(box, Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(box);
    const double bob = 3 * std::sin(t * 2 * M_PI / 1.6);
    const QPointF c(box.center().x(), box.center().y() + 10 + bob);
    QRadialGradient glow(c, 50);
    glow.setColorAt(0, QColor(59, 158, 255, 90));
    glow.setColorAt(1, QColor(59, 158, 255, 0));
    p.fillRect(box, glow);
    QLinearGradient body(c - QPointF(0, 30), c + QPointF(0, 30));
    body.setColorAt(0, QColor("#FFB38A"));
    body.setColorAt(1, QColor("#D97757"));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawEllipse(c, 36, 28);
    p.setBrush(QColor("#1B1B1F"));
    p.drawEllipse(c + QPointF(-11, -2), 4, 5);
    p.drawEllipse(c + QPointF(11, -2), 4, 5);
    QPainterPath hat;
    hat.moveTo(c + QPointF(-30, -18));
    hat.cubicTo(c + QPointF(-20, -60), c + QPointF(10, -62), c + QPointF(34, -30));
    hat.quadTo(c + QPointF(10, -24), c + QPointF(30, -16));
    hat.closeSubpath();
    QLinearGradient red(c + QPointF(-30, -60), c + QPointF(30, -16));
    red.setColorAt(0, QColor("#FF6B6B"));
    red.setColorAt(1, QColor("#B71C1C"));
    p.fillPath(hat, red);
    QPainterPath band;
    band.moveTo(c + QPointF(-32, -18));
    band.quadTo(c + QPointF(0, -26), c + QPointF(32, -16));
    p.strokePath(band, QPen(QColor(218, 221, 228), 9, Qt::SolidLine, Qt::RoundCap));
    p.strokePath(band, QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
        const QPointF at = band.pointAtPercent(i / 7.0) - QPointF(0, 3);
        QRadialGradient tuft(at, 4);
        tuft.setColorAt(0, Qt::white);
        tuft.setColorAt(1, QColor(218, 221, 228));
        p.setBrush(tuft);
        p.drawEllipse(at, 3.2, 3.2);
    }
}

// The floor of the compact island at rest: its bar, in which a small mascot at its left end breathes and looks
// about, and a grid of four tiny mascots at its right end bob, each box cleared and drawn again at every frame with
// plain QPainter calls. The bar itself is drawn once. Two bars: under a notch (345 x 32 points), and on a screen
// without one (240 x 24, as the island shows there), where the mascot and the grid are drawn smaller.
struct CompactFloor {
    QRectF bar, mascotBox, gridBox;
    double mascot = 1, grid = 1;  // the mascot's and the grid's sizes, of the notched bar's
};
inline const CompactFloor kCompactNotched{{0, 0, 345, 32}, {23, 0, 34, 32}, {291, 2, 28, 28}, 1, 1};
inline const CompactFloor kCompactLow{{0, 0, 240, 24}, {25, 0, 30, 24}, {190, 2, 20, 20}, 0.9, 20.0 / 28};

inline void paintCompactBar(QPainter& p, const CompactFloor& f = kCompactNotched) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar;
    bar.addRoundedRect(f.bar, 14, 14);
    p.fillPath(bar, Qt::black);
}

inline void paintCompactFloor(QPainter& p, double t, const CompactFloor& f = kCompactNotched) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const QRectF& box : {f.mascotBox, f.gridBox}) p.fillRect(box, Qt::black);
    // The mascot: a soft light, a body with a gradient that breathes, eyes that follow a look.
    const double m = f.mascot;
    const double breath = std::sin(t * 2 * M_PI / 3.2);
    const QPointF c(f.mascotBox.center().x(), f.mascotBox.center().y() + 0.5 * m * breath);
    QRadialGradient glow(c, 15 * m);
    glow.setColorAt(0, QColor(255, 255, 255, 40));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(f.mascotBox, glow);
    QLinearGradient body(c - QPointF(0, 8 * m), c + QPointF(0, 8 * m));
    body.setColorAt(0, QColor("#FBFBFC"));
    body.setColorAt(1, QColor("#E7E9EC"));
    p.setBrush(body);
    p.drawEllipse(c, m * (11 + 0.3 * breath), m * (8 - 0.3 * breath));
    const double look = 2 * m * std::sin(t * 2 * M_PI / 5);
    p.setBrush(QColor("#16171A"));
    p.drawEllipse(c + QPointF(-4 * m + look, 0), 1.3 * m, 1.6 * m);
    p.drawEllipse(c + QPointF(4 * m + look, 0), 1.3 * m, 1.6 * m);
    // The four tiny mascots, each in its colour.
    const double g = f.grid;
    const QColor colours[] = {QColor("#22C55E"), QColor("#F59E0B"), QColor("#8B5CF6"), QColor("#F4505E")};
    for (int i = 0; i < 4; ++i) {
        const QPointF at(f.gridBox.left() + g * (6 + 16 * (i % 2)),
                         f.gridBox.top() + g * (6 + 16 * (i / 2) + 0.6 * std::sin(t * 2 * M_PI / 2.4 + i)));
        p.setBrush(colours[i]);
        p.drawEllipse(at, 5.3 * g, 4.0 * g);
        p.setBrush(QColor("#16171A"));
        p.drawEllipse(at + QPointF(-1.8 * g, 0), 0.7 * g, 0.9 * g);
        p.drawEllipse(at + QPointF(1.8 * g, 0), 0.7 * g, 0.9 * g);
    }
}

}  // namespace lf::bench
