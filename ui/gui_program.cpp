#include "ui/gui_program.h"

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "engine/application.h"
#include "engine/command_line.h"
#include "engine/convert_handler.h"
#include "engine/main_dialog_model.h"
#include "engine/startup.h"
#include "engine/terminal_progress_sink.h"
#include "ui/main_dialog.h"

namespace {

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) return false;
    else if (std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

}  // namespace

bool gui_display_available() {
  return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("QT_QPA_PLATFORM");
}

int run_morvadel_gui(int argc, char** argv) {
  // Without a display Qt would abort; "--help" needs none.
  if (!gui_display_available() && !asks_for_help(argc, argv)) {
    std::fputs("morvadel-gui: no display: neither DISPLAY nor WAYLAND_DISPLAY nor QT_QPA_PLATFORM is set "
               "(use morvadel for conversions without a display).\n",
               stderr);
    return kConvertNoInput;
  }
  // Ctrl-C and SIGTERM cancel a run as they do for morvadel.
  install_cancel_signal_handlers();

  int status = kConvertNoInput;
  {
    ProgramSession session("morvadel-gui");
    const ProgramSession::Start start = session.begin(argc, argv);
    if (start == ProgramSession::Start::help_shown) return 0;
    if (start == ProgramSession::Start::failed) return kConvertNoInput;
    if (session.output_folder_failed()) {
      std::fputs("morvadel-gui: the output folder cannot be used.\n", stderr);
      return kConvertNoInput;
    }
    if (session.setting_refused()) {
      std::fputs("morvadel-gui: a setting on the command line cannot be used; nothing is converted.\n", stderr);
      return kConvertNoInput;
    }
    // Qt sees none of the program's own switches ("-Background" and the
    // like would be taken for Qt's options).
    static int qt_argc = 1;
    static char* qt_argv[] = {argv[0], nullptr};
    QApplication application(qt_argc, qt_argv);
    QApplication::setApplicationName("Dravik Converter");
    QApplication::setOrganizationName("VORN");
    // QApplication took the user's locale; the engine reads and writes
    // numbers in the "C" locale, as the command-line program does.
    std::setlocale(LC_ALL, "C");

    CDravik32Dlg& model = session.dialog();
    model.initialize();
    ui::MainDialog dialog(model, &session);
    if (g_bBackground)
      dialog.showMinimized();
    else
      dialog.show();
    dialog.exec();
    status = dialog.exit_status();
  }
  set_progress_sink(nullptr);
  return status;
}
