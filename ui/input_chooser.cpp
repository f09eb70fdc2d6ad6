/*
 * Finds MS inputs on disk and lets the user choose them. The mount table and the home folder give
 * the drive list, and file_kind sorts each directory entry into a bitmap id or leaves it out. A
 * list item's text is a four-digit kind followed by the name, and its user data holds the kind and
 * a folder flag; the handlers rely on both forms. folder_ is kept with a final "/", so names are
 * simply appended to it. Every later change of folder goes through open_folder, which refreshes
 * the path, the drive and the list together. accept() gathers the names that chosen_paths()
 * returns after the dialog closes.
 */
#include "ui/input_chooser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/program_folders.h"
#include "platform/ascii.h"
#include "platform/paths.h"
#include "ui/drawn_lists.h"
#include "ui/progress_window.h"

namespace ui {

namespace {

// The flag lies above the low 16 bits, so "data & 0xFFFF" still gives the bitmap id and "data &
// kFolderFlag" tells a folder.
constexpr int kFolderFlag = 16 << 16;  // high half of a folder entry's item data

// ---------------------------------------------------------------- drives

// A field of the mount table with its octal escapes (\040 for a blank)
// decoded.
std::string unescape_mount_field(const std::string& field) {
  // An escape needs a backslash and three octal digits, the first at most 3 so that the value fits
  // one byte. "\040" gives 0*64 + 4*8 + 0 = 32, a blank. Anything shorter or out of range is
  // copied as it stands.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool is_under(const std::string& path, const char* root) {
  // Compares whole path parts: "/dev" covers "/dev" and "/dev/shm" but not "/device".
  const size_t n = std::strlen(root);
  return path.compare(0, n, root) == 0 && (path.size() == n || path[n] == '/');
}

// File systems of the kernel and of memory: nothing a user keeps spectra in.
bool is_system_file_system(const std::string& type) {
  // The type must match exactly; a type that is not in this set counts as a file system for the
  // user.
  static const std::set<std::string> kTypes = {
      "proc",    "sysfs",    "devtmpfs", "devpts",      "tmpfs",      "ramfs",     "cgroup",    "cgroup2",
      "securityfs", "pstore", "bpf",     "debugfs",     "tracefs",    "configfs",  "fusectl",   "mqueue",
      "hugetlbfs", "autofs", "binfmt_misc", "rpc_pipefs", "nsfs",     "efivarfs",  "squashfs",  "selinuxfs",
      "fuse.gvfsd-fuse", "fuse.portal"};
  return kTypes.count(type) != 0;
}

int drive_bitmap(const std::string& path, const std::string& type) {
  static const std::set<std::string> kRemote = {"nfs",  "nfs4",  "cifs",       "smb3",       "smbfs",
                                                "afs",  "ceph",  "glusterfs",  "fuse.sshfs", "sshfs",
                                                "9p",   "davfs", "fuse.davfs2", "fuse.rclone", "lustre"};
  // The type decides before the place does: a CD-ROM mounted under /media gets the CD bitmap, not
  // the removable one.
  if (type == "iso9660" || type == "udf") return kBitmapCdDrive;
  if (kRemote.count(type)) return kBitmapRemoteDrive;
  if (is_under(path, "/media") || is_under(path, "/run/media")) return kBitmapRemovableDrive;
  return kBitmapFixedDrive;
}

bool real_is_folder(const std::string& path) { return platform::file_kind(path) == platform::FileKind::folder; }

// ---------------------------------------------------------------- entries

bool has_extension(const std::string& name, std::initializer_list<const char*> extensions) {
  const std::string_view ext = platform::extension_of(name);
  for (const char* e : extensions)
    if (ascii::equals_nocase(ext, e)) return true;
  return false;
}

// A name that Qt shows and hands back unchanged (valid UTF-8): any other
// would reach the run as a different name.
bool shows_unchanged(const std::string& name) {
  // Bytes that are not valid UTF-8 turn into replacement characters in the QString, so the way
  // back gives other bytes and the comparison fails.
  const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The kind is padded with zeros so that comparing texts orders kinds as numbers. Kind 12 and
// "a.msp" give "0012a.msp"; readers take the name with mid(4), which holds for kinds of up to four
// digits.
QString entry_key(int kind, const std::string& name) {
  return QString::asprintf("%04d", kind) + QString::fromStdString(name);
}

bool can_list(const std::string& folder, int* error) {
  // Opening the folder is the test itself, as it also shows missing permissions. errno is saved at
  // once, before another call can change it.
  DIR* d = opendir(folder.c_str());
  if (!d) {
    if (error) *error = errno;
    return false;
  }
  closedir(d);
  return true;
}

}  // namespace

std::vector<DriveEntry> drive_entries_from_mounts(const std::string& mounts, const std::string& home,
                                                  bool (*is_folder)(const std::string& path)) {
  // The root is kept apart from the others because it has to come first whatever the sort gives.
  std::vector<DriveEntry> others;
  std::set<std::string> seen;
  std::istringstream lines(mounts);
  std::string line;
  bool root = false;
  int root_bitmap = kBitmapFixedDrive;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, where, type;
    // A line with fewer than three fields is skipped.
    if (!(fields >> device >> where >> type)) continue;
    const std::string path = unescape_mount_field(where);
    if (path.empty() || path[0] != '/' || is_system_file_system(type)) continue;
    if (is_under(path, "/proc") || is_under(path, "/sys") || is_under(path, "/dev") || is_under(path, "/snap") ||
        (is_under(path, "/run") && !is_under(path, "/run/media")))
      continue;
    // The cheap tests run first, so is_folder is asked only about paths that could be listed.
    if (path.size() > platform::kMaxPath || !shows_unchanged(path) || !is_folder(path)) continue;
    if (path == "/") {
      root = true;
      // The root may occur on several lines; the last one sets its bitmap. For the other paths the
      // first line counts, because repeats are dropped below.
      root_bitmap = drive_bitmap(path, type);
      continue;
    }
    if (!seen.insert(path).second) continue;
    others.push_back({path, drive_bitmap(path, type)});
  }
  std::sort(others.begin(), others.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.path < b.path; });
  std::vector<DriveEntry> drives;
  if (root) drives.push_back({"/", root_bitmap});
  // Brought to the form of the mount points, without a final "/", so that the lookup in "seen" can
  // match: "/home/u/" becomes "/home/u".
  std::string h = platform::to_slashes(home);
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  // A home folder that is a mount point itself is already among the others and is not listed
  // twice. A relative home or one that is the root adds nothing.
  if (!h.empty() && h[0] == '/' && h != "/" && !seen.count(h) && shows_unchanged(h) && is_folder(h))
    drives.push_back({h, kBitmapFixedDrive});
  drives.insert(drives.end(), others.begin(), others.end());
  return drives;
}

std::vector<DriveEntry> drive_entries() {
  // If the table cannot be read the text stays empty, and only the home folder can come out of it.
  std::ifstream in("/proc/self/mounts");
  std::stringstream text;
  text << in.rdbuf();
  const char* home = std::getenv("HOME");
  std::vector<DriveEntry> drives = drive_entries_from_mounts(text.str(), home ? home : "", real_is_folder);
  // The list is never empty: the root is offered when nothing else was found.
  if (drives.empty()) drives.push_back({"/", kBitmapFixedDrive});
  return drives;
}

int file_kind(const std::string& folder, const std::string& name, int filter) {
  if (name.empty() || name == "." || name == "$Recycle.Bin") return 0;
  // Settled by the name alone, without a look at the disk; the root has no parent to go to.
  if (name == "..") return folder == "/" ? 0 : kBitmapParentFolder;
  const std::string path = platform::join_path(folder, name);
  if (path.size() > platform::kMaxPath || !shows_unchanged(name)) return 0;
  struct stat st;
  // stat follows links, so a link to a folder is treated as that folder.
  if (stat(path.c_str(), &st) != 0) return 0;  // a dangling link
  if (S_ISDIR(st.st_mode)) {
    // With the JCAMP-DX filter the library tests are skipped and a library folder shows as a plain
    // one. Hidden folders are listed, as the test for a leading dot comes only after this branch.
    if (filter != kFilterLibrariesAndText) return kBitmapFolder;
    if (is_hp_library_dir(path)) return kBitmapHpLibrary;
    if (is_user_library_dir(path, nullptr)) return kBitmapUserLibrary;
    return kBitmapFolder;
  }
  // Hidden files and anything but a regular file (a device, a FIFO, a
  // socket) are not listed.
  if (name[0] == '.' || !S_ISREG(st.st_mode)) return 0;
  if (filter == kFilterLibrariesAndText) {
    if (has_extension(name, {".SDF", ".mySDF"})) return kBitmapSdf;
    if (has_extension(name, {".MSP", ".myMSP"})) return kBitmapMsp;
    return 0;
  }
  if (filter == kFilterJcamp && has_extension(name, {".JDX", ".DX", ".HPJ", ".JX", ".JC", ".JCM"}))
    return kBitmapJcamp;
  return 0;
}

std::string chooser_folder_text(const std::string& folder) {
  std::string text = platform::to_slashes(folder);
  if (text.empty()) text = platform::current_folder();
  // If no full path can be made, the text goes on as it is.
  if (std::optional<std::string> full = platform::full_path(text)) text = *full;
  std::string folded;
  // A slash is copied only when the last character kept is not one, so "/data//run" becomes
  // "/data/run/" with the slash added below.
  for (char c : text)
    if (c != '/' || folded.empty() || folded.back() != '/') folded += c;
  if (folded.empty() || folded.back() != '/') folded += '/';
  return folded;
}

// ---------------------------------------------------------------- dialog

const char* InputChooser::caption() { return "Select Input MS Library or Datafile "; }

QStringList InputChooser::instrument_rows() {
  // The text ends in "|", and the empty part after it is skipped. Two rows remain, and their
  // positions are the ChooserFilter values.
  return QString("HP Lib (*.L), Text (*.SDF, *.MSP), VORN Lib(*.*)|JCAMP-DX (*.JDX, *.DX, *,HPJ, *.JX, *.JC, *.JCM)|")
      .split('|', Qt::SkipEmptyParts);
}

InputChooser::InputChooser(const std::string& folder, int filter, QWidget* parent) : QDialog(parent) {
  setObjectName("inputChooser");
  setWindowTitle(caption());
  // Any value but kFilterJcamp falls back to libraries and text, so filter_ is also a valid row
  // index.
  filter_ = filter == kFilterJcamp ? kFilterJcamp : kFilterLibrariesAndText;
  build_controls();
  // Read from the list itself, so it follows the selection mode set in build_controls.
  multiple_ = file_list_->selectionMode() != QAbstractItemView::SingleSelection;
  // The starting folder; one that cannot be listed gives way to the
  // current folder, then the home folder, then the root.
  const char* home = std::getenv("HOME");
  // The loop stops at the first folder that can be listed. If none can, folder_ is left at the
  // last candidate, the root.
  for (const std::string& candidate :
       {folder, platform::current_folder(), std::string(home ? home : ""), std::string("/")}) {
    if (candidate.empty()) continue;
    folder_ = chooser_folder_text(candidate);
    if (folder_.size() <= platform::kMaxPath && can_list(folder_, nullptr)) break;
  }
  // Needs folder_, because it also selects the drive that holds the folder.
  fill_drive_combo();
  path_edit_->setText(QString::fromStdString(folder_));
  // A change made by code does not emit activated, so on_instrument_changed is not called and the
  // list is filled explicitly below.
  instrument_combo_->setCurrentIndex(filter_);
  fill_file_list();
}

void InputChooser::build_controls() {
  path_edit_ = new QLineEdit(this);
  path_edit_->setObjectName("pathEdit");
  path_edit_->setReadOnly(true);
  file_list_ = new DrawnListBox({kBitmapFolder, kBitmapParentFolder, kBitmapFile}, this);
  file_list_->setObjectName("fileList");
  file_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  file_list_->setMinimumSize(480, 260);
  drive_combo_ = new DrawnComboBox({kBitmapCdDrive, kBitmapFixedDrive, kBitmapRemovableDrive, kBitmapRemoteDrive}, this);
  drive_combo_->setObjectName("driveCombo");
  drive_combo_->setMinimumWidth(220);
  instrument_combo_ = new QComboBox(this);
  instrument_combo_->setObjectName("instrumentCombo");
  const QStringList rows = instrument_rows();
  // The row number is stored as item data; on_instrument_changed reads it back as the filter.
  for (int row = 0; row < rows.size(); ++row) instrument_combo_->addItem(rows[row], row);
  open_button_ = new QPushButton("Open", this);
  open_button_->setObjectName("openButton");
  open_button_->setDefault(true);
  cancel_button_ = new QPushButton("Cancel", this);
  cancel_button_->setObjectName("cancelButton");
  // Without this, Return would press Cancel while it has the focus instead of Open.
  cancel_button_->setAutoDefault(false);

  auto* drive_label = new QLabel("File systems", this);
  drive_label->setBuddy(drive_combo_);
  auto* instrument_label = new QLabel("Instrument", this);
  instrument_label->setBuddy(instrument_combo_);

  auto* grid = new QGridLayout;
  grid->addWidget(path_edit_, 0, 0, 1, 2);
  grid->addWidget(file_list_, 1, 0, 1, 2);
  grid->addWidget(drive_label, 2, 0);
  grid->addWidget(instrument_label, 2, 1);
  grid->addWidget(drive_combo_, 3, 0);
  grid->addWidget(instrument_combo_, 3, 1);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(open_button_);
  buttons->addWidget(cancel_button_);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(grid, 1);
  layout->addLayout(buttons);

  connect(open_button_, &QPushButton::clicked, this, &InputChooser::accept);
  connect(cancel_button_, &QPushButton::clicked, this, &InputChooser::reject);
  connect(file_list_, &QListWidget::itemDoubleClicked, this, &InputChooser::on_double_click);
  // activated reports only a choice by the user, so the setCurrentIndex calls in this class do not
  // open a folder again.
  connect(drive_combo_, &QComboBox::activated, this, &InputChooser::on_drive_changed);
  connect(instrument_combo_, &QComboBox::activated, this, &InputChooser::on_instrument_changed);
}

void InputChooser::fill_drive_combo() {
  // The item text is the path in angle brackets; the other methods get the path back through the
  // delegate's shown_text.
  for (const DriveEntry& d : drive_entries()) drive_combo_->add_item(QString::fromStdString("<" + d.path + ">"), d.bitmap);
  select_current_drive();
}

// The drive entry that holds the folder: the longest path that leads to it.
void InputChooser::select_current_drive() {
  int best = -1;
  qsizetype best_length = -1;
  const QString folder = QString::fromStdString(folder_);
  for (int row = 0; row < drive_combo_->count(); ++row) {
    QString path = drive_combo_->delegate()->shown_text(drive_combo_->itemText(row));
    // The final slash keeps "/home/u" from matching "/home/user2/". For "/home/u/data/" both "/"
    // (length 1) and "/home/u/" (length 8) match, and the longer wins.
    if (!path.endsWith('/')) path += '/';
    if (folder.startsWith(path) && path.size() > best_length) {
      best = row;
      best_length = path.size();
    }
  }
  // Remembered so that on_drive_changed can go back to it. Without a match it is -1, which leaves
  // the combo box with no current row.
  current_drive_ = best;
  drive_combo_->setCurrentIndex(best);
}

void InputChooser::fill_file_list() {
  // Cleared first, so a folder that cannot be read shows an empty list and not the entries of the
  // one before.
  file_list_->clear();
  std::vector<std::pair<QString, int>> entries;
  if (DIR* d = opendir(folder_.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      const int kind = file_kind(folder_, name, filter_);
      if (kind <= 0) continue;
      const bool folder = kind == kBitmapParentFolder || kind == kBitmapHpLibrary || kind == kBitmapUserLibrary ||
                          kind == kBitmapFolder;
      // The parent is stored with a blank before its dots. Its text is never used for a path:
      // on_double_click knows the parent by its kind.
      entries.push_back({entry_key(kind, name == ".." ? " .." : name), kind | (folder ? kFolderFlag : 0)});
    }
    closedir(d);
  }
  // Sorted by the key: kinds group, names in each kind without regard to case.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const int c = QString::compare(a.first, b.first, Qt::CaseInsensitive);
    // Names that differ only in case compare equal above; the exact comparison gives them a fixed
    // order whatever order readdir returned.
    return c != 0 ? c < 0 : a.first < b.first;
  });
  for (const auto& [text, data] : entries) file_list_->add_item(text, data);
}

QListWidgetItem* InputChooser::entry(const QString& name) const {
  // The first four characters are the kind, so only the rest is compared, and case counts.
  for (int i = 0; i < file_list_->count(); ++i)
    if (file_list_->item(i)->text().mid(4) == name) return file_list_->item(i);
  return nullptr;
}

QStringList InputChooser::chosen_paths() const {
  QStringList paths;
  for (const std::string& name : chosen_) paths << QString::fromStdString(folder_ + name);
  return paths;
}

bool InputChooser::open_folder(const std::string& folder) {
  int error = 0;
  // A path that is too long is never handed to can_list, so error stays 0 and selects the message
  // about the length.
  if (folder.size() > platform::kMaxPath || !can_list(folder, &error)) {
    const std::string why = error ? std::strerror(error) : "the path is too long";
    QMessageBox::warning(this, ProgressWindow::box_caption(),
                         QString::fromStdString("Cannot open folder \"" + folder + "\": " + why));
    return false;
  }
  // The members change only after the folder has proved listable; a refusal leaves the chooser
  // where it was. The two calls below read folder_ and must follow.
  folder_ = folder;
  path_edit_->setText(QString::fromStdString(folder_));
  select_current_drive();
  fill_file_list();
  return true;
}

void InputChooser::on_double_click(QListWidgetItem* item) {
  if (!item) return;
  const int data = item->data(Qt::UserRole).toInt();
  // Library folders carry the flag as well, so a double-click looks inside them; Open is the way
  // to choose one as an input.
  if (data & kFolderFlag) {
    if ((data & 0xFFFF) == kBitmapParentFolder) {
      // The folder loses its last part.
      std::string parent = folder_.substr(0, folder_.size() - 1);
      // "/data/run/" has lost its final slash above, and cutting after the last remaining one
      // gives "/data/". The root would give an empty text, and nothing is opened.
      parent = parent.substr(0, parent.rfind('/') + 1);
      if (!parent.empty()) open_folder(parent);
    } else {
      open_folder(folder_ + item->text().mid(4).toStdString() + "/");
    }
    return;
  }
  // While the list allows several selections a double-click on a file does not close the chooser.
  if (!multiple_) accept();
}

void InputChooser::on_drive_changed(int row) {
  if (row < 0) return;
  std::string path = drive_combo_->delegate()->shown_text(drive_combo_->itemText(row)).toStdString();
  if (path.empty() || path.back() != '/') path += '/';
  // Tested here before open_folder does so, because a failure has its own message and the combo
  // box, already on the new row, must return to the old one.
  if (!can_list(path, nullptr)) {
    QMessageBox::warning(this, ProgressWindow::box_caption(),
                         QString("Error! Cannot get current directory for the %1: drive")
                             .arg(drive_combo_->delegate()->shown_text(drive_combo_->itemText(row))));
    drive_combo_->setCurrentIndex(current_drive_);
    return;
  }
  open_folder(path);
}

void InputChooser::on_instrument_changed(int row) {
  filter_ = instrument_combo_->itemData(row).toInt();
  fill_file_list();
}

void InputChooser::accept() {
  // Names from an earlier Open must not remain in the result.
  chosen_.clear();
  QListWidgetItem* only_folder = nullptr;
  int folders = 0;
  for (int i = 0; i < file_list_->count(); ++i) {
    QListWidgetItem* item = file_list_->item(i);
    if (!item->isSelected()) continue;
    const int kind = item->data(Qt::UserRole).toInt() & 0xFFFF;
    // The parent and plain folders are no inputs.
    if (kind == kBitmapParentFolder || kind == kBitmapFolder) {
      ++folders;
      only_folder = item;
      continue;
    }
    if (kind > 0) chosen_.push_back(item->text().mid(4).toStdString());
  }
  // Plain folders matter only when nothing else was chosen; selected beside an input they are
  // ignored.
  if (chosen_.empty() && folders > 0) {
    // Open on one folder goes into it; on several nothing happens.
    if (folders == 1) on_double_click(only_folder);
    return;
  }
  // An empty selection gets here too, so a caller must expect an accepted chooser without paths.
  QDialog::accept();
}

}  // namespace ui
