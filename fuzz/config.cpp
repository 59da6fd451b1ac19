// app.conf reading with include files and environment references. The input
// is up to four files separated by lines "%%%": the first is app.conf, the
// others are written as inc1.conf .. inc3.conf beside it, so include lines
// can reach them (and each other, in loops). Every key read back is lower
// case, found by Has in any letter case, and Get expands ${VAR} and
// ${VAR||fallback} references against the variables set below.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "app/strings.hpp"
#include "check.hpp"

namespace fs = std::filesystem;

namespace {

// Never destroyed, so the clean-up at exit can still read it.
const fs::path* g_dir = nullptr;

const fs::path& Dir() {
  if (!g_dir) {
    char tmpl[] = "/tmp/fuzz-config-XXXXXX";
    g_dir = new fs::path(mkdtemp(tmpl));
    setenv("VG_FUZZ_SET", "from-env", 1);
    setenv("VG_FUZZ_EMPTY", "", 1);
    unsetenv("VG_FUZZ_UNSET");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*g_dir, ec);
    });
  }
  return *g_dir;
}

bool HasUpper(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Includes name files; only those of this folder are fair game (not /dev/zero or a FIFO).
  std::string lowered = vg::app::Lower(in);
  if (lowered.find('/') != std::string::npos) return 0;

  const fs::path& dir = Dir();
  std::string_view files[4];
  int n = 0;
  for (std::string_view rest = in; n < 4;) {
    auto sep = rest.find("\n%%%\n");
    files[n++] = rest.substr(0, sep);
    if (sep == std::string_view::npos) break;
    rest = rest.substr(sep + 5);
  }
  for (int i = 1; i < 4; ++i) {
    fs::path p = dir / ("inc" + std::to_string(i) + ".conf");
    if (i < n) {
      std::ofstream(p, std::ios::binary | std::ios::trunc).write(files[i].data(), files[i].size());
    } else {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }

  auto config = vg::app::Config::Parse(files[0], dir);
  if (!config) {
    FUZZ_CHECK(!config.error().message.empty(), "a refused file says why");
    return 0;
  }
  FUZZ_CHECK(config->sections().contains("default"), "the default section always exists");
  for (const auto& [section, keys] : config->sections()) {
    FUZZ_CHECK(!HasUpper(section), "section names are lower case");
    std::string upper_section = section;
    for (char& c : upper_section) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [key, value] : keys) {
      FUZZ_CHECK(!HasUpper(key), "keys are lower case");
      FUZZ_CHECK(config->Has(upper_section, key), "lookups ignore case");
      std::string got = config->Get(section, key);
      FUZZ_CHECK(got == vg::app::ExpandEnv(value), "Get expands what was written");
      if (!(value.starts_with("${") && value.ends_with("}") && value.size() >= 3))
        FUZZ_CHECK(got == value, "a value without a reference is kept as written");
      if (value == "${VG_FUZZ_SET}") FUZZ_CHECK(got == "from-env", "a set variable is read");
      if (value == "${VG_FUZZ_UNSET||fb}" || value == "${VG_FUZZ_EMPTY||fb}")
        FUZZ_CHECK(got == "fb", "an unset or empty variable takes the fallback");
    }
  }
  return 0;
}
