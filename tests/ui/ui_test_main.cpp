// The dialog program's test program: `morvadel_ui_tests SUITE [QTest
// options]` runs one suite, without a suite name every suite.
#include <QApplication>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "engine/hooks.h"
#include "userlib/file_set.h"

namespace ui_testing {
std::map<std::string, std::function<QObject*()>>& suites();
}

namespace {

// The offscreen platform says that it cannot raise windows or pass size
// hints on; those lines would bury the tests' own output.
QtMessageHandler g_standard_handler = nullptr;

void quiet_platform_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith("This plugin does not support")) return;
  if (g_standard_handler)
    g_standard_handler(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
  g_standard_handler = qInstallMessageHandler(quiet_platform_messages);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  install_hooks();
  userlib::start_database();
  std::vector<char*> args(argv, argv + argc);
  std::string only;
  if (args.size() > 1 && ui_testing::suites().count(args[1])) {
    only = args[1];
    args.erase(args.begin() + 1);
  }
  int failures = 0;
  for (auto& [name, make] : ui_testing::suites()) {
    if (!only.empty() && name != only) continue;
    std::unique_ptr<QObject> suite(make());
    failures += QTest::qExec(suite.get(), static_cast<int>(args.size()), args.data());
  }
  userlib::stop_database();
  return failures == 0 ? 0 : 1;
}
