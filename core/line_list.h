// A list of text lines with stable positions: the recorded or supplied lines
// of a LineSource. A position (LineNode*) stays valid until its line is
// removed; null stands for "no position".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct LineNode {
  LineNode* prev = nullptr;
  LineNode* next = nullptr;
  std::string text;
};

class LineList {
 public:
  LineList() = default;
  LineList(const LineList&) = delete;
  LineList& operator=(const LineList&) = delete;
  ~LineList() { clear(); }

  LineNode* head() const { return head_; }
  LineNode* tail() const { return tail_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  LineNode* add_tail(std::string_view text);
  LineNode* add_head(std::string_view text);
  // Inserts after pos (at the head when pos is null).
  LineNode* insert_after(LineNode* pos, std::string_view text);
  // Inserts before pos (at the tail when pos is null).
  LineNode* insert_before(LineNode* pos, std::string_view text);
  // Removes one line; returns the line that followed it.
  LineNode* remove(LineNode* pos);
  // Removes every line after pos (all lines when pos is null).
  void remove_after(LineNode* pos);
  void clear() { remove_after(nullptr); }
  // Line number k (0-based), or null.
  LineNode* at(size_t k) const;

 private:
  LineNode* head_ = nullptr;
  LineNode* tail_ = nullptr;
  size_t count_ = 0;
};
