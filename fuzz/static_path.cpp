// Static path resolution: whatever path a client asks for, no answer may
// carry anything from outside the mapped folder. The folder holds files, a
// sub-folder, a link inside, and links that point outside (to a file and to
// the parent folder); a sibling folder shares the prefix of the name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/dispatch.hpp"

namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path root;    // canonical static folder
  fs::path folder;  // as configured
};

void Write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Never destroyed, so the clean-up at exit can still read it.
const Tree* g_tree = nullptr;

const Tree& MakeTree() {
  if (!g_tree) {
    char tmpl[] = "/tmp/fuzz-static-XXXXXX";
    fs::path base = mkdtemp(tmpl);
    Write(base / "outside-secret.txt", "SECRET");
    fs::create_directories(base / "static" / "sub");
    fs::create_directories(base / "staticx");
    Write(base / "static" / "index.html", "inside index");
    Write(base / "static" / "a.txt", "inside a");
    Write(base / "static" / "sub" / "b.css", "inside b");
    Write(base / "staticx" / "c.txt", "SECRET sibling");
    fs::create_symlink("../outside-secret.txt", base / "static" / "leak.txt");
    fs::create_directory_symlink("..", base / "static" / "up");
    fs::create_symlink("a.txt", base / "static" / "in.txt");
    g_tree = new Tree{fs::canonical(base / "static"), base / "static"};
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_tree->root.parent_path(), ec);
    });
  }
  return *g_tree;
}

bool Within(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), i = p.begin();
  for (; r != root.end(); ++r, ++i)
    if (i == p.end() || *r != *i) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Tree& tree = MakeTree();
  vg::http::DispatchOptions options;
  options.listings = data[0] & 2;
  options.static_dirs = {{"/static", tree.folder}};
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string path = data[0] & 1 ? std::string(rest) : "/static/" + std::string(rest);

  auto reply = vg::http::ServeStatic(options, path, path, "");
  if (!reply) {
    FUZZ_CHECK(!path.starts_with("/static/") && path != "/static", "a path under the prefix is answered");
    return 0;
  }
  FUZZ_CHECK(reply->body.find("SECRET") == std::string::npos, "no file from outside is sent");
  FUZZ_CHECK(reply->body.find("outside-secret") == std::string::npos, "no folder outside is listed");
  FUZZ_CHECK(reply->body.find("staticx") == std::string::npos, "the sibling folder is not listed");
  if (!reply->file.empty()) FUZZ_CHECK(Within(tree.root, reply->file), "a streamed file lies inside");
  if (reply->status == 302) FUZZ_CHECK(reply->location.ends_with("/"), "a folder redirects to its slash form");
  return 0;
}
