#pragma once
// The app.conf reader: INI-like sections of key = value lines, read once at
// start-up. Section names and keys are lower-cased, so lookups ignore case.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vg::app {

class Config {
 public:
  using Section = std::map<std::string, std::string, std::less<>>;

  // Parses the text of a file that lives in `dir` (includes are relative to it).
  // Fails with "read the content error: ..." for a line that is neither a
  // comment, a section, a key = value pair nor an include, or with the file
  // error of an include that cannot be read.
  [[nodiscard]] static Result<Config> Parse(std::string_view text, const std::filesystem::path& dir);
  // Reads and parses one file.
  [[nodiscard]] static Result<Config> Load(const std::filesystem::path& file);

  // The value of `key` in `section` as written (quotes removed, environment
  // references expanded); empty when absent. Both names are compared without case.
  std::string Get(std::string_view section, std::string_view key) const;
  // The value in the first section where it is non-empty, else empty.
  std::string Lookup(std::string_view first_section, std::string_view key) const;
  bool Has(std::string_view section, std::string_view key) const;

  const std::map<std::string, Section, std::less<>>& sections() const { return sections_; }

 private:
  [[nodiscard]] Result<void> ParseInto(std::string_view text, const std::filesystem::path& dir, int depth);

  std::map<std::string, Section, std::less<>> sections_;
};

// ${VAR} -> the variable (empty when unset); ${VAR||fallback} -> the variable,
// or the fallback when it is unset or empty. Other values are returned as written.
std::string ExpandEnv(std::string_view value);

// Where the service looks for its file: conf/app.conf under the working
// directory, else conf/app.conf next to the executable. Empty when neither exists.
std::filesystem::path LocateConfig();

// Start-up: locates and reads the file, fills mutable_settings() from it and the
// run-mode environment variable, and keeps the file for ConfigString().
// Without a file every default stays. Fails on a bad file or a bad setting value.
[[nodiscard]] Result<void> LoadSettings();
// The file the last ApplyConfig read; nothing before it.
const std::optional<Config>& LoadedConfig();
// Same from an already parsed file (tests and LoadSettings).
[[nodiscard]] Result<void> ApplyConfig(const Config& config);

}  // namespace vg::app
