#include "http/context.hpp"

#include <limits>

#include "app/strings.hpp"

namespace vg::http {

const std::string* Context::find(std::string_view name) const {
  // The HTTP layer fills `form` only for methods that carry a form body, so the
  // order "body first, then query" holds for every method.
  if (asked) asked->emplace_back(name);
  // A form value wins even when it is empty: with "a=" in the form and "a=1" in the query,
  // GetString("a") is empty.
  for (const auto& [k, v] : form)
    if (k == name) return &v;
  for (const auto& [k, v] : query)
    if (k == name) return &v;
  return nullptr;
}

std::string Context::GetString(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

std::string_view Context::GetView(std::string_view name) const {
  const std::string* v = find(name);
  return v ? std::string_view(*v) : std::string_view();
}

std::optional<int64_t> Context::GetInt64(std::string_view name) const {
  const std::string* v = find(name);
  if (!v) return std::nullopt;
  return app::ParseInteger(*v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

std::optional<int32_t> Context::GetInt32(std::string_view name) const {
  const std::string* v = find(name);
  if (!v) return std::nullopt;
  auto n = app::ParseInteger(*v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<int32_t>(*n);
}

std::optional<bool> Context::GetBool(std::string_view name) const {
  const std::string* v = find(name);
  if (!v) return std::nullopt;
  return app::ParseBool(*v);
}

std::string_view FirstHeader(const Pairs& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (app::EqualsNoCase(k, name)) return v;
  return {};
}

std::string Context::Header(std::string_view name) const {
  if (asked) asked->push_back("header:" + std::string(name));
  return std::string(FirstHeader(headers, name));
}

}  // namespace vg::http
