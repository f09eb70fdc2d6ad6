/*
 * Renders an SVG held in the program's resources into square bitmaps and gathers them in one icon.
 * The text is parsed afresh for each size, so every bitmap is drawn from the shapes and not shrunk
 * from a larger one. Within a pass the svg element must come first: it creates the image and
 * starts the painter, and the shapes after it draw through that painter's coordinates.
 */
#include "ui/program_icon.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QPolygonF>
#include <QRectF>
#include <QXmlStreamReader>
#include <algorithm>

// The resources of a static library are registered by name, outside any
// namespace.
static void register_icon_resource() { Q_INIT_RESOURCE(morvadel_gui); }

namespace ui {

namespace {

// An absent attribute, or one with a unit such as "12px", does not convert and gives `def`.
double number(const QXmlStreamAttributes& a, const char* name, double def = 0.0) {
  bool ok = false;
  const double v = a.value(QLatin1String(name)).toDouble(&ok);
  return ok ? v : def;
}

// The fill of a shape: its colour, or none.
bool set_fill(QPainter& p, const QXmlStreamAttributes& a) {
  const QString fill = a.value(QLatin1String("fill")).toString();
  if (fill == "none") return false;
  const QColor colour(fill.isEmpty() ? QString("#000000") : fill);
  if (!colour.isValid()) return false;
  p.setBrush(colour);
  return true;
}

QPolygonF points_of(const QXmlStreamAttributes& a) {
  QPolygonF polygon;
  QString text = a.value(QLatin1String("points")).toString();
  text.replace(',', ' ');
  const QStringList values = text.split(' ', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i + 1 < values.size(); i += 2) polygon << QPointF(values[i].toDouble(), values[i + 1].toDouble());
  return polygon;
}

}  // namespace

QImage draw_simple_svg(const QByteArray& svg, int size) {
  QXmlStreamReader xml(svg);
  QImage image;
  QPainter painter;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const QStringView name = xml.name();
    const QXmlStreamAttributes a = xml.attributes();
    if (name == QLatin1String("svg")) {
      // The picture's own coordinates: the viewBox, else its size.
      QRectF box(0, 0, number(a, "width", 0), number(a, "height", 0));
      const QStringList view = a.value(QLatin1String("viewBox")).toString().split(' ', Qt::SkipEmptyParts);
      if (view.size() == 4) box = QRectF(view[0].toDouble(), view[1].toDouble(), view[2].toDouble(), view[3].toDouble());
      if (box.width() <= 0 || box.height() <= 0 || size <= 0) return {};
      image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      painter.begin(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      // The longer side fills the square: a viewBox of 64 by 32 at size 128 gives scale 2 and
      // covers the upper 64 rows. Translating after scaling moves the box's origin in picture
      // units.
      const double scale = size / std::max(box.width(), box.height());
      painter.scale(scale, scale);
      painter.translate(-box.x(), -box.y());
      continue;
    }
    // Shapes ahead of the svg element have no image to go to. Fill "none" or an unreadable colour
    // skips the shape, since without a pen nothing would show.
    if (!painter.isActive() || !set_fill(painter, a)) continue;
    if (name == QLatin1String("rect")) {
      const QRectF r(number(a, "x"), number(a, "y"), number(a, "width"), number(a, "height"));
      double rx = number(a, "rx", -1), ry = number(a, "ry", -1);
      // A radius left out takes the other one's value; with neither, the corners are square.
      if (rx < 0) rx = ry < 0 ? 0 : ry;
      if (ry < 0) ry = rx;
      painter.drawRoundedRect(r, rx, ry);
    } else if (name == QLatin1String("polygon")) {
      painter.drawPolygon(points_of(a));
    } else if (name == QLatin1String("circle")) {
      const double r = number(a, "r");
      painter.drawEllipse(QPointF(number(a, "cx"), number(a, "cy")), r, r);
    }
  }
  if (painter.isActive()) painter.end();
  // Broken XML gives a null image even when some shapes were already drawn.
  if (xml.hasError()) return {};
  return image;
}

// Made anew for each call (a few small pictures): pixmaps must not outlive
// the application object, as a cached one would.
QIcon program_icon() {
  register_icon_resource();
  QFile file(":/morvadel-gui.svg");
  QIcon icon;
  if (!file.open(QIODevice::ReadOnly)) return icon;
  const QByteArray svg = file.readAll();
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QImage image = draw_simple_svg(svg, size);
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace ui
