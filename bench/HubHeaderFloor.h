#pragma once
// The floor of the hub's header frame, shared by the benchmark that paints it into an image and the bare window that
// animates it on a real X server: a dark wash, a pulsing glow in a corner and 40 rising dots over the header's region
// (1044 × 170 points at 28, 24), drawn with plain QPainter calls.
#include <QColor>
#include <QPainter>
#include <QRadialGradient>
#include <QRectF>
#include <cmath>

namespace lf::bench {

inline const QRectF kHubHeader(28, 24, 1044, 170);

// The header at `t` seconds, clipped to its region.
inline void paintHubHeaderFloor(QPainter& p, double t) {
    const QRectF& header = kHubHeader;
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
}

}  // namespace lf::bench
