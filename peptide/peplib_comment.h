// The comment edits of the peptide-library preprocessor: a "Comment:" line
// of an MSP peptide library is cleaned of control characters, its sample
// (source) names are replaced by numbers, long protein descriptions are
// shortened, the homolog list is cut to a few entries, and what does not fit
// into 2,047 characters moves to an overflow record that the comment points
// to with " OverflowRec=n".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct TextFile;

namespace peptide {

// Longest comment text (after "Comment: ") the library takes.
inline constexpr int kMaxCommentText = 2047;

// Source names compared without regard to case, in that order.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
// Source name -> its number text ("1", "2", ...; empty until numbered).
using SourceTable = std::map<std::string, std::string, NoCaseLess>;

struct CommentEditOptions {
  int mzu_mode = 0;          // 0 off, 1 MZU (move whole), 2 MZUA (also partial moves)
  bool s2n = false;          // sample names to numbers
  bool rpn1 = false, rgi1 = false, rsp1 = false, rtr1 = false;  // protein edits
  bool rhom = false;         // move the whole " Hom=" item out
  int nhom = 0;              // keep at most this many homolog entries (0: off)
  int protein_limit = 128;   // protein-name length limit of RSP1/RTR1
};

// Running values of one run.
struct CommentEditCounters {
  long longest = 0;          // longest comment text written
  long overflow_records = 0; // records written to the overflow file
};

// Bits returned by edit_msp_comment.
enum CommentEditBits : unsigned {
  kEditSamples = 0x1,
  kEditRpn1 = 0x2,
  kEditRgi1 = 0x4,
  kEditRsp1 = 0x8,
  kEditRtr1 = 0x10,
  kEditOverflow = 0x20,
  kEditTooLong = 0x80,
  kEditSpecialChars = 0x400,
};

// Whether the line is a "Comment:" or "Comments:" line; *label_end receives
// the offset after the colon.
bool is_comment_line(std::string_view line, size_t* label_end);

// Up to the line end (CR LF, LF, or the end of the text) every TAB becomes a
// blank and every other control character is removed. Returns the number
// removed.
int clean_comment_chars(std::string& line, size_t from);

// An item "key=value" of a comment text: the key without its leading blank
// at the text's start, or with it anywhere after; a value in double quotes
// runs to its closing quote, else to the next blank or TAB.
struct MspItem {
  size_t key = 0;      // offset of the key (after its leading blank)
  size_t value = 0;    // offset of the value (its opening quote when quoted)
  size_t end = 0;      // offset after the value (after its closing quote)
  bool quoted = false;
};
bool find_msp_item(std::string_view comment, std::string_view key, MspItem* item);

// One sample (source) list: a count and entries "name,count,count" in
// parentheses or each after a "/", or a plain list of names.
struct SampleList {
  bool counted = false;
  bool parenthesised = false;
  long count = 0;
  struct Entry {
    std::string name;
    std::string counts;  // ",n,m" as written
    long first = 0;      // the first count
  };
  std::vector<Entry> entries;
  std::vector<char> separators;  // plain lists: the separator after each name but the last
};
SampleList parse_sample_list(std::string_view value);
// Adds every source name of a " Sample=" value to the table; returns the
// number of names.
int collect_sources(std::string_view value, SourceTable& table);
// The value with its names replaced by their numbers (names not in the
// table stay); *movable receives the length of the entries whose first count
// is 0. A single quoted plain name loses its quotes. Returns false when the
// value holds no names.
bool number_sources(std::string_view value, bool quoted, const SourceTable& table, bool replace, std::string* out,
                    int* movable);
// Splits a counted list: entries whose first count is 0, and entries that
// would pass the allowance, move. *kept is "k:n" and the kept entries, *moved
// the number moved and the moved entries. Returns the number moved.
int split_sample_list(const SampleList& list, long allowance, std::string* kept, std::string* moved);

// Homolog entries of a " Hom=" value (entries separated by ","; each a name,
// a "/" and further fields), entries of the ",Unknown_" part ranked last.
// Empty when any entry is malformed.
std::vector<std::string> parse_homolog_list(std::string_view value);
// At most `limit` entries within `room` characters, joined by "," with
// "+n" for the n left out; the left-out entries go to *left_out. Returns
// the number kept.
int shorten_protein_list(const std::vector<std::string>& entries, int limit, long room, std::string* kept,
                         std::string* left_out);

// Edits one line (lines other than comments pass unchanged) and writes the
// overflow record, when it makes one, to `overflow` (may be null). Returns
// the kEdit* bits of what was done.
unsigned edit_msp_comment(std::string& line, const SourceTable& sources, TextFile* overflow,
                          CommentEditCounters& counters, const CommentEditOptions& options);

}  // namespace peptide
