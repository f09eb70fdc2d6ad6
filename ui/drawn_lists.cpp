/*
 * Draws small bitmaps in code and uses them to paint combo box and list box entries, so no image
 * resources are loaded. One delegate does the painting for both widgets: it strips the hidden
 * characters from the text, builds the entry's bitmap from the item data and lays it over the
 * background with white left out. The list box, and the combo box's popup, reach it through Qt's
 * item delegate calls, while the combo box's closed field calls it directly from its paint event.
 * Size hints and column widths use the same stripped text, so they must change together with the
 * painting.
 */
#include "ui/drawn_lists.h"

#include <QBitmap>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

namespace ui {

namespace {

constexpr int kBitmapSide = 16;
constexpr int kTextGap = 4;  // between the bitmaps' width and the text

// An invalid `band` colour gives a plain folder. The band fills x 2 to 13 and y 9 to 11, which
// keeps it inside the outline of the folder's body.
void draw_folder(QPainter& p, const QColor& band) {
  p.setPen(QColor(150, 110, 20));
  p.setBrush(QColor(240, 200, 80));
  p.drawRect(1, 3, 6, 2);
  p.drawRect(1, 4, 13, 9);
  if (band.isValid()) p.fillRect(2, 9, 12, 3, band);
}

void draw_page(QPainter& p, const QColor& mark, const char* letter) {
  p.setPen(QColor(90, 90, 90));
  p.setBrush(QColor(250, 250, 250));  // not pure white: the page stays visible
  p.drawRect(3, 1, 10, 13);
  if (mark.isValid()) {
    p.setPen(mark);
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(3, 3, 11, 11), Qt::AlignCenter, QString::fromLatin1(letter));
  }
}

// Any kind other than the three tested here comes out as the plain box, which is how the fixed
// drive is drawn.
void draw_drive(QPainter& p, int kind) {
  p.setPen(QColor(70, 70, 70));
  p.setBrush(QColor(170, 170, 175));
  if (kind == kBitmapCdDrive) {
    p.drawEllipse(2, 2, 11, 11);
    // Off-white again: pure white would be masked out and let the background show through the hub.
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(6, 6, 3, 3);
    return;
  }
  const int top = kind == kBitmapRemovableDrive ? 6 : 5;
  p.drawRect(1, top, 13, 6);
  p.fillRect(11, top + 2, 2, 2, QColor(40, 180, 40));
  if (kind == kBitmapRemoteDrive) p.drawLine(7, top + 6, 7, 15);
}

}  // namespace

QPixmap entry_bitmap(int id) {
  // Unknown ids leave here with a null pixmap, which lets the second switch send everything it
  // doesn't name to draw_drive. A new id has to be added to both switches: in this one alone it
  // would be drawn as a drive, in the second alone it would stay null.
  switch (id) {
    case kBitmapParentFolder: case kBitmapCdDrive: case kBitmapFixedDrive: case kBitmapRemoteDrive:
    case kBitmapRemovableDrive: case kBitmapFile: case kBitmapHpLibrary: case kBitmapSdf: case kBitmapMsp:
    case kBitmapUserLibrary: case kBitmapJcamp: case kBitmapFolder:
      break;
    default:
      return QPixmap();
  }
  QPixmap bitmap(kBitmapSide, kBitmapSide);
  bitmap.fill(Qt::white);
  QPainter p(&bitmap);
  switch (id) {
    case kBitmapParentFolder:
      draw_folder(p, QColor());
      p.setPen(QPen(QColor(30, 30, 30), 1));
      p.drawLine(8, 6, 8, 11);
      p.drawLine(6, 8, 8, 6);
      p.drawLine(10, 8, 8, 6);
      break;
    case kBitmapFolder: draw_folder(p, QColor()); break;
    case kBitmapHpLibrary: draw_folder(p, QColor(40, 80, 200)); break;
    case kBitmapUserLibrary: draw_folder(p, QColor(30, 150, 60)); break;
    case kBitmapSdf: draw_page(p, QColor(160, 40, 40), "S"); break;
    case kBitmapMsp: draw_page(p, QColor(40, 80, 200), "M"); break;
    case kBitmapJcamp: draw_page(p, QColor(120, 60, 160), "J"); break;
    case kBitmapFile: draw_page(p, QColor(), ""); break;
    default: draw_drive(p, id); break;
  }
  return bitmap;
}

void draw_transparent_bitmap(QPainter& painter, int x, int y, const QPixmap& bitmap) {
  if (bitmap.isNull()) return;
  // The mask is set on a copy, so the caller's pixmap keeps its white pixels.
  QPixmap masked = bitmap;
  masked.setMask(bitmap.createMaskFromColor(Qt::white, Qt::MaskInColor));
  painter.drawPixmap(x, y, masked);
}

// ---------------------------------------------------------------- delegate

DrawnItemDelegate::DrawnItemDelegate(Owner owner, std::vector<int> bitmap_ids, QObject* parent)
    : QStyledItemDelegate(parent), owner_(owner), bitmap_ids_(std::move(bitmap_ids)) {
  if (!bitmap_ids_.empty()) bitmap_size_ = entry_bitmap(bitmap_ids_.front()).size();
  // A default QSize is -1 x -1, which would shift the text offset and the widths when there are no
  // bitmaps.
  if (!bitmap_size_.isValid()) bitmap_size_ = QSize(0, 0);
}

QString DrawnItemDelegate::shown_text(const QString& text) const {
  if (owner_ == Owner::combo) {
    // Only the leading '<' is tested. "<ab>" has size 4 and gives mid(1, 2), "ab"; a lone "<"
    // gives an empty text instead of a negative length, which mid would take as "to the end".
    if (text.startsWith('<')) return text.mid(1, text.size() >= 2 ? text.size() - 2 : 0);
    return text;
  }
  return text.mid(4);
}

// Only the low 16 bits of `item_data` choose the bitmap: a folder entry with 16 in the high half
// is 1048776, and masking leaves 200, kBitmapFolder.
void DrawnItemDelegate::paint_entry(QPainter& painter, const QRect& rect, const QString& text, int item_data,
                                    bool selected, bool focused, const QPalette& palette,
                                    const QFont& font) const {
  painter.save();
  const QColor background = palette.color(selected ? QPalette::Highlight : QPalette::Base);
  const QColor foreground = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
  // The text, opaque and clipped to the entry.
  painter.setClipRect(rect);
  painter.fillRect(rect, background);
  painter.setFont(font);
  painter.setPen(foreground);
  const int text_x = rect.left() + bitmap_size_.width() + kTextGap;
  // QRect::right() is left + width - 1, hence the + 1: with left 0, width 100 and 16-pixel
  // bitmaps, text_x is 20 and the text gets 99 - 20 + 1 = 80 pixels.
  painter.drawText(QRect(text_x, rect.top(), rect.right() - text_x + 1, rect.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown_text(text));
  // The entry's bitmap at the left top corner; an id without a bitmap
  // leaves the text alone.
  if (!bitmap_ids_.empty()) draw_transparent_bitmap(painter, rect.left(), rect.top(), entry_bitmap(item_data & 0xFFFF));
  // Ends the clipping and restores the caller's font and pen before the focus frame is drawn.
  painter.restore();
  if (focused) {
    painter.save();
    QPen pen(foreground, 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen makes drawRect cover one pixel more than the given width and height, so the
    // rectangle is shrunk to keep the frame inside the entry.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
  }
}

void DrawnItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!index.isValid()) {
    if (option.state & QStyle::State_HasFocus) {
      painter->save();
      painter->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
      painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
      painter->restore();
    }
    return;
  }
  paint_entry(*painter, option.rect, index.data(Qt::DisplayRole).toString(), index.data(Qt::UserRole).toInt(),
              option.state & QStyle::State_Selected, option.state & QStyle::State_HasFocus, option.palette,
              option.font);
}

QSize DrawnItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The first call fixes the height for all entries, from that call's font: a 13-pixel font beside
  // 16-pixel bitmaps gives 16.
  if (entry_height_ < 0) entry_height_ = std::max(option.fontMetrics.height(), bitmap_size_.height());
  const int width = option.fontMetrics.horizontalAdvance(shown_text(index.data(Qt::DisplayRole).toString())) +
                    bitmap_size_.width() + kTextGap;
  return QSize(width, entry_height_);
}

// ---------------------------------------------------------------- combo box

DrawnComboBox::DrawnComboBox(std::vector<int> bitmap_ids, QWidget* parent)
    : QComboBox(parent), delegate_(new DrawnItemDelegate(DrawnItemDelegate::Owner::combo, std::move(bitmap_ids), this)) {
  setItemDelegate(delegate_);
}

void DrawnComboBox::add_item(const QString& text, int item_data) { addItem(text, item_data); }

void DrawnComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // The style is to draw only the frame and arrow; the delegate paints the text and bitmap into
  // the edit field afterwards.
  option.currentText.clear();
  option.currentIcon = QIcon();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  const int row = currentIndex();
  if (row < 0) {
    // Item data 0 has no bitmap and the text is empty, so this leaves just the background and the
    // focus frame.
    if (hasFocus()) delegate_->paint_entry(painter, field, QString(), 0, false, true, palette(), font());
    return;
  }
  // `selected` is false even with focus, so the closed field keeps the normal colours and shows
  // focus by the frame alone.
  delegate_->paint_entry(painter, field, itemText(row), itemData(row).toInt(), false, hasFocus(), palette(), font());
}

// ---------------------------------------------------------------- list box

DrawnListBox::DrawnListBox(std::vector<int> bitmap_ids, QWidget* parent)
    : QListWidget(parent), delegate_(new DrawnItemDelegate(DrawnItemDelegate::Owner::list, std::move(bitmap_ids), this)) {
  // A view doesn't take ownership of its delegate; the parent passed in the initialiser list is
  // what deletes it.
  setItemDelegate(delegate_);
  // Entries run down the columns and the columns across, as in a
  // multi-column list box.
  setFlow(QListView::TopToBottom);
  // Wrapping starts a new column when one is full, and Adjust lays the columns out again when the
  // widget is resized.
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
}

void DrawnListBox::add_item(const QString& text, int item_data) {
  auto* item = new QListWidgetItem(text);
  item->setData(Qt::UserRole, item_data);
  // The list owns the item from here on.
  addItem(item);
  // Twice the bitmap width covers the bitmap, the text gap and some space between columns: 50
  // pixels of text with 16-pixel bitmaps ask for 82, where the entry itself needs 70.
  const int width = fontMetrics().horizontalAdvance(text.mid(4)) + 2 * delegate_->bitmap_size().width();
  // The column only grows, so the grid is set again just when an entry is wider than all those
  // before it.
  if (width > column_width_) {
    column_width_ = width;
    const int height = std::max(fontMetrics().height(), delegate_->bitmap_size().height());
    setGridSize(QSize(column_width_, height));
  }
}

}  // namespace ui
