// A test fixture that installs the translating line reader of text inputs
// with the built-in character table, and restores the plain state after
// each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "core/process_globals.h"
#include "formats/char_translation.h"
#include "formats/text_encoding.h"

class TranslatingReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_char_table();
    clear_char_entities();
    install_text_input_reading();
    std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
    take_ignored_code_points();
  }
  void TearDown() override {
    g_bTranslateTextInput = 1;
    reset_char_table();
    clear_char_entities();
    remove_text_input_reading();
    std::memset(g_anIgnoredChars, 0, sizeof g_anIgnoredChars);
    take_ignored_code_points();
  }
};
