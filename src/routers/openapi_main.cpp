// openapi_doc: the OpenAPI document of the route table.
//   openapi_doc               prints it
//   openapi_doc --write FILE  writes it to FILE
//   openapi_doc --check FILE  fails when FILE differs from it
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "routers/openapi.hpp"
#include "routers/router.hpp"

int main(int argc, char** argv) {
  auto doc = vg::routers::OpenApiDocument(vg::routers::Routes());
  if (!doc) {
    std::cerr << "openapi_doc: " << doc.error().message << "\n";
    return 1;
  }
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode.empty()) {
    std::cout << *doc;
    return std::cout.good() ? 0 : 1;
  }
  if (argc != 3 || (mode != "--write" && mode != "--check")) {
    std::cerr << "usage: openapi_doc [--write FILE | --check FILE]\n";
    return 2;
  }
  const std::string path = argv[2];
  if (mode == "--write") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *doc;
    out.close();
    if (!out) {
      std::cerr << "openapi_doc: cannot write " << path << "\n";
      return 1;
    }
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream committed;
  committed << in.rdbuf();
  if (!in || committed.str() != *doc) {
    std::cerr << path << " is not the document of the route table (src/routers/*_routes.cpp).\n"
              << "Regenerate it with: cmake --build BUILD --target openapi\n";
    return 1;
  }
  return 0;
}
