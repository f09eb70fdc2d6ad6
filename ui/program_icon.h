// The program's icon: drawn from ui/morvadel-gui.svg (built into the
// program, and installed beside it for the desktop's menus), at the sizes a
// window system asks for.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

namespace ui {

// The icon of every window of the program.
QIcon program_icon();

// Draws an SVG picture made of the shapes the program's icon uses (rect
// with rx/ry, polygon, circle; fill colours) into a transparent square
// image of `size` pixels, scaled from its viewBox. Other elements are left
// out. A null image when the text is no SVG picture.
QImage draw_simple_svg(const QByteArray& svg, int size);

}  // namespace ui
