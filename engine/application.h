// The application object: the paths and texts the command line gives, the
// INI redirection of the stored settings, and the start-up sequence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDravik32App {
 public:
  std::string strIniFile;       // INI file in use; empty = the user store
  std::string strOutDir;        // output folder from the command line
  std::string strOutName;       // single output name ("=name")
  std::string strStructSource;  // "StructSource="
  std::string strMsKey;         // "MSKEY="
  std::string strSdfKey;        // "SDFKEY="
  std::string strSdfFormula;    // "SdfFormula="
  std::string strSdfMw;         // "SdfMw="
  uint32_t nFirstOutputId = 0;  // "1STID="; 0 = none
  std::vector<std::string> lstInputs;
  std::string strSubset;
  uint8_t bDeleteIni = 0;
  // First file name the command line named (the framework's file-name member).
  std::string strFileName;

  void reset();

  // Stored settings: the INI file when one is in use (falling back to the
  // user store for values it lacks), else the user store. The key "HP" is
  // called "Input" inside an INI file.
  // A settings file that cannot be read or saved is reported once per run
  // (its values are then ignored; a file that cannot be saved is left as it
  // was). source_out (may be null) receives the file the value came from,
  // empty when it is the default.
  std::string GetProfileString(const char* section, const char* key, const char* def,
                               std::string* source_out = nullptr) const;
  int GetProfileInt(const char* section, const char* key, int def) const;
  bool WriteProfileString(const char* section, const char* key, const char* value) const;
  bool WriteProfileInt(const char* section, const char* key, int value) const;

  uint32_t get_first_output_id() const { return nFirstOutputId; }
};

extern CDravik32App theApp;  // set: start-up, dialog; read: Convert handler, program folders, the loop

// Reports a stored setting that cannot be used and is therefore ignored:
// "Stored setting [section] key="value" in "file" <problem>; it is ignored",
// the value cut to a few hundred bytes with unprintable bytes escaped; once
// per setting and run.
void report_unusable_setting(const char* section, const char* key, const std::string& value,
                             const std::string& file, const char* problem);
// Why a stored folder cannot be used ("is not an existing folder", "is too
// long for a folder path"), or null when it can.
const char* stored_folder_problem(const std::string& folder);
