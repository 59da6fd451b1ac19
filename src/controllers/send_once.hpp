#pragma once
// The sends that a client may repeat under an Idempotency-Key: POST sendTX,
// the contract's createOrg and transfer, and the account transfer. Without
// the header a send runs as ever; with it, the service's idempotency keeper
// runs it at most once per key (idempotency/keeper.hpp).
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "controllers/services.hpp"
#include "http/context.hpp"
#include "idempotency/keeper.hpp"
#include "rpc/jsonclient.hpp"
#include "signing/genaddress.hpp"

namespace vg::controllers {

// "Vantrel.SendTransaction" with a signed transaction's hex: JSON text of the
// node's hash, or Error text with the failure's message.
vg::Awaitable<idempotency::Sent> SendSigned(const rpc::NodeEndpoint& node, std::string hex);

// 400 (a problem) when the request has an Idempotency-Key that is
// malformed, or more than one; checked first by the actions that send.
std::optional<http::Answer> RefuseMalformedKey(const http::Context& c);

// Runs `send` (with `tx`'s hex, or "" when the node signs), once per key when
// the request has an Idempotency-Key. `headers`: the headers the action reads,
// which the request is told apart by together with its method, path, query,
// form and body.
Action SendOnce(Services& s, const http::Context& c, std::span<const std::string_view> headers,
                std::optional<signing::SignedTx> tx, idempotency::Send send);

}  // namespace vg::controllers
