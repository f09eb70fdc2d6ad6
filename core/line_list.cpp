/*
 * Keeps a doubly linked list that owns its nodes. Every insertion goes through insert_after, so
 * the links, both ends and the count are updated in one place; the two removers keep the same
 * invariants.
 */
#include "core/line_list.h"

LineNode* LineList::add_tail(std::string_view text) { return insert_after(tail_, text); }

LineNode* LineList::add_head(std::string_view text) { return insert_after(nullptr, text); }

LineNode* LineList::insert_after(LineNode* pos, std::string_view text) {
  auto* node = new LineNode;
  node->text.assign(text.data(), text.size());
  node->prev = pos;
  node->next = pos ? pos->next : head_;
  if (node->next) {
    node->next->prev = node;
  } else {
    tail_ = node;
  }
  if (pos) {
    pos->next = node;
  } else {
    head_ = node;
  }
  ++count_;
  return node;
}

LineNode* LineList::insert_before(LineNode* pos, std::string_view text) {
  // Before the head, pos->prev is null, which insert_after takes as "at the head".
  return insert_after(pos ? pos->prev : tail_, text);
}

LineNode* LineList::remove(LineNode* pos) {
  if (!pos) return nullptr;
  LineNode* next = pos->next;
  if (pos->prev) {
    pos->prev->next = next;
  } else {
    head_ = next;
  }
  if (next) {
    next->prev = pos->prev;
  } else {
    tail_ = pos->prev;
  }
  --count_;
  delete pos;
  return next;
}

void LineList::remove_after(LineNode* pos) {
  LineNode* node = pos ? pos->next : head_;
  while (node) {
    // The link must be saved before the node is freed.
    LineNode* next = node->next;
    delete node;
    --count_;
    node = next;
  }
  if (pos) {
    pos->next = nullptr;
    tail_ = pos;
  } else {
    head_ = tail_ = nullptr;
    count_ = 0;
  }
}

LineNode* LineList::at(size_t k) const {
  // Walks from the head, so the cost grows with k.
  LineNode* node = head_;
  while (node && k--) node = node->next;
  return node;
}
