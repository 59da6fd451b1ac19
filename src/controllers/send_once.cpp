#include "controllers/send_once.hpp"

#include "app/strings.hpp"
#include "idempotency/key.hpp"
#include "rpc/records.hpp"
#include "rpc/rpc_ctx.hpp"

namespace vg::controllers {

vg::Awaitable<idempotency::Sent> SendSigned(const rpc::NodeEndpoint& node, std::string hex) {
  rpc::RpcCtx<rpc::RawParm> ctx(node, "Vantrel.SendTransaction", rpc::RawParm{std::move(hex)});
  auto hash = ctx.RunWithoutMarshal(co_await ctx.Call());
  if (!hash) co_return idempotency::Failed(node, hash.error(), http::ErrorText(hash.error().message));
  co_return idempotency::Sent{http::JsonText(*hash), idempotency::Fate::Answered, {}};
}

namespace {

// The request's Idempotency-Key: null when it has none; `twice` when it has more than one.
const std::string* KeyOf(const http::Context& c, bool& twice) {
  (void)c.Header(idempotency::kKeyHeader);  // noted as read: the route names the header
  const std::string* key = nullptr;
  twice = false;
  for (const auto& [name, value] : c.headers) {
    if (!app::EqualsNoCase(name, idempotency::kKeyHeader)) continue;
    twice = key != nullptr;
    key = &value;
  }
  return key;
}

vg::Awaitable<http::Answer> Plain(idempotency::Send send, std::string hex) {
  co_return (co_await send(std::move(hex))).answer;
}

}  // namespace

std::optional<http::Answer> RefuseMalformedKey(const http::Context& c) {
  bool twice = false;
  const std::string* key = KeyOf(c, twice);
  if (!key || (!twice && idempotency::WellFormedKey(*key))) return std::nullopt;
  return idempotency::MalformedKey();
}

Action SendOnce(Services& s, const http::Context& c, std::span<const std::string_view> headers,
                std::optional<signing::SignedTx> tx, idempotency::Send send) {
  bool twice = false;
  const std::string* key = KeyOf(c, twice);
  if (!key) return Plain(std::move(send), tx ? std::move(tx->hex) : std::string());

  idempotency::RequestParts parts{c.method, c.path, &c.query, &c.form, {}, c.body};
  for (auto name : headers) parts.headers.emplace_back(name, http::FirstHeader(c.headers, name));
  idempotency::Request req{twice ? std::string() : *key, idempotency::Fingerprint(parts), std::move(tx)};
  return s.once.Run(std::move(req), std::move(send));
}

}  // namespace vg::controllers
