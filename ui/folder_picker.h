// The folder picker of the main dialog's "..." buttons.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace ui {

// The folder the picker opens at for the text of a folder edit: "\" read as
// "/", and a trailing "/" removed unless the text is the root itself.
std::string picker_start_folder(const std::string& text);

// Asks for a folder with `title`, starting at `folder`. True when one was
// chosen; `folder` then holds its path.
bool pick_directory(QWidget* parent, std::string& folder, const QString& title);

}  // namespace ui
