// Lists that show a small bitmap in front of each entry (drives and file
// kinds in the input chooser): the bitmaps, their drawing with white as the
// transparent colour, and a combo box and a list box drawn that way.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <vector>

namespace ui {

// The entry bitmaps, by id. The id is kept in the low 16 bits of an entry's
// item data (Qt::UserRole); the input chooser puts 16 in the high 16 bits of
// folder entries.
enum EntryBitmap : int {
  kBitmapParentFolder = 130,
  kBitmapCdDrive = 132,
  kBitmapFixedDrive = 133,
  kBitmapRemoteDrive = 134,
  kBitmapRemovableDrive = 135,
  kBitmapFile = 136,
  kBitmapHpLibrary = 137,
  kBitmapSdf = 144,
  kBitmapMsp = 146,
  kBitmapUserLibrary = 147,
  kBitmapJcamp = 148,
  kBitmapFolder = 200,
};

// The bitmap of an id on a white background; a null pixmap for an id that
// has none.
QPixmap entry_bitmap(int id);

// Draws `bitmap` at (x, y) with its white pixels left out, so that they
// show the background already painted there.
void draw_transparent_bitmap(QPainter& painter, int x, int y, const QPixmap& bitmap);

// Draws the entries of a DrawnComboBox or DrawnListBox: the bitmap of the
// entry's item data at the left, its text 4 pixels right of the bitmaps'
// width, selected entries in the highlight colours, the focus frame.
class DrawnItemDelegate : public QStyledItemDelegate {
 public:
  enum class Owner {
    combo,  // an entry "<...>" is shown without its first and last character
    list,   // the first four characters (the sort key) are not shown
  };
  // `bitmap_ids`: the owner's bitmaps; the first one sets the entry height
  // and the text offset (empty: no bitmaps).
  DrawnItemDelegate(Owner owner, std::vector<int> bitmap_ids, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // What an entry of this owner shows of its text.
  QString shown_text(const QString& text) const;
  // Paints one entry (text and item data) into `rect`.
  void paint_entry(QPainter& painter, const QRect& rect, const QString& text, int item_data, bool selected,
                   bool focused, const QPalette& palette, const QFont& font) const;
  // The size of the owner's first bitmap (0 x 0 without bitmaps).
  QSize bitmap_size() const { return bitmap_size_; }

 private:
  Owner owner_;
  std::vector<int> bitmap_ids_;
  QSize bitmap_size_;
  mutable int entry_height_ = -1;  // computed once, then reused
};

// The owner-drawn combo box (the input chooser's drives).
class DrawnComboBox : public QComboBox {
 public:
  explicit DrawnComboBox(std::vector<int> bitmap_ids, QWidget* parent = nullptr);
  void add_item(const QString& text, int item_data);
  DrawnItemDelegate* delegate() const { return delegate_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DrawnItemDelegate* delegate_;
};

// The owner-drawn list box (the input chooser's folders and files): entries
// in columns whose width follows the widest entry added.
class DrawnListBox : public QListWidget {
 public:
  explicit DrawnListBox(std::vector<int> bitmap_ids, QWidget* parent = nullptr);
  // Adds the text (with its four-character sort key) and its item data; the
  // column is widened when the shown text needs it.
  void add_item(const QString& text, int item_data);
  int column_width() const { return column_width_; }
  DrawnItemDelegate* delegate() const { return delegate_; }

 private:
  DrawnItemDelegate* delegate_;
  int column_width_ = 0;
};

}  // namespace ui
