/*
 * Measures text by its horizontal advance, where a following string would start, rather than by
 * its inked bounds.
 */
#include <QFontMetricsF>
#include <QString>

#include "Platform/UI/TextMetrics.h"
#include "Platform/UI/detail/Core.h"

namespace lf::ui {

double textWidth(const std::string& text, const Font& font) {
    QFontMetricsF metrics(detail::toQFont(font), detail::referenceDevice());
    return metrics.horizontalAdvance(QString::fromStdString(text));
}

}  // namespace lf::ui
