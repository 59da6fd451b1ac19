#pragma once
// The OpenAPI schema of a record, derived from its JsonFields(): each field's
// key and member type, with what its FieldDoc adds. A record that has a name
// in the document is referred to by it; any other record is written inline.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "json/json.hpp"

namespace vg::routers {

// The names of the records under components/schemas.
using SchemaNames = std::map<std::type_index, std::string_view>;

namespace schema_detail {

// The field kinds as the JSON records tell them apart.
using json::detail::IsOptional;
using json::detail::IsVector;

template <class T>
concept Record = requires {
  T::JsonFields();
};

// The schema's "enum" of a comma-separated list.
inline json::Array Choices(std::string_view list) {
  json::Array out;
  while (!list.empty()) {
    auto comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return out;
}

// The field's documentation laid over the schema of its type.
inline void Document(json::Object& schema, const json::FieldDoc& doc) {
  if (!doc.type.empty()) schema["type"] = doc.type;
  if (!doc.format.empty()) schema["format"] = doc.format;
  if (!doc.description.empty()) schema["description"] = doc.description;
  if (!doc.choices.empty()) schema["enum"] = Choices(doc.choices);
  if (doc.nullable) schema["nullable"] = true;
  if (doc.minimum) schema["minimum"] = *doc.minimum;
  if (!doc.example.empty()) {
    auto type = schema.find("type");
    bool numeric = type != schema.end() && type->second.is_string() &&
                   (type->second.as_string() == "integer" || type->second.as_string() == "number");
    auto number = numeric ? json::Parse(doc.example) : Result<json::Value>{};
    schema["example"] = number && number->is_number() ? *number : json::Value(doc.example);
  }
}

}  // namespace schema_detail

// What the record's JsonDocs() says of the field `key`; nothing for a record
// without JsonDocs().
template <class T>
constexpr json::FieldDoc DocOf(std::string_view key) {
  if constexpr (requires { T::JsonDocs(); }) {
    for (const auto& d : T::JsonDocs())
      if (d.key == key) return d.doc;
  }
  return {};
}

// Every key of the record's JsonDocs() is a key of its JsonFields().
template <class T>
constexpr bool DocsNameFields() {
  if constexpr (requires { T::JsonDocs(); }) {
    constexpr auto keys = std::apply([](const auto&... f) { return std::array{f.key...}; }, T::JsonFields());
    for (const auto& d : T::JsonDocs()) {
      bool known = false;
      for (auto k : keys) known = known || k == d.key;
      if (!known) return false;
    }
  }
  return true;
}

template <class T>
json::Value RecordSchema(const SchemaNames& names);

// The schema of a member of type T.
template <class T>
json::Value SchemaOf(const SchemaNames& names) {
  using namespace schema_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return json::Object{{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<T>) {
    return json::Object{{"type", "integer"}, {"format", sizeof(T) <= 4 ? "int32" : "int64"}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return json::Object{{"type", "number"}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::Object{{"type", "string"}};
  } else if constexpr (IsOptional<T>::value) {
    // A list the node may leave out is written as null; a record left out is
    // documented by the record's own schema.
    json::Value schema = SchemaOf<typename T::value_type>(names);
    if constexpr (IsVector<typename T::value_type>::value) schema.as_object()["nullable"] = true;
    return schema;
  } else if constexpr (IsVector<T>::value) {
    return json::Object{{"type", "array"}, {"items", SchemaOf<typename T::value_type>(names)}};
  } else if constexpr (Record<T>) {
    if (auto named = names.find(typeid(T)); named != names.end())
      return json::Object{{"$ref", "#/components/schemas/" + std::string(named->second)}};
    return RecordSchema<T>(names);
  } else {
    // Any JSON value (json::Value, json::Raw, one of several records): only
    // what its FieldDoc says.
    return json::Object{};
  }
}

// The record written out: its properties, and the fields a body must carry.
template <class T>
json::Value RecordSchema(const SchemaNames& names) {
  static_assert(DocsNameFields<T>(), "JsonDocs() names a key that JsonFields() does not list");
  json::Object properties;
  json::Array required;
  std::apply(
      [&](const auto&... field) {
        auto add = [&](const auto& f) {
          using M = typename std::remove_cvref_t<decltype(f)>::member_type;
          json::Value schema = SchemaOf<M>(names);
          const json::FieldDoc doc = DocOf<T>(f.key);
          schema_detail::Document(schema.as_object(), doc);
          properties[std::string(f.key)] = std::move(schema);
          if (doc.required) required.emplace_back(f.key);
        };
        (add(field), ...);
      },
      T::JsonFields());
  json::Object schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace vg::routers
