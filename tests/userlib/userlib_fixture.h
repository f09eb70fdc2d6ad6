// A started store and a temporary library folder for each user-library test,
// with small helpers to list the folder and to store a bare spectrum.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/option_words.h"
#include "platform/store/ctree.h"
#include "tests/test_support.h"
#include "userlib/file_set.h"
#include "userlib/undo_journal.h"

class UserLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(userlib::start_database(), 1);
    userlib::journal_set_limits_for_tests(0, 0);
    userlib::journal_reset();
  }
  void TearDown() override {
    userlib::journal_set_limits_for_tests(0, 0);
    userlib::journal_reset();
    userlib::stop_database();
    userlib::start_database();
  }
  const std::string& folder() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  testing_support::TempDir dir_;
};

inline JobOptionWords option_words(uint32_t w0, uint32_t w1) {
  JobOptionWords w{};
  w.nFlags[0] = w0;
  w.nFlags[1] = w1;
  return w;
}

// The names in `dir`, sorted.
inline std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The 4-byte ID key of USER.INU: the output ID big-endian.
inline std::vector<uint8_t> id_key(uint32_t id) {
  return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id)};
}

// Stores a bare record in USER.DBU with its ID key; returns its position.
inline int32_t store_bare_spectrum(uint32_t id) {
  const int32_t pos = ctree_new_var_record(userlib::kFileUserDbu, 20);
  EXPECT_GT(pos, 0);
  uint8_t body[20] = {};
  body[0] = static_cast<uint8_t>(id);
  body[1] = static_cast<uint8_t>(id >> 8);
  EXPECT_EQ(ctree_write_var_record(userlib::kFileUserDbu, pos, body, sizeof body), 0);
  EXPECT_EQ(ctree_add_key(userlib::kFileUserInu, id_key(id).data(), 4, pos, 1), 0);
  return pos;
}
