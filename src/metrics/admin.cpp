/*
 * Turns an admin request target into a status, content type and body, without any I/O of its own.
 * The target is classified by its path; metrics text is rendered from the registry, while
 * readiness is judged from two probe results that the caller has already gathered.
 */
#include "metrics/admin.hpp"

#include "metrics/exposition.hpp"

namespace vg::metrics {
namespace {

// A reason on one line: control characters (line feeds of an error text
// included) are written escaped, so each failing dependency stays one line.
void AppendReason(std::string& out, std::string_view reason) {
  static constexpr char hex[] = "0123456789abcdef";
  if (reason.empty()) reason = "not ready";
  // Unsigned, so that bytes from 0x80 up are not taken for control characters and UTF-8 passes
  // unchanged; byte 0x1b is written as \x1b.
  for (unsigned char c : reason) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) (out += "\\x") += {hex[c >> 4], hex[c & 15]};
    else out += static_cast<char>(c);
  }
}

}  // namespace

AdminPath ClassifyAdminPath(std::string_view target) {
  // Without a '?' find gives npos and substr keeps the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/metrics") return AdminPath::Metrics;
  if (path == "/healthz") return AdminPath::Healthz;
  if (path == "/readyz") return AdminPath::Readyz;
  return AdminPath::Other;
}

AdminAnswer AdminAnswerFor(std::string_view target, const Registry& registry) {
  AdminAnswer a;
  switch (ClassifyAdminPath(target)) {
    case AdminPath::Metrics:
      a.status = 200;
      a.content_type = kExpositionContentType;
      a.body = registry.Exposition();
      break;
    case AdminPath::Healthz:
      a.status = 200;
      a.body = "ok\n";
      break;
    case AdminPath::Readyz:
      a.status = 503;
      a.body = "not probed\n";
      break;
    case AdminPath::Other:
      a.status = 404;
      a.body = "404 page not found\n";
      break;
  }
  return a;
}

AdminAnswer Ready(const Probe& node, const Probe& etcd) {
  AdminAnswer a;
  for (const auto& [name, probe] : {std::pair{"node", &node}, std::pair{"etcd", &etcd}}) {
    if (probe->ok) continue;
    a.body += name;
    a.body += ": ";
    AppendReason(a.body, probe->reason);
    a.body += '\n';
  }
  // An empty body means that no probe failed, so the status must be set before "ok" fills it.
  a.status = a.body.empty() ? 200 : 503;
  if (a.body.empty()) a.body = "ok\n";
  return a;
}

}  // namespace vg::metrics
