/*
 * Lets the user pick a folder in Qt's directory dialog and hands it back in the caller's string,
 * which keeps its old value when a call returns false.
 */
#include "ui/folder_picker.h"

#include <QFileDialog>

#include "platform/paths.h"

namespace ui {

std::string picker_start_folder(const std::string& text) {
  // "/data//" becomes "/data", and "//" becomes "/".
  std::string folder = platform::to_slashes(text);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool pick_directory(QWidget* parent, std::string& folder, const QString& title) {
  const QString start = QString::fromStdString(picker_start_folder(folder));
  const QString chosen = QFileDialog::getExistingDirectory(
      parent, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (chosen.isEmpty()) return false;
  const std::string path = chosen.toStdString();
  // A path too long for the program is refused, never cut.
  if (path.size() > platform::kMaxPath) return false;
  folder = path;
  return true;
}

}  // namespace ui
