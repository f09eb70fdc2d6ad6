// The input chooser: its drive list from the mount table, its controls and
// texts, the listing by kind and instrument row, folders opened by double
// click and Open, and what Open hands back (libraries and files, never a
// plain folder); Add Input of the main dialog through it.
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <cstdlib>

#include "engine/main_dialog_model.h"
#include "tests/ui/ui_test_support.h"
#include "ui/drawn_lists.h"
#include "ui/input_chooser.h"
#include "ui/main_dialog.h"

using testing_support::TempDir;
using testing_support::write_file;
using ui::InputChooser;
using ui_testing::ModelFixture;

namespace {

// The entries of the list as shown, with their bitmaps.
QStringList shown_entries(const InputChooser& chooser) {
  QStringList entries;
  for (int i = 0; i < chooser.file_list()->count(); ++i) {
    const QListWidgetItem* item = chooser.file_list()->item(i);
    entries << QString("%1 %2").arg(item->data(Qt::UserRole).toInt() & 0xFFFF).arg(item->text().mid(4));
  }
  return entries;
}

void select(InputChooser& chooser, const QStringList& names) {
  chooser.file_list()->clearSelection();
  for (const QString& name : names) {
    QListWidgetItem* item = chooser.entry(name);
    if (!item) qFatal("no entry %s", qPrintable(name));
    item->setSelected(true);
  }
}

// A folder of every kind of entry the chooser tells apart.
struct ChooserFolder {
  ChooserFolder() {
    const std::string d = dir.path();
    mkdir((d + "/NIST.L").c_str(), 0755);
    write_file(d + "/NIST.L/FULL.D", "x");
    mkdir((d + "/lower.l").c_str(), 0755);
    write_file(d + "/lower.l/full.d", "x");
    mkdir((d + "/nofull.L").c_str(), 0755);  // no FULL.D: a plain folder
    ui_testing::make_user_library(d + "/userlib", 2, "user.inu", "User.Dbu");
    mkdir((d + "/plain").c_str(), 0755);
    mkdir((d + "/$Recycle.Bin").c_str(), 0755);
    for (const char* name : {"b.SDF", "a.mysdf", "c.msp", "D.MyMsp", ".hidden.msp", "e.jdx", "f.JCM", "g.txt",
                             "plain/inside.msp", "bad\xff.msp"})
      write_file(d + "/" + name, "Name: A\nNum Peaks: 1\n16 999\n");
    mkfifo((d + "/pipe.msp").c_str(), 0644);
    symlink("nowhere.msp", (d + "/dead.msp").c_str());
    symlink("plain", (d + "/linked").c_str());
  }
  std::string folder() const { return dir.path() + "/"; }
  TempDir dir;
};

bool all_folders(const std::string&) { return true; }

// HOME set to a folder while it lives.
class HomeFolder {
 public:
  explicit HomeFolder(const std::string& path) : before_(qgetenv("HOME")) {
    qputenv("HOME", QByteArray::fromStdString(path));
  }
  ~HomeFolder() { qputenv("HOME", before_); }

 private:
  QByteArray before_;
};

}  // namespace

class InputChooserTest : public QObject {
  Q_OBJECT

 private slots:
  // The drive list: the root, the home folder, then the other file systems
  // by path, each with the bitmap of its kind.
  void driveListFromTheMountTable() {
    const std::string mounts =
        "proc /proc proc rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "devtmpfs /dev devtmpfs rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "tmpfs /run/user/1000 tmpfs rw 0 0\n"
        "/dev/sda2 /data ext4 rw 0 0\n"
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sdb1 /media/user/USB\\040STICK vfat rw 0 0\n"
        "/dev/sdc1 /run/media/user/disk exfat rw 0 0\n"
        "/dev/sr0 /mnt/cdrom iso9660 ro 0 0\n"
        "server:/export /net/spectra nfs4 rw 0 0\n"
        "//server/share /mnt/share cifs rw 0 0\n"
        "/dev/loop3 /snap/core/123 squashfs ro 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "/dev/sda2 /data ext4 rw 0 0\n"  // mounted twice
        "garbled\n";
    const std::vector<ui::DriveEntry> drives = ui::drive_entries_from_mounts(mounts, "/home/user/", all_folders);
    QStringList shown;
    for (const ui::DriveEntry& d : drives) shown << QString("%1 %2").arg(d.bitmap).arg(QString::fromStdString(d.path));
    QCOMPARE(shown, QStringList({"133 /", "133 /home/user", "133 /data", "135 /media/user/USB STICK",
                                 "132 /mnt/cdrom", "134 /mnt/share", "134 /net/spectra",
                                 "135 /run/media/user/disk"}));
    // A mount point that is no folder (a bind-mounted file) is left out.
    const auto only_root = [](const std::string& path) { return path == "/"; };
    QCOMPARE(ui::drive_entries_from_mounts("/dev/vda / ext4 rw 0 0\n/dev/vda /etc/hosts ext4 rw 0 0\n", "", only_root)
                 .size(),
             size_t(1));
    // A home folder that is a mount point of its own stands once.
    QCOMPARE(ui::drive_entries_from_mounts("/dev/a / ext4 rw 0 0\n/dev/b /home ext4 rw 0 0\n", "/home", all_folders)
                 .size(),
             size_t(2));
  }

  void controlsAndTexts() {
    ChooserFolder f;
    InputChooser chooser(f.dir.path(), 0);
    QCOMPARE(chooser.windowTitle(), QString("Select Input MS Library or Datafile "));
    QCOMPARE(chooser.open_button()->text(), QString("Open"));
    QVERIFY(chooser.open_button()->isDefault());
    QCOMPARE(chooser.cancel_button()->text(), QString("Cancel"));
    const QStringList labels = ui_testing::label_texts(chooser);
    QVERIFY(labels.contains("File systems"));
    QVERIFY(labels.contains("Instrument"));
    QComboBox* instruments = chooser.instrument_combo();
    QCOMPARE(instruments->count(), 2);
    QCOMPARE(instruments->itemText(0), QString("HP Lib (*.L), Text (*.SDF, *.MSP), VORN Lib(*.*)"));
    QCOMPARE(instruments->itemText(1), QString("JCAMP-DX (*.JDX, *.DX, *,HPJ, *.JX, *.JC, *.JCM)"));
    QCOMPARE(instruments->currentIndex(), 0);
    // The path edit shows the folder with a final separator.
    QCOMPARE(chooser.path_edit()->text(), QString::fromStdString(f.folder()));
    QVERIFY(chooser.path_edit()->isReadOnly());
    QCOMPARE(chooser.file_list()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The drive list begins with the root, shown without its brackets.
    ui::DrawnComboBox* drives = chooser.drive_combo();
    QVERIFY(drives->count() >= 1);
    QCOMPARE(drives->itemText(0), QString("</>"));
    QCOMPARE(drives->delegate()->shown_text(drives->itemText(0)), QString("/"));
    // The starting folder is normalised; one that cannot be listed gives
    // way to the current folder.
    InputChooser doubled(f.dir.path() + "//plain\\", 1);
    QCOMPARE(doubled.get_folder(), f.folder() + "plain/");
    QCOMPARE(doubled.instrument_combo()->currentIndex(), 1);
    InputChooser missing(f.dir.path() + "/no such folder", 0);
    QCOMPARE(missing.get_folder(), ui::chooser_folder_text(QDir::currentPath().toStdString()));
  }

  // Entries group by kind (the parent, HP/Agilent libraries, SDFiles, MSP
  // text, user libraries, JCAMP-DX, plain folders), names in each group
  // without regard to case. Hidden files, FIFOs, dangling links and names
  // that would not reach the run unchanged are not listed.
  void listingByKindAndInstrument() {
    ChooserFolder f;
    InputChooser chooser(f.dir.path(), 0);
    QCOMPARE(shown_entries(chooser),
             QStringList({"130  ..", "137 lower.l", "137 NIST.L", "144 a.mysdf", "144 b.SDF", "146 c.msp",
                          "146 D.MyMsp", "147 userlib", "200 linked", "200 nofull.L", "200 plain"}));
    // Folders carry 16 in the high half of their item data.
    QCOMPARE(chooser.entry("NIST.L")->data(Qt::UserRole).toInt(), int(ui::kBitmapHpLibrary | (16 << 16)));
    QCOMPARE(chooser.entry("c.msp")->data(Qt::UserRole).toInt(), int(ui::kBitmapMsp));
    // The JCAMP-DX row: its files, and every folder plain.
    chooser.instrument_combo()->setCurrentIndex(1);
    emit chooser.instrument_combo()->activated(1);
    QCOMPARE(chooser.filter(), 1);
    QCOMPARE(shown_entries(chooser), QStringList({"130  ..", "148 e.jdx", "148 f.JCM", "200 linked", "200 lower.l",
                                                  "200 NIST.L", "200 nofull.L", "200 plain", "200 userlib"}));
    // With that row a library folder cannot be chosen: Open goes into it.
    select(chooser, {"NIST.L"});
    chooser.accept();
    QCOMPARE(chooser.result(), int(QDialog::Rejected));
    QCOMPARE(chooser.get_folder(), f.folder() + "NIST.L/");
  }

  void doubleClickOpensFoldersAndTheParent() {
    ChooserFolder f;
    InputChooser chooser(f.dir.path(), 0);
    emit chooser.file_list()->itemDoubleClicked(chooser.entry("plain"));
    QCOMPARE(chooser.get_folder(), f.folder() + "plain/");
    QCOMPARE(chooser.path_edit()->text(), QString::fromStdString(f.folder() + "plain/"));
    QCOMPARE(shown_entries(chooser), QStringList({"130  ..", "146 inside.msp"}));
    emit chooser.file_list()->itemDoubleClicked(chooser.entry(" .."));
    QCOMPARE(chooser.get_folder(), f.folder());
    // A file in a list of several selections: nothing happens.
    emit chooser.file_list()->itemDoubleClicked(chooser.entry("c.msp"));
    QVERIFY(chooser.result() != QDialog::Accepted);
    // The root has no parent entry.
    InputChooser root("/", 0);
    QVERIFY(!root.entry(" .."));
  }

  // Open hands back library folders and input files with their folder;
  // the parent and plain folders never.
  void openChoosesLibrariesAndFiles_data() {
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<bool>("closes");
    QTest::newRow("parent and two SDFiles") << QStringList{" ..", "a.mysdf", "b.SDF"} << QStringList{"a.mysdf", "b.SDF"}
                                            << true;
    QTest::newRow("libraries, a file and a plain folder")
        << QStringList{"NIST.L", "userlib", "c.msp", "plain"} << QStringList{"NIST.L", "c.msp", "userlib"} << true;
    QTest::newRow("a folder named .L without FULL.D") << QStringList{"nofull.L", "D.MyMsp"} << QStringList{"D.MyMsp"}
                                                      << true;
    QTest::newRow("two plain folders only") << QStringList{"plain", "nofull.L"} << QStringList{} << false;
    QTest::newRow("nothing selected") << QStringList{} << QStringList{} << true;
  }
  void openChoosesLibrariesAndFiles() {
    QFETCH(QStringList, selected);
    QFETCH(QStringList, chosen);
    QFETCH(bool, closes);
    ChooserFolder f;
    InputChooser chooser(f.dir.path(), 0);
    select(chooser, selected);
    QTest::mouseClick(chooser.open_button(), Qt::LeftButton);
    QCOMPARE(chooser.result() == QDialog::Accepted, closes);
    QStringList expected;
    for (const QString& name : chosen) expected << QString::fromStdString(f.folder()) + name;
    QCOMPARE(chooser.chosen_paths(), expected);
    QCOMPARE(chooser.get_folder(), f.folder());
  }

  void openOnOnePlainFolderGoesIntoIt() {
    ChooserFolder f;
    InputChooser chooser(f.dir.path(), 0);
    chooser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chooser));
    select(chooser, {"plain"});
    QTest::keyClick(chooser.file_list(), Qt::Key_Return);
    QVERIFY(chooser.result() != QDialog::Accepted);
    QCOMPARE(chooser.get_folder(), f.folder() + "plain/");
    QVERIFY(chooser.chosen_paths().isEmpty());
  }

  // The drive entry that holds the folder is selected; choosing another
  // opens it; one that cannot be read is reported and the folder stays.
  void driveChoice() {
    ChooserFolder f;
    const HomeFolder home(f.dir.path() + "/plain");
    InputChooser chooser(f.dir.path(), 0);
    ui::DrawnComboBox* drives = chooser.drive_combo();
    QCOMPARE(drives->itemText(1), QString::fromStdString("<" + f.dir.path() + "/plain>"));
    // The selected entry is the file system that holds the folder.
    const int holder = drives->currentIndex();
    QVERIFY(holder >= 0 && holder != 1);
    QString holder_path = drives->delegate()->shown_text(drives->itemText(holder));
    if (!holder_path.endsWith('/')) holder_path += '/';
    QVERIFY(QString::fromStdString(f.folder()).startsWith(holder_path));
    drives->setCurrentIndex(1);
    emit drives->activated(1);
    QCOMPARE(chooser.get_folder(), f.folder() + "plain/");
    QCOMPARE(drives->currentIndex(), 1);
    // Back to the parent: its file system's entry again.
    emit chooser.file_list()->itemDoubleClicked(chooser.entry(" .."));
    QCOMPARE(drives->currentIndex(), holder);

    drives->add_item("</no such mount>", ui::kBitmapRemovableDrive);
    const int gone = drives->count() - 1;
    ui_testing::BoxAnswerer answerer;
    drives->setCurrentIndex(gone);
    emit drives->activated(gone);
    QCOMPARE(answerer.texts, QStringList{"Error! Cannot get current directory for the /no such mount: drive"});
    QCOMPARE(chooser.get_folder(), f.folder());
    QCOMPARE(drives->currentIndex(), holder);
  }

  void screenshotOfTheChooser() {
    ChooserFolder f;
    InputChooser chooser(f.dir.path(), 0);
    select(chooser, {"NIST.L", "c.msp"});
    chooser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chooser));
    QVERIFY(QFile::exists(ui_testing::save_screenshot(&chooser, "input_chooser")));
  }

  // Add Input of the main dialog: the chooser starts in the stored folder
  // with the stored row; the chosen inputs join the list selected, and the
  // chooser's folder and row are stored.
  void addInputThroughTheChooser() {
    ModelFixture m;
    ChooserFolder f;
    m.store("Directory", "HP", f.dir.path());
    m.store("Directory", "Type", "0");
    ui::MainDialog dialog(m.make_model());
    std::string started_in;
    ui_testing::on_next_modal<InputChooser>([&](InputChooser* chooser) {
      started_in = chooser->get_folder();
      emit chooser->file_list()->itemDoubleClicked(chooser->entry("plain"));
      select(*chooser, {" ..", "inside.msp"});
      QTest::mouseClick(chooser->open_button(), Qt::LeftButton);
    });
    QTest::mouseClick(ui_testing::child<QPushButton>(dialog, "addInputButton"), Qt::LeftButton);
    QCOMPARE(started_in, f.folder());
    const QStringList expected{QString::fromStdString(f.folder() + "plain/inside.msp")};
    QCOMPARE(dialog.input_texts(), expected);
    QCOMPARE(dialog.selected_input_texts(), expected);
    QCOMPARE(ui_testing::stored("Directory", "HP"), f.folder() + "plain/");
    QCOMPARE(ui_testing::stored("Directory", "Type"), std::string("0"));
    // Cancel adds and stores nothing.
    ui_testing::on_next_modal<InputChooser>([&](InputChooser* chooser) {
      chooser->instrument_combo()->setCurrentIndex(1);
      emit chooser->instrument_combo()->activated(1);
      QTest::mouseClick(chooser->cancel_button(), Qt::LeftButton);
    });
    dialog.on_add_input();
    QCOMPARE(dialog.input_texts(), expected);
    QCOMPARE(ui_testing::stored("Directory", "Type"), std::string("0"));
  }
};

static ui_testing::SuiteRegistration registration("InputChooserTest", [] { return new InputChooserTest; });

#include "input_chooser_test.moc"
