/*
 * Turns a symbol name into an SVG resource path and draws that SVG in one colour. Parsed renderers
 * and finished tinted images are kept in two function statics without a lock, so calls to draw
 * must stay on one thread.
 */
#include "UI/Kit/Glyphs.h"

#include "UI/Kit/KitResources.h"

#include <QHash>
#include <QImage>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <memory>

namespace corvane::Glyphs {

QString resourceFor(const QString& symbol)
{
    static const std::map<QString, QString> files {
        { "mic.fill", "mic" },
        { "text.bubble.fill", "text-bubble" },
        { "text.insert", "text-insert" },
        { "xmark", "xmark" },
        { "checkmark", "checkmark" },
        { "stop.fill", "stop" },
        { "square.on.square", "copy" },
        { "checkmark.circle.fill", "checkmark-circle" },
        { "circle", "circle" },
    };
    const auto it = files.find(symbol);
    return QStringLiteral(":/corvane/kit/Glyphs/%1.svg").arg(it == files.end() ? QStringLiteral("info") : it->second);
}

void draw(QPainter& painter, const QString& symbol, QPointF center, double side, const QColor& color)
{
    if (side <= 0) {
        return;
    }
    initKitResources();
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    const auto path = resourceFor(symbol);
    // operator[] inserts an empty pointer for a new path, and the reference lets the next step
    // fill that same slot.
    auto& renderer = renderers[path];
    if (!renderer) {
        renderer = std::make_shared<QSvgRenderer>(path);
    }
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Sized in device pixels to stay sharp: side 9 at scale 1.5 gives 13.5, rounded up to 14.
    const int pixels = std::max(1, int(std::ceil(side * scale)));
    // Tinted glyphs are drawn once per symbol, size and colour: the pill redraws every frame.
    static QHash<QString, QImage> tinted;
    const QString key = QStringLiteral("%1|%2|%3").arg(path).arg(pixels).arg(color.rgba());
    auto cached = tinted.find(key);
    if (cached == tinted.end()) {
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is altered and stored.
            QPainter glyph(&image);
            glyph.setRenderHint(QPainter::Antialiasing);
            renderer->render(&glyph, QRectF(0, 0, pixels, pixels));
            // SourceIn keeps the alpha of the rendered glyph and replaces its colours with the
            // fill.
            glyph.setCompositionMode(QPainter::CompositionMode_SourceIn);
            glyph.fillRect(image.rect(), color);
        }
        image.setDevicePixelRatio(scale);
        // Checked before inserting, so the cache holds at most 257 images.
        if (tinted.size() > 256) {
            tinted.clear();
        }
        cached = tinted.insert(key, image);
    }
    const QImage& image = *cached;
    painter.drawImage(QRectF(center.x() - side / 2, center.y() - side / 2, side, side), image);
}

} // namespace corvane::Glyphs
