// The folder picker's start folder and the lists drawn with bitmaps.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "tests/ui/ui_test_support.h"
#include "ui/drawn_lists.h"
#include "ui/folder_picker.h"

using ui::DrawnItemDelegate;

// Checks the folder picker's path clean-up and the drawn lists in four ways: text conversion on a
// bare delegate, painting into an off-screen image that is then read pixel by pixel, column widths
// of a filled list box, and a screenshot of real widgets. Each slot builds its own delegates and
// widgets, so the slots share no state and can run in any order.
class DrawnListsTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest pairs this with pickerStartFolder through the _data suffix and runs that slot once per
  // row. The column names must stay the same as the names fetched there.
  void pickerStartFolder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start");
    // Here the final slash is the whole path, so dropping it would leave an empty text.
    QTest::newRow("root keeps its slash") << "/" << "/";
    QTest::newRow("deeper folder loses the final slash") << "/data/libs/" << "/data/libs";
    QTest::newRow("backslashes read as slashes") << "\\data\\libs\\" << "/data/libs";
    QTest::newRow("without a final slash") << "/data" << "/data";
  }
  void pickerStartFolder() {
    QFETCH(QString, text);
    QFETCH(QString, start);
    QCOMPARE(QString::fromStdString(ui::picker_start_folder(text.toStdString())), start);
  }

  void shownTexts() {
    DrawnItemDelegate combo(DrawnItemDelegate::Owner::combo, {ui::kBitmapCdDrive});
    QCOMPARE(combo.shown_text("<C:>"), QString("C:"));
    // Only the angle brackets are taken off for a combo; square brackets stay part of the shown
    // text.
    QCOMPARE(combo.shown_text("[-c-]"), QString("[-c-]"));
    DrawnItemDelegate list(DrawnItemDelegate::Owner::list, {ui::kBitmapFolder});
    // A list entry starts with four digits that are not shown, so 0146spectra.msp appears as
    // spectra.msp.
    QCOMPARE(list.shown_text("0146spectra.msp"), QString("spectra.msp"));
  }

  // White pixels of a bitmap take the colour painted beneath them; an id
  // without a bitmap leaves the text alone.
  void bitmapsAreDrawnWithWhiteTransparent() {
    DrawnItemDelegate list(DrawnItemDelegate::Owner::list, {ui::kBitmapFolder, ui::kBitmapParentFolder});
    QCOMPARE(list.bitmap_size(), QSize(16, 16));
    QPalette palette;
    palette.setColor(QPalette::Highlight, QColor(10, 20, 200));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Base, QColor(230, 230, 230));
    QImage image(200, 16, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      // The inner scope ends the painter before the image is read below.
      QPainter p(&image);
      list.paint_entry(p, QRect(0, 0, 200, 16), "0146spectra.msp", ui::kBitmapMsp, true, false, palette, QFont());
    }
    const QImage bitmap = ui::entry_bitmap(ui::kBitmapMsp).toImage();
    int white = 0, kept = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        if (bitmap.pixelColor(x, y) == QColor(Qt::white)) {
          ++white;
          QCOMPARE(image.pixelColor(x, y), QColor(10, 20, 200));  // the highlight shows through
        } else if (image.pixelColor(x, y) == bitmap.pixelColor(x, y)) {
          // A differing pixel is not a failure here; one non-white pixel that arrives unchanged is
          // enough.
          ++kept;
        }
      }
    // Without a white pixel the highlight comparison above would never have run, and the test
    // would pass without checking anything.
    QVERIFY(white > 0);
    QVERIFY(kept > 0);

    QImage missing(200, 16, QImage::Format_RGB32);
    // Black differs from the base colour, so a pixel that paint_entry leaves untouched fails the
    // comparison below.
    missing.fill(Qt::black);
    {
      QPainter p(&missing);
      list.paint_entry(p, QRect(0, 0, 200, 16), "0146spectra.msp", 999, false, false, palette, QFont());
    }
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) QCOMPARE(missing.pixelColor(x, y), QColor(230, 230, 230));
    // The text starts 4 pixels right of the bitmap width in both.
    bool text_found = false;
    for (int y = 0; y < 16 && !text_found; ++y)
      for (int x = 20; x < 200 && !text_found; ++x) text_found = missing.pixelColor(x, y) != QColor(230, 230, 230);
    QVERIFY(text_found);
  }

  void listColumnFollowsTheWidestEntry() {
    ui::DrawnListBox list({ui::kBitmapFolder, ui::kBitmapParentFolder, ui::kBitmapFile});
    // The low 16 bits hold the bitmap id and the high half holds 16, which is why the id is read
    // back with the mask 0xFFFF at the end.
    list.add_item("0130 ..", ui::kBitmapParentFolder | (16 << 16));
    const int narrow = list.column_width();
    QCOMPARE(narrow, list.fontMetrics().horizontalAdvance(" ..") + 32);
    list.add_item("0146a much longer spectrum file name.msp", ui::kBitmapMsp);
    QVERIFY(list.column_width() > narrow);
    const int wide = list.column_width();
    list.add_item("0144b.sdf", ui::kBitmapSdf);
    // A narrower entry added later must leave the column as wide as the longest one made it.
    QCOMPARE(list.column_width(), wide);
    QCOMPARE(list.count(), 3);
    QCOMPARE(list.item(0)->data(Qt::UserRole).toInt() & 0xFFFF, int(ui::kBitmapParentFolder));
  }

  void screenshotOfDrawnLists() {
    QWidget w;
    w.resize(420, 120);
    // The window owns both child widgets and deletes them when it goes out of scope.
    auto* combo = new ui::DrawnComboBox({ui::kBitmapCdDrive, ui::kBitmapFixedDrive, ui::kBitmapRemovableDrive,
                                         ui::kBitmapRemoteDrive},
                                        &w);
    combo->add_item("</>", ui::kBitmapFixedDrive);
    combo->add_item("</media/cdrom>", ui::kBitmapCdDrive);
    combo->setGeometry(4, 4, 200, 24);
    auto* list = new ui::DrawnListBox({ui::kBitmapFolder, ui::kBitmapParentFolder, ui::kBitmapFile}, &w);
    list->setGeometry(4, 32, 412, 84);
    list->add_item("0130 ..", ui::kBitmapParentFolder | (16 << 16));
    list->add_item("0137NIST20.L", ui::kBitmapHpLibrary | (16 << 16));
    list->add_item("0144structures.sdf", ui::kBitmapSdf);
    list->add_item("0146spectra.msp", ui::kBitmapMsp);
    list->add_item("0147userlib", ui::kBitmapUserLibrary | (16 << 16));
    list->add_item("0148run.jdx", ui::kBitmapJcamp);
    list->add_item("0200plain folder", ui::kBitmapFolder | (16 << 16));
    list->item(3)->setSelected(true);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(QFile::exists(ui_testing::save_screenshot(&w, "drawn_lists")));
  }
};

static ui_testing::SuiteRegistration registration("DrawnListsTest", [] { return new DrawnListsTest; });

#include "drawn_lists_test.moc"
