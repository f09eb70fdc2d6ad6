// Index files: a B+tree of fixed-length keys in 8 KiB pages, ordered bytewise.
//
// Every tree page starts with a 16-byte header:
//   0 u16 kind (1 leaf, 2 branch)   2 u16 entry count
//   4 u32 leaf: next leaf (0 = last); branch: leftmost child
//   8 u32 leaf: previous leaf (0 = first)   12 u32 zero
// then `count` entries of key_length + 4 bytes: the key, then a u32 that is
// the record position (leaf) or the child page right of the key (branch).
// A branch key is a lower bound of its child: every key under child i is at
// least key i and below key i+1.
//
// A key added at the end of a full page starts a new page instead of
// splitting the full one in half, so keys that arrive in order fill their
// pages. Deletes never merge pages; a leaf may be left empty.
#include <algorithm>
#include <cstdio>

#include "platform/store/store_internal.h"

namespace store {
namespace {

constexpr uint16_t kLeaf = 1;
constexpr uint16_t kBranch = 2;
constexpr uint32_t kNodeHeader = 16;
constexpr int kMaxHeight = 48;

struct Layout {
  uint32_t klen;
  uint32_t es;        // entry size
  uint32_t capacity;  // entries per page
};

// Entries a page holds, by key length (no division on every call).
const std::vector<uint32_t>& capacity_table() {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(kCtreeMaxKeyLength + 1);
    for (uint32_t k = 0; k <= kCtreeMaxKeyLength; ++k) t[k] = (kPageSize - kNodeHeader) / (k + 4);
    return t;
  }();
  return table;
}

Layout layout_of(const OpenFile& f) {
  Layout l;
  l.klen = f.h.key_length;
  l.es = l.klen + 4;
  l.capacity = capacity_table()[l.klen <= kCtreeMaxKeyLength ? l.klen : 0];
  return l;
}

inline uint16_t node_kind(const uint8_t* d) { return get16(d); }
inline uint32_t node_count(const uint8_t* d) { return get16(d + 2); }
inline void set_count(uint8_t* d, uint32_t n) { put16(d + 2, static_cast<uint16_t>(n)); }
inline uint32_t node_link(const uint8_t* d) { return get32(d + 4); }
inline uint32_t node_prev(const uint8_t* d) { return get32(d + 8); }
inline uint8_t* entry(uint8_t* d, const Layout& l, uint32_t i) { return d + kNodeHeader + i * l.es; }
inline const uint8_t* entry(const uint8_t* d, const Layout& l, uint32_t i) {
  return d + kNodeHeader + i * l.es;
}
inline uint32_t entry_value(const uint8_t* d, const Layout& l, uint32_t i) {
  return get32(entry(d, l, i) + l.klen);
}
// Puts (key, value) at slot i of a node that has room, the entries from i on
// moved up by one.
inline void place_entry(uint8_t* d, const Layout& l, uint32_t i, const uint8_t* key, uint32_t value) {
  const uint32_t n = node_count(d);
  uint8_t* e = entry(d, l, i);
  std::memmove(e + l.es, e, (n - i) * l.es);
  std::memcpy(e, key, l.klen);
  put32(e + l.klen, value);
  set_count(d, n + 1);
}

// Bytewise comparison: the first 8 bytes as one big-endian word (most keys
// differ there), the rest only when those are equal; 4-byte keys as one word.
inline int compare_keys(const uint8_t* a, const uint8_t* b, uint32_t klen) {
  if (klen >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
    return klen == 8 ? 0 : std::memcmp(a + 8, b + 8, klen - 8);
  }
  if (klen == 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    x = __builtin_bswap32(x);
    y = __builtin_bswap32(y);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return std::memcmp(a, b, klen);
}

// The first eight key bytes (fewer for shorter keys) as a big-endian number:
// keys compare as these numbers do, up to the bytes left out.
inline uint64_t key_prefix(const uint8_t* p, uint32_t klen) {
  if (klen >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  uint64_t v = 0;
  for (uint32_t i = 0; i < 8; ++i) v = v << 8 | (i < klen ? p[i] : 0);
  return v;
}

// Pages with at least this many entries are searched from an estimate.
constexpr uint32_t kEstimateFrom = 64;
constexpr uint32_t kFirstStride = 8;

// What the branch above a page says of its keys: all lie between these key
// prefixes (the separators around the page's child entry), when known.
struct Bounds {
  bool known = false;
  uint64_t low = 0;
  uint64_t high = UINT64_MAX;
};

// First entry whose key is >= key (or > key when `upper`).
//
// A binary search touches some ten cache lines of a full page, each a miss
// when the page was not used lately. Keys spread evenly over their range (the
// hashes of names and formulas, CAS numbers) are found in a few lines
// instead: the place is estimated from the key's first bytes between the
// page's bounds (the separators of its branch entry, else its first and last
// keys), bracketed in growing strides and searched within the bracket. Other
// keys cost the binary search and a probe or two more.
uint32_t search(const uint8_t* d, const Layout& l, const uint8_t* key, bool upper, const Bounds* bounds = nullptr) {
  const uint32_t n = node_count(d);
  // True when entry i comes before the place sought.
  auto before = [&](uint32_t i) {
    const int c = compare_keys(entry(d, l, i), key, l.klen);
    return c < 0 || (upper && c == 0);
  };
  uint32_t lo = 0, hi = n;  // every entry below lo is before, none from hi on
  if (n >= kEstimateFrom) {
    const bool given = bounds && bounds->known;
    const uint64_t first = given ? bounds->low : key_prefix(entry(d, l, 0), l.klen);
    const uint64_t last = given ? bounds->high : key_prefix(entry(d, l, n - 1), l.klen);
    const uint64_t k = key_prefix(key, l.klen);
    if (first < last) {
      uint32_t guess = 0;
      if (k >= last) {
        guess = n - 1;
      } else if (k > first) {
        const double share = static_cast<double>(k - first) / static_cast<double>(last - first);
        guess = std::min(n - 1, static_cast<uint32_t>(share * (n - 1)));
      }
      if (before(guess)) {
        lo = guess + 1;
        for (uint32_t stride = kFirstStride; lo + stride < n; stride *= 2) {
          if (!before(lo + stride)) {
            hi = lo + stride;
            break;
          }
          lo += stride + 1;
        }
      } else {
        hi = guess;
        for (uint32_t stride = kFirstStride; hi > stride; stride *= 2) {
          if (before(hi - stride)) {
            lo = hi - stride + 1;
            break;
          }
          hi -= stride;
        }
      }
    }
  }
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (before(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

struct PathStep {
  uint32_t page;
  uint32_t child;  // 0 = leftmost child, i = child right of key i-1
};

PageRef fetch(OpenFile& f, uint32_t page, int* err) {
  if (page == 0 || page >= f.h.page_count) {
    *err = kCtreeErrCorrupt;
    return PageRef();
  }
  return PageRef(cache_fetch(f, page, false, err));
}

// Walks from the root to the leaf where `key` belongs, noting the path and
// (when asked) what the leaf's branch entry says of its keys. With
// `note_leaf` the leaf and the separators around it become the file's
// insert leaf (see OpenFile::insert_leaf).
PageRef descend(OpenFile& f, const Layout& l, const uint8_t* key, PathStep* path, int* err,
                Bounds* leaf_bounds = nullptr, bool note_leaf = false) {
  uint32_t page = f.h.root;
  if (note_leaf) {
    f.insert_leaf = 0;
    f.insert_low_open = f.insert_high_open = true;
  }
  if (f.h.height == 0 || f.h.height > kMaxHeight) {
    *err = kCtreeErrCorrupt;
    return PageRef();
  }
  Bounds bounds;
  for (uint32_t level = 0;; ++level) {
    PageRef p = fetch(f, page, err);
    if (!p) return p;
    const uint8_t* d = p.data();
    const bool last = level + 1 == f.h.height;
    if (node_kind(d) != (last ? kLeaf : kBranch) || node_count(d) > l.capacity) {
      *err = kCtreeErrCorrupt;
      return PageRef();
    }
    if (last) {
      if (leaf_bounds) *leaf_bounds = bounds;
      if (note_leaf) f.insert_leaf = page;
      return p;
    }
    const uint32_t i = search(d, l, key, true, &bounds);
    if (path) path[level] = {page, i};
    page = i == 0 ? node_link(d) : entry_value(d, l, i - 1);
    // The child's keys lie between the separators around its entry.
    const uint32_t n = node_count(d);
    if (note_leaf && i > 0) {
      f.insert_low.assign(entry(d, l, i - 1), entry(d, l, i - 1) + l.klen);
      f.insert_low_open = false;
    }
    if (note_leaf && i < n) {
      f.insert_high.assign(entry(d, l, i), entry(d, l, i) + l.klen);
      f.insert_high_open = false;
    }
    Bounds child;
    child.known = true;
    child.low = i > 0 ? key_prefix(entry(d, l, i - 1), l.klen) : bounds.known ? bounds.low : 0;
    child.high = i < n ? key_prefix(entry(d, l, i), l.klen) : bounds.known ? bounds.high : UINT64_MAX;
    bounds = child;
  }
}

PageRef new_page(OpenFile& f, uint16_t kind, int* err) {
  const uint32_t page = f.h.page_count;
  Frame* fr = cache_fetch(f, page, true, err);
  if (!fr) return PageRef();
  ++f.h.page_count;
  put16(fr->data, kind);
  return PageRef(fr);
}

// Moves from (page, i) onward to the first existing entry, skipping empty
// leaves. Returns 1 with the entry, 0 at the end, or -error.
int settle(OpenFile& f, const Layout& l, PageRef p, uint32_t i, uint8_t* key_out,
           uint32_t* position_out, uint32_t* leaf_out, uint32_t* slot_out) {
  int err = kCtreeOk;
  for (uint32_t hops = 0;; ++hops) {
    const uint8_t* d = p.data();
    if (node_kind(d) != kLeaf || hops > f.h.page_count) return -kCtreeErrCorrupt;
    if (i < node_count(d)) {
      if (key_out) std::memcpy(key_out, entry(d, l, i), l.klen);
      if (position_out) *position_out = entry_value(d, l, i);
      if (leaf_out) *leaf_out = p.page();
      if (slot_out) *slot_out = i;
      return 1;
    }
    const uint32_t next = node_link(d);
    if (next == 0) return 0;
    p = fetch(f, next, &err);
    if (!p) return -err;
    i = 0;
  }
}

}  // namespace

int tree_create(OpenFile& f) {
  f.h.kind = kKindIndex;
  f.h.page_count = 1;
  f.h.height = 1;
  f.h.entry_count = 0;
  int err = kCtreeOk;
  PageRef root = new_page(f, kLeaf, &err);
  if (!root) return err;
  f.h.root = root.page();
  f.rightmost_leaf = root.page();
  return kCtreeOk;
}

namespace {

bool g_insert_shortcuts = true;

// Puts the entry at slot `i` of a leaf that has room.
void leaf_insert(OpenFile& f, const Layout& l, const PageRef& leaf, uint32_t i, const uint8_t* key,
                 uint32_t position) {
  place_entry(leaf.data(), l, i, key, position);
  leaf.dirty();
  ++f.h.entry_count;
  ++f.stamp;
}

// Adds a key above every key of the index straight into the last leaf when
// it has room. Returns 1 when done, 0 when the normal path must run.
int append_fast(OpenFile& f, const Layout& l, const uint8_t* key, uint32_t position) {
  if (f.rightmost_leaf == 0 || f.rightmost_leaf >= f.h.page_count) return 0;
  int err = kCtreeOk;
  Frame* fr = cache_fetch(f, f.rightmost_leaf, false, &err);
  if (!fr) return 0;
  PageRef leaf(fr);
  uint8_t* d = leaf.data();
  const uint32_t n = node_count(d);
  if (node_kind(d) != kLeaf || node_link(d) != 0 || n == 0 || n >= l.capacity ||
      compare_keys(entry(d, l, n - 1), key, l.klen) >= 0)
    return 0;
  leaf_insert(f, l, leaf, n, key, position);
  return 1;
}

// Adds a key that lies between the separators of the last insert's leaf
// (so the descent would reach that leaf again) when the leaf has room.
// Returns kCtreeOk or kCtreeErrDuplicateKey when done, -1 when the normal
// path must run.
int insert_near(OpenFile& f, const Layout& l, const uint8_t* key, uint32_t position) {
  if (f.insert_leaf == 0 || f.insert_leaf >= f.h.page_count) return -1;
  if (!f.insert_low_open && compare_keys(key, f.insert_low.data(), l.klen) < 0) return -1;
  if (!f.insert_high_open && compare_keys(key, f.insert_high.data(), l.klen) >= 0) return -1;
  int err = kCtreeOk;
  PageRef leaf = fetch(f, f.insert_leaf, &err);
  if (!leaf) return -1;  // the descent meets the failure again and reports it
  const uint8_t* d = leaf.data();
  const uint32_t n = node_count(d);
  if (node_kind(d) != kLeaf || n >= l.capacity) return -1;
  // Keys in order within the leaf go right after the last insert: two
  // comparisons instead of the search.
  const uint32_t s = f.insert_slot;
  uint32_t i;
  if (s < n && compare_keys(entry(d, l, s), key, l.klen) < 0 &&
      (s + 1 == n || compare_keys(key, entry(d, l, s + 1), l.klen) < 0))
    i = s + 1;
  else
    i = search(d, l, key, false);
  if (i < n && std::memcmp(entry(d, l, i), key, l.klen) == 0) return kCtreeErrDuplicateKey;
  if (node_link(d) == 0) f.rightmost_leaf = leaf.page();
  leaf_insert(f, l, leaf, i, key, position);
  f.insert_slot = i;
  return kCtreeOk;
}

}  // namespace

void tree_set_insert_shortcuts(bool on) { g_insert_shortcuts = on; }

int tree_insert(OpenFile& f, const uint8_t* key, uint32_t position) {
  const Layout l = layout_of(f);
  if (g_insert_shortcuts) {
    if (append_fast(f, l, key, position)) return kCtreeOk;
    if (const int rc = insert_near(f, l, key, position); rc != -1) return rc;
  }
  PathStep path[kMaxHeight];
  int err = kCtreeOk;
  Bounds bounds;
  PageRef leaf = descend(f, l, key, path, &err, &bounds, true);
  if (!leaf) return err;
  uint8_t* d = leaf.data();
  const uint32_t n = node_count(d);
  if (node_link(d) == 0) f.rightmost_leaf = leaf.page();
  const uint32_t i = search(d, l, key, false, &bounds);
  if (i < n && std::memcmp(entry(d, l, i), key, l.klen) == 0) return kCtreeErrDuplicateKey;

  if (n < l.capacity) {
    leaf_insert(f, l, leaf, i, key, position);
    f.insert_slot = i;
    return kCtreeOk;
  }

  // The split moves separators: the leaf noted by the descent is forgotten.
  f.insert_leaf = 0;
  // A split takes at most one new page per level plus a new root; refuse
  // before anything changes when they would pass the size limit.
  if (f.h.height + 1 >= kMaxHeight) return kCtreeErrCorrupt;
  const uint64_t pages_after = static_cast<uint64_t>(f.h.page_count) + f.h.height + 1;
  if (pages_after * kPageSize >= size_limit()) return kCtreeErrSizeLimit;
  if (int rc = reserve_space(f, pages_after * kPageSize); rc != kCtreeOk) return rc;

  PageRef right = new_page(f, kLeaf, &err);
  if (!right) return err;
  uint8_t* r = right.data();
  if (i == n) {
    std::memcpy(entry(r, l, 0), key, l.klen);
    put32(entry(r, l, 0) + l.klen, position);
    set_count(r, 1);
    // A full last leaf that keys in order have left behind.
    if (node_link(d) == 0) f.left_behind = leaf.page();
  } else {
    const uint32_t mid = n / 2;
    std::memcpy(entry(r, l, 0), entry(d, l, mid), (n - mid) * l.es);
    set_count(r, n - mid);
    set_count(d, mid);
    place_entry(i < mid ? d : r, l, i < mid ? i : i - mid, key, position);
  }
  const uint32_t next = node_link(d);
  put32(r + 4, next);
  put32(r + 8, leaf.page());
  put32(d + 4, right.page());
  if (next == 0) f.rightmost_leaf = right.page();
  leaf.dirty();
  right.dirty();
  if (next != 0) {
    PageRef nx = fetch(f, next, &err);
    if (!nx) return err;
    put32(nx.data() + 8, right.page());
    nx.dirty();
  }
  ++f.h.entry_count;
  ++f.stamp;

  // Carry the separator (the new page's first key) up the path.
  std::vector<uint8_t> sep(entry(r, l, 0), entry(r, l, 0) + l.klen);
  uint32_t child = right.page();
  leaf.reset();
  right.reset();
  std::vector<uint8_t> work;
  for (int level = static_cast<int>(f.h.height) - 2; level >= 0; --level) {
    PageRef b = fetch(f, path[level].page, &err);
    if (!b) return err;
    uint8_t* bd = b.data();
    const uint32_t bn = node_count(bd);
    const uint32_t at = path[level].child;
    if (bn < l.capacity) {
      place_entry(bd, l, at, sep.data(), child);
      b.dirty();
      return kCtreeOk;
    }
    PageRef nb = new_page(f, kBranch, &err);
    if (!nb) return err;
    uint8_t* nd = nb.data();
    if (at == bn) {
      // At the right edge: the new branch starts with the new child alone.
      put32(nd + 4, child);
      set_count(nd, 0);
    } else {
      work.resize((bn + 1) * l.es);
      std::memcpy(work.data(), entry(bd, l, 0), at * l.es);
      std::memcpy(work.data() + at * l.es, sep.data(), l.klen);
      put32(work.data() + at * l.es + l.klen, child);
      std::memcpy(work.data() + (at + 1) * l.es, entry(bd, l, at), (bn - at) * l.es);
      const uint32_t total = bn + 1;
      const uint32_t mid = total / 2;
      std::memcpy(entry(bd, l, 0), work.data(), mid * l.es);
      set_count(bd, mid);
      const uint8_t* up = work.data() + mid * l.es;
      sep.assign(up, up + l.klen);
      put32(nd + 4, get32(up + l.klen));
      std::memcpy(entry(nd, l, 0), up + l.es, (total - mid - 1) * l.es);
      set_count(nd, total - mid - 1);
    }
    b.dirty();
    nb.dirty();
    child = nb.page();
  }
  PageRef root = new_page(f, kBranch, &err);
  if (!root) return err;
  uint8_t* rd = root.data();
  put32(rd + 4, f.h.root);
  std::memcpy(entry(rd, l, 0), sep.data(), l.klen);
  put32(entry(rd, l, 0) + l.klen, child);
  set_count(rd, 1);
  root.dirty();
  f.h.root = root.page();
  ++f.h.height;
  return kCtreeOk;
}

int tree_delete(OpenFile& f, const uint8_t* key, uint32_t position) {
  const Layout l = layout_of(f);
  int err = kCtreeOk;
  PageRef leaf = descend(f, l, key, nullptr, &err);
  if (!leaf) return err;
  uint8_t* d = leaf.data();
  const uint32_t n = node_count(d);
  const uint32_t i = search(d, l, key, false);
  if (i >= n || std::memcmp(entry(d, l, i), key, l.klen) != 0 || entry_value(d, l, i) != position)
    return kCtreeErrNotFound;
  uint8_t* e = entry(d, l, i);
  std::memmove(e, e + l.es, (n - i - 1) * l.es);
  set_count(d, n - 1);
  leaf.dirty();
  --f.h.entry_count;
  ++f.stamp;
  return kCtreeOk;
}

int tree_seek(OpenFile& f, const uint8_t* key, bool strict, uint8_t* key_out, uint32_t* position_out,
              uint32_t* leaf_out, uint32_t* slot_out) {
  const Layout l = layout_of(f);
  int err = kCtreeOk;
  PageRef leaf = descend(f, l, key, nullptr, &err);
  if (!leaf) return -err;
  const uint32_t i = search(leaf.data(), l, key, strict);
  return settle(f, l, std::move(leaf), i, key_out, position_out, leaf_out, slot_out);
}

int tree_step(OpenFile& f, uint32_t leaf_page, uint32_t slot, uint8_t* key_out, uint32_t* position_out,
              uint32_t* leaf_out, uint32_t* slot_out) {
  const Layout l = layout_of(f);
  int err = kCtreeOk;
  PageRef leaf = fetch(f, leaf_page, &err);
  if (!leaf) return -err;
  return settle(f, l, std::move(leaf), slot + 1, key_out, position_out, leaf_out, slot_out);
}

bool tree_next_in_leaf(OpenFile& f, Cursor& c, uint8_t* key_out, uint32_t* position_out) {
  if (c.leaf >= f.resident.size() || !f.resident[c.leaf]) return false;
  const uint8_t* d = f.resident[c.leaf]->data;
  const uint32_t slot = c.slot + 1;
  if (node_kind(d) != kLeaf || slot >= node_count(d)) return false;
  const uint32_t klen = f.h.key_length;
  const uint8_t* e = d + kNodeHeader + slot * (klen + 4);
  std::memcpy(c.key.data(), e, klen);
  if (key_out) std::memcpy(key_out, e, klen);
  c.slot = slot;
  *position_out = get32(e + klen);
  return true;
}

// ---- structure check ----------------------------------------------------
namespace {

struct Checker {
  OpenFile& f;
  Layout l;
  char* why;
  size_t why_size;
  std::vector<uint8_t> seen;       // pages visited
  std::vector<uint32_t> leaves;    // leaves in key order
  uint64_t entries = 0;

  int fail(const char* what, uint32_t page) {
    if (why && why_size) std::snprintf(why, why_size, "%s (page %u)", what, page);
    return kCtreeErrCorrupt;
  }

  // Checks the subtree at `page`: its keys lie in [lo, hi) (null = open).
  int walk(uint32_t page, uint32_t level, const uint8_t* lo, const uint8_t* hi) {
    if (page == 0 || page >= f.h.page_count) return fail("page number outside the file", page);
    if (seen[page]) return fail("page reached twice", page);
    seen[page] = 1;
    int err = kCtreeOk;
    PageRef p = fetch(f, page, &err);
    if (!p) return fail("page cannot be read", page);
    // Copy the page: the walk below fetches other pages.
    std::vector<uint8_t> d(p.data(), p.data() + kPageSize);
    p.reset();
    const bool leaf = level + 1 == f.h.height;
    if (node_kind(d.data()) != (leaf ? kLeaf : kBranch)) return fail("page kind does not match its level", page);
    const uint32_t n = node_count(d.data());
    if (n > l.capacity) return fail("entry count above page capacity", page);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* k = entry(d.data(), l, i);
      if (i > 0 && std::memcmp(entry(d.data(), l, i - 1), k, l.klen) >= 0)
        return fail("keys not strictly ascending in page", page);
      if (lo && std::memcmp(k, lo, l.klen) < 0) return fail("key below its parent's bound", page);
      if (hi && std::memcmp(k, hi, l.klen) >= 0) return fail("key not below its parent's bound", page);
    }
    if (leaf) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t pos = entry_value(d.data(), l, i);
        if (pos == 0 || pos > 0x7FFFFFFFu) return fail("record position out of range", page);
        if (f.h.duplicates) {
          uint8_t be[4];
          put_be32(be, pos);
          if (std::memcmp(entry(d.data(), l, i) + l.klen - 4, be, 4) != 0)
            return fail("duplicate key does not end in its position", page);
        }
      }
      entries += n;
      leaves.push_back(page);
      return kCtreeOk;
    }
    for (uint32_t i = 0; i <= n; ++i) {
      const uint32_t child = i == 0 ? node_link(d.data()) : entry_value(d.data(), l, i - 1);
      const uint8_t* clo = i == 0 ? lo : entry(d.data(), l, i - 1);
      const uint8_t* chi = i == n ? hi : entry(d.data(), l, i);
      int rc = walk(child, level + 1, clo, chi);
      if (rc != kCtreeOk) return rc;
    }
    return kCtreeOk;
  }
};

}  // namespace

int tree_check(OpenFile& f, char* why, size_t why_size) {
  Checker c{f, layout_of(f), why, why_size, {}, {}, 0};
  if (why && why_size) why[0] = 0;
  if (f.h.height == 0 || f.h.height >= kMaxHeight) return c.fail("bad tree height", 0);
  c.seen.assign(f.h.page_count, 0);
  int rc = c.walk(f.h.root, 0, nullptr, nullptr);
  if (rc != kCtreeOk) return rc;
  if (c.entries != f.h.entry_count) return c.fail("entry count differs from the header", 0);
  // The leaf chain must visit the leaves in key order, both ways.
  for (size_t i = 0; i < c.leaves.size(); ++i) {
    int err = kCtreeOk;
    PageRef p = fetch(f, c.leaves[i], &err);
    if (!p) return c.fail("leaf cannot be read", c.leaves[i]);
    const uint32_t want_next = i + 1 < c.leaves.size() ? c.leaves[i + 1] : 0;
    const uint32_t want_prev = i > 0 ? c.leaves[i - 1] : 0;
    if (node_link(p.data()) != want_next) return c.fail("leaf chain out of key order", c.leaves[i]);
    if (node_prev(p.data()) != want_prev) return c.fail("backward leaf chain broken", c.leaves[i]);
  }
  return kCtreeOk;
}

}  // namespace store
