// The program's icon: the SVG shapes it is drawn from, the picture itself,
// and the icon on every window of the program.
#include <QMessageBox>
#include <QtTest>

#include "engine/main_dialog_model.h"
#include "tests/ui/ui_test_support.h"
#include "ui/input_chooser.h"
#include "ui/main_dialog.h"
#include "ui/options_dialog.h"
#include "ui/program_icon.h"
#include "ui/progress_window.h"
#include "ui/subset_dialog.h"

namespace {

// The parts are joined unescaped, so the shapes must be valid XML and may use single-quoted
// attributes as the rows below do.
QByteArray svg(const char* view_box, const char* shapes) {
  return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"") + view_box + "\">" + shapes + "</svg>";
}

// The fixed format lets two pictures be compared with ==, since QImage treats images of different
// formats as unequal.
QImage icon_picture(const QIcon& icon, int size) { return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for its
// namesake, which then runs once per row. The first two tests check the SVG drawing alone, the
// later ones the finished icon and the windows that show it.
class ProgramIconTest : public QObject {
  Q_OBJECT

 private slots:
  // Each shape at its place, scaled from the viewBox; a transparent
  // background elsewhere.
  void shapesAreDrawnWhereTheySay_data() {
    // QFETCH looks the columns up by these names and types, so a change here must be made there
    // too.
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QPoint>("inside");
    QTest::addColumn<QPoint>("outside");
    QTest::addColumn<QColor>("colour");
    // Points are pixels of the 40-pixel picture: a viewBox 10 wide scales by 4, so this rect
    // covers x from 20 to 40.
    QTest::newRow("rect") << svg("0 0 10 10", "<rect x='5' y='0' width='5' height='10' fill='#ff0000'/>")
                          << QPoint(30, 10) << QPoint(10, 10) << QColor("#ff0000");
    // Here the scale is 0.4: y='50' lands on pixel row 20, between the two points.
    QTest::newRow("rect scaled from a larger viewBox")
        << svg("0 0 100 100", "<rect x='0' y='50' width='100' height='50' fill='#00ff00'/>") << QPoint(5, 30)
        << QPoint(5, 10) << QColor("#00ff00");
    // The radius becomes 16 pixels; pixel (0, 0) lies about 22 from the arc's centre at (16, 16),
    // so it stays clear.
    QTest::newRow("rounded corner left out")
        << svg("0 0 10 10", "<rect x='0' y='0' width='10' height='10' rx='4' fill='#0000ff'/>") << QPoint(20, 20)
        << QPoint(0, 0) << QColor("#0000ff");
    // The slanted edge runs along x + y = 40: (5, 5) adds up to 10, (35, 35) to 70.
    QTest::newRow("polygon") << svg("0 0 10 10", "<polygon points='0,0 10,0 0,10' fill='#ffffff'/>")
                             << QPoint(5, 5) << QPoint(35, 35) << QColor("#ffffff");
    QTest::newRow("circle") << svg("0 0 10 10", "<circle cx='5' cy='5' r='2' fill='#123456'/>") << QPoint(20, 20)
                            << QPoint(2, 2) << QColor("#123456");
    // The unfilled rect spans the whole picture, so painting it would colour (35, 35); the grey
    // one ends at pixel 20.
    QTest::newRow("unknown element and no fill left out")
        << svg("0 0 10 10", "<path d='M0 0L10 10'/><rect x='0' y='0' width='10' height='10' fill='none'/>"
                            "<rect x='0' y='0' width='5' height='5' fill='#808080'/>")
        << QPoint(5, 5) << QPoint(35, 35) << QColor("#808080");
  }
  void shapesAreDrawnWhereTheySay() {
    QFETCH(QByteArray, picture);
    QFETCH(QPoint, inside);
    QFETCH(QPoint, outside);
    QFETCH(QColor, colour);
    const QImage image = ui::draw_simple_svg(picture, 40).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(40, 40));
    QCOMPARE(image.pixelColor(inside), colour);
    QCOMPARE(image.pixelColor(outside).alpha(), 0);
  }

  void noPictureFromWhatIsNoSvg_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no svg element") << QByteArray("<html><rect x='0' y='0' width='5' height='5'/></html>");
    QTest::newRow("no size") << QByteArray("<svg><rect x='0' y='0' width='5' height='5'/></svg>");
    // The first 60 characters end just after the opening svg tag, so what remains is a root
    // element that is never closed.
    QTest::newRow("cut short") << svg("0 0 10 10", "<rect x='0' y='0' width='5'").left(60);
  }
  void noPictureFromWhatIsNoSvg() {
    QFETCH(QByteArray, text);
    QVERIFY(ui::draw_simple_svg(text, 32).isNull());
  }

  // The icon: a blue tile with white peaks and an orange arrow, at every
  // size a window system asks for.
  void theIcon() {
    const QIcon icon = ui::program_icon();
    QVERIFY(!icon.isNull());
    // QIcon may answer with a smaller size than asked but never a larger one, so an icon whose
    // biggest picture is 48 pixels would fail at 256.
    for (int size : {16, 32, 48, 256}) QCOMPARE(icon.actualSize(QSize(size, size)), QSize(size, size));
    const QImage image = icon_picture(icon, 64);
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);               // outside the rounded tile
    QCOMPARE(image.pixelColor(8, 30), QColor("#1d4e89"));      // the tile
    QCOMPARE(image.pixelColor(22, 30), QColor("#ffffff"));     // the tallest peak
    QCOMPARE(image.pixelColor(30, 49), QColor("#ffffff"));     // the baseline
    QCOMPARE(image.pixelColor(40, 11), QColor("#f5a623"));     // the arrow
    // QImage::save does not create folders, so the folder has to exist first.
    QDir().mkpath(MORVADEL_SCREENSHOTS);
    QVERIFY(icon_picture(icon, 256).save(QString(MORVADEL_SCREENSHOTS) + "/program_icon.png"));
  }

  // Every window of the program carries it.
  void everyWindowHasTheIcon() {
    ui_testing::ModelFixture f;
    CDravik32Dlg& model = f.make_model();
    // Order matters: locals are destroyed in reverse, so the windows built on this dialog go
    // before it. A Qt parent destroyed first would delete its children, which live on the stack
    // here.
    ui::MainDialog dialog(model);
    ui::OptionsDialog options(model, &dialog);
    ui::SubsetDialog subset(0, 0, 0, {}, ui::kSubsetSameForAll, &dialog);
    ui::InputChooser chooser(f.work.path(), 0, &dialog);
    QMessageBox box(QMessageBox::Warning, "x", "y", QMessageBox::Ok, dialog.progress_window());
    const QImage wanted = icon_picture(ui::program_icon(), 32);
    // The list type is spelled out because the pointers have different classes. No window needs to
    // be shown; one without an icon of its own reports its parent's or the application's.
    for (QWidget* w : std::initializer_list<QWidget*>{&dialog, dialog.progress_window(), &options, &subset, &chooser,
                                                      &box})
      QVERIFY2(icon_picture(w->windowIcon(), 32) == wanted, qPrintable(w->objectName()));
  }
};

static ui_testing::SuiteRegistration registration("ProgramIconTest", [] { return new ProgramIconTest; });

#include "program_icon_test.moc"
