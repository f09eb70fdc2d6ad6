#include "core/messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/string_utils.h"
#include "platform/ascii.h"
#include "platform/paths.h"

int g_nLogLevel = 0;
char g_szLogFile[platform::kMaxPath + 1] = "";
int g_bBackground = 0;
double g_dProgressScale = 1.0;
double g_dProgressSources = 1.0;
int64_t g_llProgressRunTotal = 0;
char g_szMessageSeparator[2] = "\n";

int g_nContextId = 0;
unsigned g_nContextCas = 0;
int g_nContextRn = 0;
char g_szContextFormula[128] = "";
char g_szContextName[512] = "";
char g_szContextComment[2048] = "";
int g_nContextState = -1;
int g_nContextHeld = 0;

namespace {

ProgressSink* g_pProgressSink = nullptr;

// The log is appended to line by line. The handle stays open between lines
// (flushed after each) so that a long run does not pay an open and a close
// per message; it is reopened whenever the log file name changes.
FILE* g_pLogHandle = nullptr;
std::string g_strLogHandlePath;

FILE* log_handle() {
  if (g_pLogHandle && g_strLogHandlePath == g_szLogFile) return g_pLogHandle;
  close_log_file();
  g_pLogHandle = std::fopen(g_szLogFile, "a+");
  if (g_pLogHandle) g_strLogHandlePath = g_szLogFile;
  return g_pLogHandle;
}

bool logging_on() { return g_nLogLevel != 0 && g_szLogFile[0] != '\0'; }

// Appends text, adding a line break when it does not end with one.
void append_line_end(FILE* f, const char* format) {
  size_t n = std::strlen(format);
  if (n == 0 || format[n - 1] != '\n') std::fputc('\n', f);
}

// Lines logged while a spectrum is being read, before its context is known.
// They are written under the spectrum's context line once it is set, so the
// log never shows them under the line of the spectrum before.
struct HeldLine {
  bool leveled;  // indented under the context line
  std::string text;
};
bool g_bHolding = false;
std::vector<HeldLine> g_heldLines;
size_t g_nHeldBytes = 0;
bool g_bHeldSpilled = false;  // held lines had to be written without their context
// Held text beyond this is written at once (unindented) instead of being kept.
constexpr size_t kMaxHeldBytes = size_t{1} << 20;

// Errors echoed (stderr or the progress window) while a spectrum is read go
// there under a short line naming the input and the spectrum, as the log puts
// them under its context line; those echoed before the spectrum is named wait
// for it like the log's held lines.
std::string g_strEchoInput;  // set: the translation loop per input; read: the echo
std::vector<std::string> g_heldEchoes;
size_t g_nHeldEchoBytes = 0;
bool g_bContextEchoed = false;  // the spectrum's line has been echoed

void echo_text(const std::string& text) {
  if (g_pProgressSink)
    g_pProgressSink->echo_error(text.c_str());
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

void echo_context_line() {
  char line[sizeof g_szContextName + 64];
  std::snprintf(line, sizeof line, "ID=%ld CAS=%lu Name:\"%s\":", static_cast<long>(g_nContextId),
                static_cast<unsigned long>(g_nContextCas), g_szContextName);
  echo_text(g_strEchoInput.empty() ? std::string(line) : "\"" + g_strEchoInput + "\", " + line);
  g_bContextEchoed = true;
}

// Echoes the errors held for a spectrum, under its line when it was named.
void write_held_echoes(bool named) {
  if (g_heldEchoes.empty()) return;
  std::vector<std::string> lines;
  lines.swap(g_heldEchoes);
  g_nHeldEchoBytes = 0;
  if (named && !g_bContextEchoed) echo_context_line();
  for (const std::string& l : lines) echo_text(named ? "  " + l : l);
}

// Echoes one error line: held while its spectrum is read and not yet named,
// under the spectrum's line once it is.
void echo_error_line(const std::string& shown) {
  if (g_bHolding && g_nContextState < 0 && g_nHeldEchoBytes + shown.size() <= kMaxHeldBytes) {
    g_nHeldEchoBytes += shown.size();
    g_heldEchoes.push_back(shown);
    return;
  }
  if (g_nContextState >= 0) {
    if (!g_bContextEchoed) echo_context_line();
    echo_text("  " + shown);
    return;
  }
  echo_text(shown);
}

void write_context_line_text() {
  if (g_nContextRn != 0)
    log_printf("ID=%ld CAS=%lu VORNrn=%ld Form:\"%s\", Name:\"%s\", Comment:\"%s\":\n",
               static_cast<long>(g_nContextId), static_cast<unsigned long>(g_nContextCas),
               static_cast<long>(g_nContextRn), g_szContextFormula, g_szContextName, g_szContextComment);
  else
    log_printf("ID=%ld CAS=%lu Form:\"%s\", Name:\"%s\", Comment:\"%s\":\n",
               static_cast<long>(g_nContextId), static_cast<unsigned long>(g_nContextCas), g_szContextFormula,
               g_szContextName, g_szContextComment);
}

// Writes the held lines; indented ones get two blanks when `indent`.
void write_held_lines(bool indent) {
  if (g_heldLines.empty()) return;
  std::vector<HeldLine> lines;
  lines.swap(g_heldLines);
  g_nHeldBytes = 0;
  FILE* f = log_handle();
  if (!f) return;
  for (const HeldLine& l : lines) {
    if (indent && l.leveled) std::fputs("  ", f);
    std::fwrite(l.text.data(), 1, l.text.size(), f);
  }
  std::fflush(f);
}

// Keeps one formatted line (ending in a line break) for the spectrum being read.
void hold_line(bool leveled, std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  g_nHeldBytes += text.size();
  g_heldLines.push_back(HeldLine{leveled, std::move(text)});
  if (g_nHeldBytes > kMaxHeldBytes) {
    write_held_lines(false);
    g_bHeldSpilled = true;
  }
}

// Lines of one kind for one spectrum: after kMaxLinesOfAKind of them (a
// million dropped synonyms of one record, say) the rest are counted, and the
// count is logged when the spectrum ends. A kind is the message's format,
// or, for a format that begins with the text itself ("%s..."), the first
// characters of the text.
constexpr long kMaxLinesOfAKind = 100;
constexpr size_t kKindTextLength = 40;
struct LineKind {
  int level = 0;
  long count = 0;
  std::string last;  // the last line written of the kind
};
bool g_bCountingKinds = false;
std::vector<LineKind> g_lineKinds;  // in the order first met
std::unordered_map<std::string, size_t> g_lineKindIndex;

void clear_line_kinds() {
  g_lineKinds.clear();
  g_lineKindIndex.clear();
}

// Whether the line may be written (the kind has not reached its limit).
bool take_line_kind(int level, const char* format, const std::string& text) {
  if (!g_bCountingKinds) return true;
  const std::string key = std::strncmp(format, "%s", 2) == 0
                              ? "t" + text.substr(0, kKindTextLength)
                              : "f" + std::to_string(reinterpret_cast<uintptr_t>(format));
  const auto [it, added] = g_lineKindIndex.emplace(key, g_lineKinds.size());
  if (added) g_lineKinds.emplace_back();
  LineKind& kind = g_lineKinds[it->second];
  if (++kind.count > kMaxLinesOfAKind) return false;
  if (kind.count == kMaxLinesOfAKind) {
    kind.level = level;
    kind.last = text;
  }
  return true;
}

// The counts of the kinds that passed their limit, one line each.
void log_line_kind_counts() {
  g_bCountingKinds = false;
  const std::vector<LineKind> kinds = std::move(g_lineKinds);
  clear_line_kinds();
  for (const LineKind& kind : kinds) {
    if (kind.count <= kMaxLinesOfAKind) continue;
    std::string shown = kind.last;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    if (shown.size() > 80) shown = shown.substr(0, 77) + "...";
    log_message(kind.level, "%ld more lines like \"%s\" were left out for this spectrum\n",
                kind.count - kMaxLinesOfAKind, shown.c_str());
  }
}

std::string format_text(const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  std::vsnprintf(s.data(), s.size() + 1, format, ap);
  return s;
}

// Returns true when the message that follows is indented.
bool write_context_line() {
  if (g_nContextState < 0) {
    ++g_nContextHeld;
    return false;
  }
  if (g_nContextState == 0) {
    g_nContextState = 1;
    write_context_line_text();
    g_nContextHeld = 0;
    return true;
  }
  ++g_nContextState;
  return true;
}

int report_progress_impl(uint32_t flags, const char* text, int64_t position) {
  ProgressSink* sink = g_pProgressSink;
  if (g_bBackground && !(sink && sink->is_visible())) return 0;
  if (flags < 0xFFFF00 && (flags & 0x10)) {
    g_dProgressScale = 6.0;
    g_dProgressSources = static_cast<double>(flags >> 8) + 1.0;
    return send_progress_request(kProgressTitle, text);
  }
  if (flags < 0xFFFF00 && (flags & 0x40)) {
    g_dProgressScale = 1.0;
    g_dProgressSources = static_cast<double>(flags >> 8) + 1.0;
    return send_progress_request(kProgressTitle, text);
  }
  if ((flags & 0x50) != 0 && (flags >> 8) == 0xFFFF) return send_progress_request(kProgressLabel, text);
  if (flags & 0x20) return send_progress_request(kProgressClear, nullptr);
  return send_progress_request(kProgressPosition, nullptr, progress_percent(flags, position));
}

}  // namespace

void set_progress_sink(ProgressSink* sink) { g_pProgressSink = sink; }
ProgressSink* get_progress_sink() { return g_pProgressSink; }

int send_progress_request(int code, const char* text, int number) {
  ProgressSink* sink = g_pProgressSink;
  if (!sink) return 0;
  sink->pump_events();
  return sink->request(code, text, number);
}

int report_progress(uint32_t flags, const char* text) { return report_progress_impl(flags, text, 0); }
int report_progress(uint32_t flags, int64_t position) {
  return report_progress_impl(flags, nullptr, position);
}

int progress_percent(uint32_t flags, int64_t position) {
  if (g_llProgressRunTotal <= 0) return 0;
  if (position < 0) return -1;
  double f = static_cast<double>(position) / static_cast<double>(g_llProgressRunTotal);
  const uint32_t p = flags & 0xF7;
  if (p != 0) f *= 0.5;
  if (flags & 0x08) f += 0.5;
  double c = f + p;
  if (p == 0) {
    if (c > 1.0) c = 1.0;
    c += static_cast<double>(flags >> 8);
    double sources = g_dProgressSources < 1.0 ? 1.0 : g_dProgressSources;
    c = (c < sources ? c : sources) / sources;
  }
  return static_cast<int>(std::floor(100.0 / g_dProgressScale * c + 0.5));
}

int show_error(const char* text) {
  if (!text) text = "";
  // Logged at level 0, which also echoes it (log_message).
  if (logging_on()) return log_message(0, "%s\n", text);
  if (g_pProgressSink) return send_progress_request(kProgressMessage, text);
  // Neither a log nor a window: the error still reaches the user.
  std::fprintf(stderr, "%s\n", text);
  return 0;
}

int show_errorf(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return show_error(text);
}

int ask_yes_no(const char* text) {
  if (!text) text = "";
  if (!logging_on()) return send_progress_request(kProgressQuestion, text);
  log_printf("%s Y\n", text);
  return 1;
}

int log_message(int level, const char* format, ...) {
  // Every "L0" line (levels 0 and 1) is an error the user must see: it also
  // goes to the progress sink's echo (stderr for the terminal), logged or not.
  const bool logged = logging_on() && level <= g_nLogLevel;
  if (!logged && level > 1) return 0;
  va_list ap;
  va_start(ap, format);
  std::string text = format_text(format, ap);
  va_end(ap);
  // The limit of lines of one kind holds for the echo as for the log.
  if (!take_line_kind(level, format, text)) return 0;
  if (level <= 1) {
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    echo_error_line(shown);
  }
  if (!logged) return 0;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "L%d: ", level >= 2 ? level - 1 : 0);
  const int n = static_cast<int>(text.size());
  if (g_bHolding && g_nContextState < 0) {
    ++g_nContextHeld;
    hold_line(true, prefix + text);
    return n;
  }
  const bool indent = write_context_line();
  FILE* f = log_handle();
  if (!f) return 0;
  if (indent) std::fputs("  ", f);
  std::fputs(prefix, f);
  std::fwrite(text.data(), 1, text.size(), f);
  append_line_end(f, format);
  std::fflush(f);
  return n;
}

int log_printf(const char* format, ...) {
  if (!logging_on()) return 0;
  if (g_bHolding && g_nContextState < 0) {
    va_list ap;
    va_start(ap, format);
    std::string text = format_text(format, ap);
    va_end(ap);
    const int n = static_cast<int>(text.size());
    hold_line(false, std::move(text));
    return n;
  }
  FILE* f = log_handle();
  if (!f) return 0;
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(f, format, ap);
  va_end(ap);
  append_line_end(f, format);
  std::fflush(f);
  return n < 0 ? 0 : n;
}

int log_info(const char* text) { return log_message(4, "%s\n", text ? text : ""); }
int log_text(int level, const char* text) { return log_message(level, "%s\n", text ? text : ""); }

void close_log_file() {
  if (g_pLogHandle) std::fclose(g_pLogHandle);
  g_pLogHandle = nullptr;
  g_strLogHandlePath.clear();
}

void set_spectrum_context(int id, unsigned cas, int registry_number, const char* formula,
                          const char* names, const char* comment) {
  g_nContextId = id;
  g_nContextCas = cas;
  g_nContextRn = registry_number;
  copy_bounded(g_szContextFormula, sizeof g_szContextFormula, formula);
  copy_bounded(g_szContextName, sizeof g_szContextName, names);
  if (char* sep = std::strstr(g_szContextName, kNamesSeparator)) *sep = '\0';
  copy_bounded(g_szContextComment, sizeof g_szContextComment, comment);
  g_nContextState = 0;
  g_bContextEchoed = false;
  write_held_echoes(true);
  // Lines held while the spectrum was read go under its context line.
  if (!g_heldLines.empty() || g_bHeldSpilled) {
    const bool any_leveled = g_bHeldSpilled || std::any_of(g_heldLines.begin(), g_heldLines.end(),
                                                           [](const HeldLine& l) { return l.leveled; });
    if (any_leveled && logging_on()) {
      g_nContextState = 1;
      write_context_line_text();
    }
    write_held_lines(g_nContextState > 0);
    if (g_nContextState > 0) g_nContextState += g_nContextHeld;
    g_nContextHeld = 0;
    g_bHeldSpilled = false;
  }
}

void reset_spectrum_context() {
  g_bCountingKinds = false;
  clear_line_kinds();
  // Anything still held belongs to no spectrum: written as it came.
  write_held_lines(false);
  write_held_echoes(false);
  g_bContextEchoed = false;
  g_bHeldSpilled = false;
  g_bHolding = false;
  g_nContextState = -1;
  g_nContextHeld = 0;
}

void begin_spectrum_context() {
  reset_spectrum_context();
  g_bHolding = true;
  clear_line_kinds();
  g_bCountingKinds = true;
}

void end_spectrum_context() {
  log_line_kind_counts();
  g_bHolding = false;
  write_held_echoes(false);
  g_bContextEchoed = false;
  if (!g_heldLines.empty() || g_bHeldSpilled) {
    // No context was set: the lines are written as they came.
    write_held_lines(false);
    g_bHeldSpilled = false;
    g_nContextHeld = 0;
  }
  if (g_nContextHeld != 0) {
    g_nContextHeld = 0;
    write_context_line();
  }
  g_nContextState = -1;
}

bool spectrum_context_holding() { return g_bHolding; }

void set_echo_input_name(const char* name) { g_strEchoInput = name ? name : ""; }

void get_context_id(int* out) {
  if (out) *out = g_nContextId;
}

const char* make_date_time_text() {
  static char buf[64];
  std::time_t now = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&now, &tmv);
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d at %02d:%02d:%02d", tmv.tm_mon + 1, tmv.tm_mday,
                tmv.tm_year % 100, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

const char* get_full_path_info(const char* path, int* kind_out, int* readonly_out) {
  static char buf[platform::kMaxPath + 1];
  if (!path || !*path) return nullptr;
  std::optional<std::string> full = platform::full_path(path);
  if (!full) return nullptr;
  std::memcpy(buf, full->c_str(), full->size() + 1);
  if (kind_out || readonly_out) {
    platform::FileKind kind = platform::file_kind(*full);
    if (kind_out) *kind_out = static_cast<int>(kind);
    if (readonly_out)
      *readonly_out = kind != platform::FileKind::missing && platform::is_read_only(*full) ? 1 : 0;
  }
  return buf;
}

namespace {

// Checks a candidate log path and makes its folder. Returns false when the
// path cannot be used as a log file.
bool take_log_path(const std::string& wanted, int* result_flag) {
  int kind = 0, readonly = 0;
  const char* full = get_full_path_info(wanted.c_str(), &kind, &readonly);
  const bool had_log = g_szLogFile[0] != '\0';
  if (!full || kind == 2 || (kind == 1 && readonly)) {
    if (!full)
      show_error(("ERROR: log file path is too long or invalid: \"" + wanted + "\"").c_str());
    if (!had_log) g_nLogLevel = 0;
    if (full && kind == 1 && readonly) show_error("ERROR: .log file is read-only");
    return false;
  }
  const std::string path(full);
  if (kind == 0) {
    const std::string folder = platform::folder_of(path);
    if (!folder.empty() && platform::file_kind(folder) != platform::FileKind::folder) {
      const bool created = folder.size() < platform::kMaxPath && create_folder_path(folder.c_str()) >= 0;
      if (result_flag) *result_flag = created ? 1 : -1;
      if (!created) {
        // The log cannot be written there: keep the earlier log, or log
        // nothing. The caller reports the failure.
        if (!had_log) g_nLogLevel = 0;
        return false;
      }
    }
  }
  std::memcpy(g_szLogFile, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

int open_log_file(int level, const char* name, int* result_flag) {
  if (level != 0)
    g_nLogLevel = level;
  else if (name && *name)
    g_nLogLevel = 1;
  if (result_flag) *result_flag = 0;
  if (g_nLogLevel == 0) return 0;
  if (name && *name) {
    take_log_path(name, result_flag);
  } else if (g_szLogFile[0] == '\0') {
    const std::string program = platform::program_file_path();
    if (program.empty()) {
      g_nLogLevel = 0;
      return 0;
    }
    const std::string cwd = platform::current_folder();
    take_log_path(platform::join_path(cwd, platform::stem_of(program) + ".LOG"), result_flag);
  }
  return g_nLogLevel;
}

int create_folder_path(const char* path_in) {
  if (!path_in || !*path_in) return -1;
  std::string path = platform::to_slashes(path_in);
  if (path.size() > platform::kMaxPath) {
    show_error(("ERROR: folder path is too long: \"" + ascii::shown_value(path) + "\"").c_str());
    errno = ENAMETOOLONG;
    return -1;
  }
  if (path.back() != '/') path += '/';
  int longest = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' || i == 0) continue;  // the root needs no test
    const std::string prefix = path.substr(0, i);
    if (prefix.back() == '/') continue;  // repeated separators
    switch (platform::file_kind(prefix)) {
      case platform::FileKind::folder:
        longest = static_cast<int>(prefix.size());
        break;
      case platform::FileKind::file:
        return -2;
      case platform::FileKind::missing:
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
          const int err = errno;
          char msg[platform::kMaxPath + 80];
          std::snprintf(msg, sizeof msg, "Fatal error: cannot create folder \"%s\" errno=%d",
                        prefix.c_str(), err);
          show_error(msg);
          errno = err;  // for the caller's message
          return -1;
        }
        break;
    }
  }
  return longest;
}
