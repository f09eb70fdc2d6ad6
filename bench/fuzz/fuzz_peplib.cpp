// libFuzzer target: peak annotations, m/z-and-annotation records and the
// peptide-library preprocessor. The input bytes are used three times: as one
// annotation text (parsed in simple and extended mode and packed); as peak
// lines (NUL-separated at every line break) built into records as a
// compound, a peptide and a glycopeptide, each decoded back to its length;
// and as an MSP peptide library rewritten by the preprocessor with the
// converter's option set, whose comments must then fit into 2,047
// characters.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/fuzz/fuzz_input.h"
#include "core/messages.h"
#include "peptide/mzbin_record.h"
#include "peptide/peak_annotations.h"
#include "peptide/peplib_comment.h"
#include "peptide/peplib_preprocessor.h"

namespace {

QuietSink g_quiet;
FuzzInputFile g_input;
std::string g_folder;

void setup_once() {
  g_input.open();
  set_progress_sink(&g_quiet);
  g_bBackground = 1;
  g_nLogLevel = 20;
  std::snprintf(g_szLogFile, sizeof g_szLogFile, "%s", "/dev/null");
  char folder[] = "/tmp/fuzz_peplib.XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  g_folder = folder;
}

void annotations(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (int extended = 0; extended <= 1; ++extended) {
    peptide::PeakAnnotation a{};
    a.mz = 500.0;
    a.intensity = 10.0;
    peptide::parse_peak_annotation(text.c_str(), static_cast<int>(text.size()), "PEPTIDEK", 8, &a, 2, 600.0, extended);
    uint8_t item[8];
    uint8_t* cursor = item;
    if (peptide::pack_peak_annotation(&a, &cursor, extended ? peptide::kItemsExtended : peptide::kItemsAnnotated) < 0)
      std::abort();
  }
}

void records(const uint8_t* data, size_t size) {
  std::string lines(reinterpret_cast<const char*>(data), size);
  int count = 0;
  for (char& c : lines)
    if (c == '\n') {
      c = '\0';
      ++count;
    }
  lines += '\0';
  ++count;
  PepData pep{};
  pep.kind = 3;
  pep.charge = 2;
  pep.nSeqLength = 8;
  std::snprintf(pep.szPepName, sizeof pep.szPepName, "PEPTIDEK/2\n1/3,C,CAM");
  pep.nNameLength = 10;
  pep.nModsLength = 9;
  const std::string comment(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  for (int form = 0; form < 3; ++form) {
    peptide::MzbinInput in;
    in.peak_lines = lines.data();
    in.peak_lines_length = static_cast<int>(lines.size());
    in.peak_count = count;
    in.names = comment.c_str();
    in.comment = comment.c_str();
    in.formula = comment.c_str();
    in.pep = form ? &pep : nullptr;
    in.extended = form == 2;
    uint8_t* record = nullptr;
    peptide::MzbinProteinInfo protein;
    const int n = peptide::build_mzbin_record(in, &record, &protein);
    if (n <= 0) std::abort();
    if (n < peptide::kMzbinHeaderSize || peptide::get_u32(record + 28) > static_cast<uint32_t>(n)) std::abort();
    if (peptide::sort_mzbin_record_peaks(record, n) != 1) std::abort();
    std::free(record);
  }
}

void preprocess(const uint8_t* data, size_t size) {
  g_input.write(data, size);
  auto in = [](const char* name) { return g_folder + "/" + name; };
  peptide::run_shorten_peplib_msp(g_input.path, in(peptide::kPeplibTempMsp).c_str(),
                                  in(peptide::kPeplibReferences).c_str(), in(peptide::kPeplibOverflow).c_str(),
                                  in(peptide::kPeplibLog).c_str(), nullptr);
  // Every comment written fits.
  std::FILE* f = std::fopen(in(peptide::kPeplibTempMsp).c_str(), "rb");
  if (!f) std::abort();
  std::string line;
  int c;
  auto check = [&line] {
    size_t start = 0;
    if (line.compare(0, 8, "Comment:") == 0)
      start = 8;
    else if (line.compare(0, 9, "Comments:") == 0)
      start = 9;
    else
      return;
    while (start < line.size() && line[start] == ' ') ++start;
    size_t end = line.size();
    while (end > start && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
    if (end - start > static_cast<size_t>(peptide::kMaxCommentText)) std::abort();
  };
  // Lines end at LF or CR (old Mac text); a CR inside a comment is gone.
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n' || c == '\r') {
      check();
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  check();
  std::fclose(f);
  std::remove(in(peptide::kPeplibLog).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_folder.empty()) setup_once();
  annotations(data, size);
  records(data, size);
  preprocess(data, size);
  return 0;
}
