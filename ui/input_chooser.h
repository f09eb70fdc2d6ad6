// The input chooser: the program's own file chooser for inputs. A plain file
// dialog cannot pick a library folder as one item, so this one lists the
// folders and input files of a folder together, each with the bitmap of its
// kind (plain folder, HP/Agilent library folder, user library folder,
// SDFile, MSP text, JCAMP-DX), filtered by the "Instrument" row, and returns
// the chosen paths with the folder they are in. Its drive list holds the
// mounted file systems and the home folder.
#pragma once

#include <QDialog>
#include <QStringList>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidgetItem;
class QPushButton;

namespace ui {

class DrawnComboBox;
class DrawnListBox;

// The instrument rows: 0 libraries and text, 1 JCAMP-DX.
enum ChooserFilter : int {
  kFilterLibrariesAndText = 0,
  kFilterJcamp = 1,
};

// One entry of the drive list: a mounted file system or the home folder,
// with the bitmap of its kind (fixed, removable, remote, CD-ROM).
struct DriveEntry {
  std::string path;
  int bitmap;
};

// The drive list from a mount table in the form of /proc/self/mounts: the
// root first, then the home folder, then the other file systems by path.
// Kernel and memory file systems, the system's own trees (/proc, /sys,
// /dev, /run but /run/media), snap images and mount points that are no
// folder (a bind-mounted file) are left out; `is_folder` tells a folder.
std::vector<DriveEntry> drive_entries_from_mounts(const std::string& mounts, const std::string& home,
                                                  bool (*is_folder)(const std::string& path));
// The drive list of this machine (/proc/self/mounts and $HOME).
std::vector<DriveEntry> drive_entries();

// The kind of the entry `name` of `folder` (the bitmap id of EntryBitmap),
// or 0 when it is not listed: "." and "$Recycle.Bin" never; ".." as the
// parent (not in the root); a folder as an HP/Agilent library, a user
// library (filter 0 only) or a plain folder; a file by its extension (SDFile
// and MSP with filter 0, JCAMP-DX with filter 1) unless it is hidden (a name
// beginning with ".") or no regular file.
int file_kind(const std::string& folder, const std::string& name, int filter);

// A folder text as the chooser keeps it: "\" read as "/", made absolute,
// repeated separators folded, ending in "/".
std::string chooser_folder_text(const std::string& folder);

class InputChooser : public QDialog {
  Q_OBJECT

 public:
  // `folder` and `filter` start the chooser. A folder that cannot be listed
  // gives way to the current folder.
  InputChooser(const std::string& folder, int filter, QWidget* parent = nullptr);

  static const char* caption();
  // The instrument rows' texts (string resource form, "|" separated).
  static QStringList instrument_rows();

  // After Open: the folder (ending in "/"), the filter, and the chosen
  // entries as folder plus name.
  const std::string& get_folder() const { return folder_; }
  int filter() const { return filter_; }
  QStringList chosen_paths() const;

  DrawnComboBox* drive_combo() const { return drive_combo_; }
  DrawnListBox* file_list() const { return file_list_; }
  QLineEdit* path_edit() const { return path_edit_; }
  QComboBox* instrument_combo() const { return instrument_combo_; }
  QPushButton* open_button() const { return open_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

  // Lists the folder's entries by kind, then by name.
  void fill_file_list();
  // The list entry that shows `name`, or null.
  QListWidgetItem* entry(const QString& name) const;

 public slots:
  // Open: the selected library folders and files are chosen (never the
  // parent or a plain folder) and the chooser closes. A selection of one
  // folder and nothing to choose opens that folder instead.
  void accept() override;

 private:
  void build_controls();
  void fill_drive_combo();
  void select_current_drive();
  // Opens a folder entry; false (with a message) when it cannot be listed.
  bool open_folder(const std::string& folder);
  void on_double_click(QListWidgetItem* item);
  void on_drive_changed(int row);
  void on_instrument_changed(int row);

  std::string folder_;
  int filter_ = kFilterLibrariesAndText;
  bool multiple_ = true;  // the list allows several selections
  std::vector<std::string> chosen_;
  DrawnComboBox* drive_combo_ = nullptr;
  DrawnListBox* file_list_ = nullptr;
  QLineEdit* path_edit_ = nullptr;
  QComboBox* instrument_combo_ = nullptr;
  QPushButton* open_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  int current_drive_ = -1;
};

}  // namespace ui
