#include "http/answer.hpp"

#include "app/settings.hpp"
#include "json/json.hpp"

namespace vg::http {

Answer PassThrough(std::string bytes) { return Answer{200, std::move(bytes), {}, {}}; }

Answer PassThrough(std::vector<std::string> parts) {
  // A single part becomes the body, and an empty list gives an empty 200, so parts is filled only
  // for two or more.
  if (parts.size() == 1) return PassThrough(std::move(parts.front()));
  return Answer{200, {}, {}, std::move(parts)};
}

// A text always has a JSON form, and a single text looks the same indented or compact.
Answer ErrorText(std::string_view message) { return JsonText(message); }

Answer JsonText(std::string_view text) {
  if (text.size() <= json::detail::kPartSize) return FrameworkJson(json::Quote(text));
  // A long text (a node's result) is quoted over parts, never into one buffer of its size.
  Answer a = FrameworkJson({});
  json::detail::Writer w(a.parts, false, {});
  w.String(text);
  return a;
}

Answer BadRequest() { return Answer{400, {}, {}, {}}; }
Answer Envelope(std::string bytes) { return Answer{200, std::move(bytes), {}, {}}; }
Answer InternalFailure() { return Answer{500, {}, {}, {}}; }
Answer Nothing() { return Answer{200, {}, {}, {}}; }

Answer FrameworkJson(std::string json_bytes) {
  return Answer{200, std::move(json_bytes), "application/json; charset=utf-8", {}};
}

Answer Problem(int status, std::string_view title, std::string_view detail) {
  json::Object o{{"type", json::Value("about:blank")},
                 {"title", json::Value(std::string(title))},
                 {"status", json::Value(static_cast<double>(status))},
                 {"detail", json::Value(std::string(detail))}};
  auto text = json::Marshal(json::Value(std::move(o)));
  return Answer{status, text ? *std::move(text) : std::string("{}"), "application/problem+json", {}};
}

std::string_view FrameworkIndent() { return app::settings().run_mode == "prod" ? std::string_view{} : "  "; }


}  // namespace vg::http
