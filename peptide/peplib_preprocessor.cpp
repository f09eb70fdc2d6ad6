/*
 * Rewrites an MSP library in two passes over one seekable input. The first pass runs for sorting
 * or sample numbering: it notes each usable spectrum's m/z, offset and length and gathers the
 * source names, which are numbered once the pass is over. The second pass sends line after line
 * through edit_msp_comment into the output, in file order or, when sorting, spectrum by spectrum
 * through the noted offsets. Numbers depend on the whole set of names, so no line may be written
 * before the first pass ends. Both passes must start behind the byte-order mark and split lines by
 * the same line-end setting.
 */
#include "peptide/peplib_preprocessor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/progress_sink.h"
#include "core/text_file.h"
#include "formats/text_encoding.h"
#include "peptide/peplib_comment.h"
#include "platform/ascii.h"

namespace peptide {

namespace {

struct Options {
  bool s2n = false, mzu = false, mzua = false, rpn1 = false, rgi1 = false, rsp1 = false, rtr1 = false;
  bool rhom = false, sort = false;
  int nhom = 0;
  int mpnl = 128;
  std::vector<std::string> files;  // input, output, references, overflow, log
};

// Options and file names of entries 1 to 16. A "/" entry that is no option
// word is a path (paths begin with "/" here).
Options parse_options(const std::vector<std::string>& args) {
  // Entry 0, the program name, is skipped. Options may stand anywhere between the file names,
  // since a file is known only by its position among the files.
  Options o;
  static const struct {
    const char* word;
    bool Options::*flag;
  } kSwitches[] = {{"S2N", &Options::s2n},   {"MZU", &Options::mzu},   {"MZUA", &Options::mzua},
                   {"RPN1", &Options::rpn1}, {"RGI1", &Options::rgi1}, {"RSP1", &Options::rsp1},
                   {"RTR1", &Options::rtr1}, {"RHOM", &Options::rhom}, {"SORT", &Options::sort}};
  // Entries after index 16 are ignored.
  const size_t last = std::min<size_t>(args.size(), 17);
  for (size_t i = 1; i < last; ++i) {
    const std::string& a = args[i];
    // An empty entry is kept as a file, because dropping it would shift the later names into the
    // wrong slots.
    if (a.empty() || (a[0] != '-' && a[0] != '/')) {
      o.files.push_back(a);
      continue;
    }
    const std::string word = ascii::upper(a.substr(1));
    bool known = false;
    for (const auto& sw : kSwitches)
      if (word == sw.word) known = o.*sw.flag = true;
    // "NHOM" and "MPNL" take a number, written after them or as the next entry.
    for (const char* numbered : {"NHOM", "MPNL"}) {
      // Digits or nothing may follow the word: "NHOM5" and "NHOM" match, while "/NHOMES" does not
      // and is then taken as a path.
      if (known || word.compare(0, 4, numbered) != 0 || word.find_first_not_of("0123456789", 4) != std::string::npos)
        continue;
      known = true;
      std::string n = word.substr(4);
      // The next entry is consumed even when it is no number; atoi then gives 0 and the limits
      // below keep the default.
      if (n.empty() && i + 1 < last) n = args[++i];
      const int value = std::atoi(n.c_str());
      // NHOM must be above 0 and MPNL at least 32; with "-MPNL" "20" the limit stays 128.
      if (numbered[0] == 'N' && value > 0) o.nhom = value;
      if (numbered[0] == 'M' && value >= 32) o.mpnl = value;
    }
    // An unknown "-" word is dropped without a message. A path is stored as given, not in the
    // upper-case form used for matching.
    if (!known && a[0] == '/') o.files.push_back(a);
  }
  return o;
}

// The preprocessor's own messages: into its log file when one is open, else
// into the run log.
class Messages {
 public:
  explicit Messages(TextFile* file) : file_(file) {}
  void say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // A longer message is cut to 4,095 characters. The finished text goes to log_printf through
    // "%s", so a percent sign in a file name is not read as a format.
    char text[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (file_)
      text_file_puts(file_, text);
    else
      log_printf("%s", text);
  }

 private:
  TextFile* file_;
};

// Whole lines of the input, each with its line end; a lone CR ends a line
// only in a file whose lines end with CR alone.
class LineReader {
 public:
  // Works directly on the file's buffer fields, so a line may be longer than the buffer and is
  // gathered over several fills.
  LineReader(TextFile* f, bool cr_lines) : f_(f), cr_lines_(cr_lines) {}
  // Next line into `line` and its offset; false at the end.
  bool next(std::string& line, int64_t* offset) {
    line.clear();
    *offset = text_file_tell(f_);
    for (;;) {
      // A last line without a line end is still returned; the call after it finds nothing to add
      // to the cleared line and returns false.
      if (f_->pos >= f_->lim && !text_file_fill(f_)) return !line.empty();
      const unsigned char* b = f_->buf + f_->pos;
      const size_t n = f_->lim - f_->pos;
      const void* lf = std::memchr(b, '\n', n);
      size_t k = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - b) : n;
      // The search for CR stops at the LF already found, so whichever comes first ends the line.
      if (cr_lines_) {
        const void* cr = std::memchr(b, '\r', k);
        if (cr) k = static_cast<size_t>(static_cast<const unsigned char*>(cr) - b);
      }
      line.append(reinterpret_cast<const char*>(b), k);
      f_->pos += k;
      // No line end in the buffered bytes: take them all and refill.
      if (k == n) continue;
      const char c = static_cast<char>(b[k]);
      line.push_back(c);
      ++f_->pos;
      // Reached in CR files only. CR LF counts as one line end; any other character read ahead is
      // put back for the next line.
      if (c == '\r') {
        const int next = text_file_getc(f_);
        if (next == '\n')
          line.push_back('\n');
        else if (next >= 0)
          text_file_ungetc(next, f_);
      }
      return true;
    }
  }

 private:
  TextFile* f_;
  bool cr_lines_;
};

// The value after a key line's colon ("Precursormz: 500.25").
bool key_line_value(const std::string& line, const char* key, double* value) {
  // The first letter is compared before the whole key because this runs on nearly every line of a
  // sorted run.
  if (line.empty() || ascii::to_lower(line[0]) != ascii::to_lower(key[0]) || !ascii::starts_with_nocase(line, key))
    return false;
  const char* p = line.c_str() + std::strlen(key);
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  *value = std::strtod(p, &end);
  // A key without a number still counts as found, with value 0, so that the caller can warn about
  // it.
  if (end == p) *value = 0.0;
  return true;
}

std::string without_line_end(const std::string& line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return line.substr(0, n);
}

struct SortEntry {
  double mz;
  int64_t offset;  // of the spectrum's "Name:" line
  int64_t length;  // bytes up to the next "Name:" line or the end
};

// Everything one run holds open; closed on every path.
struct Files {
  // An input handed in by the caller stays open when the run ends; own_input marks one opened
  // here.
  TextFile* input = nullptr;
  bool own_input = false;
  TextFile* output = nullptr;
  TextFile* references = nullptr;
  TextFile* overflow = nullptr;
  TextFile* log = nullptr;
  ~Files() {
    if (own_input && input) text_file_close(input);
    for (TextFile* f : {output, references, overflow, log})
      if (f) text_file_close(f);
  }
};

bool cancel_requested(int64_t position) { return report_progress(0, position) != 0 || g_bCancelRequested; }

}  // namespace

// The log is opened first so that all later messages can go into it. Files closes what is open on
// every return, so the early returns need no clean-up.
int shorten_peplib_msp(const std::vector<std::string>& args, TextFile* input) {
  const Options o = parse_options(args);
  // An empty name stands for a file not given.
  auto file = [&o](size_t k) { return k < o.files.size() && !o.files[k].empty() ? o.files[k].c_str() : nullptr; };
  Files f;
  // The log is appended to, while the output, references and overflow files are started anew.
  if (file(4)) {
    f.log = text_file_open(file(4), "a");
    if (!f.log) {
      log_printf("Cannot open \"%s\". Terminating.\n", file(4));
      return kPeplibTextFileFailed;
    }
  }
  Messages say(f.log);
  // Ends before the input or output is opened, so no output file appears although the result is
  // kPeplibDone.
  if (!(o.s2n || o.mzu || o.mzua || o.rpn1 || o.rgi1 || o.sort)) {
    say.say("Nothing to do. Terminating.\n");
    return kPeplibDone;
  }
  f.input = input;
  if (!f.input && file(0)) {
    f.input = text_file_open(file(0), "r");
    f.own_input = true;
  }
  if (!f.input) {
    say.say("Cannot open input MSP \"%s\". Terminating.\n", file(0) ? file(0) : "");
    return kPeplibMspFailed;
  }
  if (!file(1) || !(f.output = text_file_open(file(1), "w"))) {
    say.say("Cannot create output MSP \"%s\". Terminating.\n", file(1) ? file(1) : "");
    return kPeplibMspFailed;
  }
  // Both files are optional: without a name the slot stays null, and later code tests for that.
  for (size_t k : {size_t{2}, size_t{3}}) {
    TextFile*& slot = k == 2 ? f.references : f.overflow;
    if (file(k) && !(slot = text_file_open(file(k), "w"))) {
      say.say("Cannot create \"%s\". Terminating.\n", file(k));
      return kPeplibTextFileFailed;
    }
  }

  // The input's byte-order mark stays at the start of the output; its line
  // ends decide whether a lone CR ends a line.
  unsigned char sample[kEncodingSample];
  // pread leaves the file position and the buffer alone, so this works on a caller's open file
  // too. A failed read counts as an empty sample.
  ssize_t got = ::pread(f.input->fd, sample, sizeof sample, 0);
  if (got < 0) got = 0;
  const bool bom = got >= 3 && sample[0] == 0xEF && sample[1] == 0xBB && sample[2] == 0xBF;
  const bool cr_lines = has_cr_line_ends(sample, static_cast<size_t>(got));
  // Skipping the mark matters for sorting: with it in front, the first "Name:" would not be at the
  // start of its line.
  const int64_t first = bom ? 3 : 0;
  if (bom) text_file_write(f.output, sample, 3);

  CommentEditOptions edit;
  edit.mzu_mode = o.mzua ? 2 : o.mzu ? 1 : 0;
  edit.s2n = o.s2n;
  edit.rpn1 = o.rpn1;
  edit.rgi1 = o.rgi1;
  edit.rsp1 = o.rsp1;
  edit.rtr1 = o.rtr1;
  edit.rhom = o.rhom;
  edit.nhom = o.nhom;
  edit.protein_limit = o.mpnl;

  SourceTable sources;
  std::vector<SortEntry> entries;
  std::string line;
  int64_t offset = 0;
  long comments = 0, saved_sources = 0;
  try {
    // Pass 1: sort entries and source names.
    if (o.s2n || o.sort) {
      // Seeks explicitly because a caller's input may stand anywhere.
      text_file_seek(f.input, first, SEEK_SET);
      LineReader reader(f.input, cr_lines);
      // Stays -1 until the first "Name:" line; m/z values before that belong to no spectrum and
      // are not taken.
      int64_t spectrum = -1;
      bool has_mz = false;
      // Called at each "Name:" line and once at the end of input. The last entry belongs to the
      // current spectrum only while has_mz is set; otherwise it is the previous spectrum's and
      // must not be touched. A spectrum starting at 1000 with the next one at 1450 gets length
      // 450.
      auto close_spectrum = [&](int64_t end) {
        if (spectrum < 0) return;
        if (!has_mz)
          say.say("Error: Spectrum ignored: No precursor m/z for spec offset=%lld\n", static_cast<long long>(spectrum));
        else
          entries.back().length = end - spectrum;
      };
      auto take_mz = [&](double mz, const std::string& text) {
        if (mz < 2.0)
          say.say("Warn: Suspicious precursor m/z=%g spec offset=%lld for %s\n", mz, static_cast<long long>(spectrum),
                  without_line_end(text).c_str());
        // Zero, negative and NaN values are dropped, which also keeps the sort's comparison valid.
        // A value such as 1.5 is warned about but used.
        if (!(mz > 0.0)) return;
        // A later value replaces the earlier one instead of adding a second entry, which would
        // write the spectrum twice. A "Precursormz:" line thus wins over a comment's value,
        // whichever comes first.
        if (has_mz) {
          entries.back().mz = mz;
        } else {
          entries.push_back({mz, spectrum, 0});
          has_mz = true;
        }
      };
      size_t label_end = 0;
      double mz = 0.0;
      while (reader.next(line, &offset)) {
        if (o.sort && !line.empty() && (line[0] == 'N' || line[0] == 'n') && ascii::starts_with_nocase(line, "Name:")) {
          close_spectrum(offset);
          spectrum = offset;
          has_mz = false;
        } else if (o.sort && spectrum >= 0 && key_line_value(line, "Precursormz:", &mz)) {
          take_mz(mz, line);
        } else if (is_comment_line(line, &label_end)) {
          // Changes only the copy in memory; offsets and lengths still describe the raw input,
          // which the second pass reads again.
          clean_comment_chars(line, label_end);
          if (++comments % 100 == 0 && cancel_requested(offset)) {
            say.say("MSP file reading was interrupted by the user.\n");
            return kPeplibStopped;
          }
          // A view into line, so line must stay unchanged while body is in use. Leading blanks go
          // because a key at the text's start is matched without its blank.
          std::string_view body(line.c_str() + label_end, line.size() - label_end);
          while (!body.empty() && body.front() == ' ') body.remove_prefix(1);
          MspItem item;
          // The comment is only a fallback while the spectrum has no m/z, with Mz_exact tried
          // before Parent.
          if (o.sort && spectrum >= 0 && !has_mz &&
              (find_msp_item(body, " Mz_exact=", &item) || find_msp_item(body, " Parent=", &item))) {
            // The copy supplies the terminating NUL strtod needs. For a quoted value the opening
            // quote is skipped and strtod stops at the closing one.
            const std::string value(body.substr(item.value + (item.quoted ? 1 : 0), item.end - item.value));
            take_mz(std::strtod(value.c_str(), nullptr), line);
          }
          if (o.s2n && find_msp_item(body, " Sample=", &item))
            saved_sources += collect_sources(body.substr(item.value, item.end - item.value), sources);
        }
      }
      // The last spectrum has no following "Name:" line, so the end of input closes it.
      close_spectrum(text_file_tell(f.input));
    }
    say.say("Parsed %ld comments, saved %ld sources\n", comments, saved_sources);
    long number = 0;
    // Numbers follow the table's case-blind order, not the order of appearance: "yeast" read
    // before "Human" still gives Human 1 and yeast 2.
    for (auto& [name, text] : sources) {
      text = std::to_string(++number);
      if (f.references) text_file_printf(f.references, "%s:%s\n", text.c_str(), name.c_str());
    }
    say.say("Saved %ld unique source names\n", number);
  } catch (const std::bad_alloc&) {
    say.say("Out of memory. Terminating.\n");
    return kPeplibStopped;
  }

  // Pass 2: every line through the comment edits into the output.
  CommentEditCounters counters;
  long edited = 0, sp = 0, tr = 0, gi = 0, tx = 0, too_long = 0, special = 0, written_comments = 0;
  bool cancelled = false;
  // Edits the text in place, then counts and writes it.
  auto write_line = [&](std::string& text) {
    const unsigned bits = edit_msp_comment(text, sources, f.overflow, counters, edit);
    size_t label_end = 0;
    if (is_comment_line(text, &label_end)) {
      // Removing control characters alone does not count as an edit; it has its own counter.
      if (bits & ~static_cast<unsigned>(kEditSpecialChars)) ++edited;
      if (bits & kEditRsp1) ++sp;
      if (bits & kEditRtr1) ++tr;
      if (bits & kEditRgi1) ++gi;
      if (bits & kEditRpn1) ++tx;
      if (bits & kEditTooLong) ++too_long;
      if (bits & kEditSpecialChars) ++special;
      // Only sets the flag. The current line is still written, and in a sorted run so is the rest
      // of its spectrum, because the line loop does not test the flag.
      if (++written_comments % 100 == 0 && cancel_requested(-1)) cancelled = true;
    }
    text_file_write(f.output, text.data(), text.size());
  };
  try {
    if (o.sort) {
      say.say("Sorting %ld spectra by m/z...\n", static_cast<long>(entries.size()));
      // std::sort does not keep equal elements in order, so the offset decides ties and spectra of
      // equal m/z stay in input order.
      std::sort(entries.begin(), entries.end(), [](const SortEntry& a, const SortEntry& b) {
        return a.mz < b.mz || (a.mz == b.mz && a.offset < b.offset);
      });
      say.say("Completed\n");
      std::string chunk;
      // Only noted spectra are written here, so text before the first "Name:" line and spectra
      // without an m/z do not reach the output.
      for (size_t k = 0; k < entries.size() && !cancelled; ++k) {
        const SortEntry& e = entries[k];
        chunk.resize(static_cast<size_t>(e.length));
        ssize_t done = 0;
        // pread may return fewer bytes than asked for, or be interrupted by a signal, so reading
        // goes on until the length is reached.
        while (done < e.length) {
          const ssize_t r = ::pread(f.input->fd, chunk.data() + done, static_cast<size_t>(e.length - done),
                                    static_cast<off_t>(e.offset + done));
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          done += r;
        }
        if (done != e.length) {
          say.say("Cannot fseek pos=%lld\n", static_cast<long long>(e.offset));
          continue;
        }
        // A spectrum that ended the file without a line end gets one, so that
        // the next one still begins a line.
        if (!chunk.empty() && chunk.back() != '\n' && chunk.back() != '\r') chunk += cr_lines ? "\r" : "\n";
        size_t at = 0;
        while (at < chunk.size()) {
          size_t end = chunk.find(cr_lines ? '\r' : '\n', at);
          end = end == std::string::npos ? chunk.size() : end + 1;
          if (cr_lines && end < chunk.size() && chunk[end] == '\n') ++end;
          // A copy, since editing may change the line's length; at and end must keep pointing into
          // the unchanged chunk.
          line.assign(chunk, at, end - at);
          write_line(line);
          at = end;
        }
        // Also asks by spectra, so that a library with few comments can still be cancelled.
        if (k % 100 == 99 && cancel_requested(-1)) cancelled = true;
      }
    } else {
      text_file_seek(f.input, first, SEEK_SET);
      LineReader reader(f.input, cr_lines);
      while (!cancelled && reader.next(line, &offset)) write_line(line);
    }
  } catch (const std::bad_alloc&) {
    say.say("Out of memory. Terminating.\n");
    return kPeplibStopped;
  }

  say.say("Saved edited: %ld comments, %ld(SP:%ld TR:%ld GI:%ld TX:%ld) ProtNames. g_nMaxCommentLen=%ld Num>%d: %ld "
          "NumOvflw=%ld\n",
          edited, sp + tr + gi + tx, sp, tr, gi, tx, counters.longest, kMaxCommentText, too_long,
          counters.overflow_records);
  if (special) say.say("WARNING: Removed/replaced special characters in %ld comments\n", special);
  int result = kPeplibDone;
  const bool read_error = f.input->error;
  // Flushing here brings late write failures into the result; the closing in ~Files reports
  // nothing.
  const bool write_error = text_file_flush(f.output) != 0 || f.output->error ||
                           (f.overflow && text_file_flush(f.overflow) != 0) ||
                           (f.references && text_file_flush(f.references) != 0);
  // A cancelled run reports kPeplibStopped even when a read or write error occurred as well.
  if (cancelled) {
    say.say("MSP file reading was interrupted by the user.\n");
    result = kPeplibStopped;
  } else if (read_error || write_error) {
    say.say("MSP file reading encountered error=%d\n", errno ? errno : 1);
    result = kPeplibMspFailed;
  } else {
    say.say("MSP file reading complete.\n");
  }
  // The references file was created before it was known whether there were names, so an empty one
  // is removed. The slot is cleared to keep ~Files from closing it again.
  if (sources.empty() && f.references) {
    text_file_close(f.references);
    f.references = nullptr;
    std::remove(file(2));
  }
  return result;
}

int run_shorten_peplib_msp(const char* input_name, const char* output_name, const char* references_name,
                           const char* overflow_name, const char* log_name, TextFile* input) {
  // These 12 entries and the five names fill indexes 0 to 16, exactly what parse_options reads;
  // one more option here would push the log name out. A null name becomes an empty entry to hold
  // its place.
  std::vector<std::string> args = {"msp2peplib", "-MPNL", "128", "-NHOM", "5", "-S2N", "-MZUA", "-RPN1",
                                   "-RGI1",     "-RTR1", "-RSP1", "-SORT"};
  for (const char* name : {input_name, output_name, references_name, overflow_name, log_name})
    args.push_back(name ? name : "");
  return shorten_peplib_msp(args, input);
}

}  // namespace peptide
