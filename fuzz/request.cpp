// Whole requests: raw bytes through the server's HTTP/1.1 parser (its limits,
// its framing checks, pipelined requests one after the other) and the
// dispatcher with the service's whole route table: access check, gzip, route
// lookup, forms and the controllers.
//
// The node is a small loopback server in the same io_context that answers
// every JSON-RPC method with a canned, well-formed result, so the controllers
// reach their success paths. etcd is a loopback port nobody listens on (the
// task store fails at once), and DeployAllowedHosts allows no host, so a
// deployment route refuses its targets before any connection is tried.
//
// Each answer is checked as the server would write it: a final status, a
// Content-Type on every body, a head the serializer accepts whose
// Content-Length matches the body, JSON bodies of 2xx answers that parse, and
// static files that exist with the size announced.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/async.hpp"
#include "app/log.hpp"
#include "app/settings.hpp"
#include "check.hpp"
#include "controllers/services.hpp"
#include "http/client.hpp"
#include "http/dispatch.hpp"
#include "http/request_body.hpp"
#include "http/server.hpp"
#include "http/wire.hpp"
#include "json/json.hpp"
#include "tasks/task_detail.hpp"
#include "tasks/task.hpp"
#include "tasks/task_owner.hpp"
#include "routers/router.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using namespace vg;

// Requests read from one input at most (a pipelined connection).
constexpr int kMaxRequests = 8;
// The body limit: small, so that the parser's and gunzip's 413 are reached.
constexpr int64_t kMaxMemory = 16 << 10;

constexpr std::string_view kHeader =
    R"({"version":0,"parentHash":"0x01","txHash":"0x02","stateHash":"0x03","height":5,"blockTime":1600000000,"txCount":1,"hash":"0x04"})";
constexpr std::string_view kTx =
    R"({"execer":"coins","payload":{"transfer":{"amount":"1"}},"rawPayload":"0x1801","signature":{"ty":1,"pubkey":"0x02","signature":"0x30"},"fee":100000,"expire":0,"nonce":7,"to":"1To","amount":1})";
constexpr std::string_view
    kReceipt = R"({"ty":2,"tyName":"ExecOk","logs":[{"ty":2,"tyName":"LogFee","log":{},"rawLog":"0x"}]})";
constexpr std::string_view
    kWalletAccount = R"({"acc":{"currency":0,"balance":100000000,"frozen":0,"addr":"1Addr"},"label":"main"})";

// The result text of each method the controllers call.
const std::map<std::string, std::string, std::less<>>& CannedResults() {
  static const auto* results = [] {
    auto* m = new std::map<std::string, std::string, std::less<>>;
    const std::string header(kHeader), tx(kTx), receipt(kReceipt), account(kWalletAccount);
    auto& r = *m;
    r["Vantrel.GetAccounts"] = R"({"wallets":[)" + account + "]}";
    r["Vantrel.GetBalance"] = R"([{"currency":0,"balance":1,"frozen":0,"addr":"1Addr"}])";
    r["Vantrel.GetBlockHash"] = R"({"hash":"0x04"})";
    r["Vantrel.GetBlockOverview"] = R"({"head":)" + header + R"(,"txCount":1,"txHashes":["0x05"]})";
    r["Vantrel.GetBlocks"] = R"({"items":[{"block":{"version":0,"parentHash":"0x01","txHash":"0x02",)"
                             R"("stateHash":"0x03","height":5,"blockTime":1600000000,"txs":[)" +
                             tx + R"(]},"recipts":[)" + receipt + "]}]}";
    r["Vantrel.GetHeaders"] = R"({"items":[)" + header + "]}";
    r["Vantrel.GetHexTxByHash"] = R"("0x0a05636f696e73")";
    r["Vantrel.GetLastHeader"] = header;
    r["Vantrel.GetPeerInfo"] =
        R"({"peers":[{"addr":"10.0.0.1","port":13802,"name":"p","mempoolSize":0,"self":true,"header":)" + header +
        "}]}";
    r["Vantrel.GetTxByAddr"] = R"({"txInfos":[{"hash":"0x05","height":5,"index":0}]})";
    r["Vantrel.GetWalletStatus"] = R"({"isWalletLock":false,"isAutoMining":false,"isHasSeed":true,"isTicketLock":true})";
    r["Vantrel.ImportPrivkey"] = account;
    r["Vantrel.NewAccount"] = account;
    r["Vantrel.SetLabl"] = account;
    r["Vantrel.Lock"] = R"({"isOK":true,"msg":""})";
    r["Vantrel.UnLock"] = R"({"isOK":true,"msg":""})";
    r["Vantrel.SetPasswd"] = R"({"isOK":true,"msg":""})";
    r["Vantrel.MergeBalance"] = R"({"hashes":["0x05"]})";
    r["Vantrel.Query"] = R"({"value":"1"})";
    r["Vantrel.QueryTransaction"] = R"({"tx":)" + tx + R"(,"receipt":)" + receipt +
                                    R"(,"proofs":[],"height":5,"index":0,"blockTime":1600000000,"amount":1,)"
                                    R"("fromAddr":"1From","actionName":"transfer"})";
    r["Vantrel.SendToAddress"] = R"({"hash":"0x05"})";
    r["Vantrel.SendTransaction"] = R"("0x05")";
    r["Vantrel.WalletTxList"] = R"({"txDetails":[]})";
    return m;
  }();
  return *results;
}

std::string NodeAnswer(std::string_view request) {
  std::string method;
  if (auto v = json::Parse(request); v && v->is_object()) {
    if (const auto* m = v->find("method"); m && m->is_string()) method = m->as_string();
  }
  const auto& canned = CannedResults();
  auto it = canned.find(method);
  if (it == canned.end()) return R"({"id":0,"result":null,"error":"unknown method"})";
  return R"({"id":0,"result":)" + it->second + R"(,"error":null})";
}

net::awaitable<void> ServeNodeConnection(tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  while (true) {
    bhttp::request<bhttp::string_body> req;
    co_await bhttp::async_read(socket, buffer, req, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
    bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
    res.set(bhttp::field::content_type, "application/json");
    res.body() = NodeAnswer(req.body());
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    co_await bhttp::async_write(socket, res, net::redirect_error(net::use_awaitable, ec));
    if (ec || !req.keep_alive()) co_return;
  }
}

net::awaitable<void> ServeNode(tcp::acceptor& acceptor) {
  while (true) {
    beast::error_code ec;
    tcp::socket socket(acceptor.get_executor());
    co_await acceptor.async_accept(socket, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
    net::co_spawn(acceptor.get_executor(), ServeNodeConnection(std::move(socket)), net::detached);
  }
}

// A loopback port that refuses connections: bound once, then closed.
uint16_t ClosedPort(net::io_context& ioc) {
  tcp::acceptor probe(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  uint16_t port = probe.local_endpoint().port();
  probe.close();
  return port;
}

// Everything that lives across inputs: the io_context, the fake node, the
// services and the dispatcher with the route table.
struct World {
  net::io_context ioc{1};
  tcp::acceptor node_acceptor{ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
  http::Client client;
  std::unique_ptr<rpc::NodeEndpoint> node;
  std::unique_ptr<tasks::TaskStore> tasks;
  std::unique_ptr<tasks::TaskOwnership> owners;
  std::unique_ptr<tasks::DetailStore> details;
  std::unique_ptr<deploy::Deployer> deployer;
  std::unique_ptr<idempotency::Keeper> once;
  std::unique_ptr<chain::Follower> follower;
  std::unique_ptr<controllers::Services> services;
  std::unique_ptr<http::Dispatcher> dispatcher;
  http::ServerOptions server;
  std::filesystem::path cwd = std::filesystem::current_path();

  World() {
    log::SetLevel(log::Level::Crit);
    app::Settings& s = app::mutable_settings();
    s.max_memory = kMaxMemory;
    s.jrpc_url = "http://127.0.0.1:" + std::to_string(node_acceptor.local_endpoint().port());
    s.jrpc_timeout = 5;
    s.etcd_url = "http://127.0.0.1:" + std::to_string(ClosedPort(ioc));
    s.deploy_allowed_hosts = ",";  // a list without entries: no host may be deployed to
    server.max_memory = static_cast<uint64_t>(s.max_memory);

    node.reset(new rpc::NodeEndpoint{client, s.jrpc_url, std::chrono::seconds(s.jrpc_timeout)});
    tasks = std::make_unique<tasks::TaskStore>(client, s.etcd_url, ioc.get_executor());
    owners = std::make_unique<tasks::TaskOwnership>(*tasks, std::chrono::seconds(s.task_lease_ttl),
                                                    std::chrono::seconds(1));
    details = std::make_unique<tasks::DetailStore>(tasks->etcd(), tasks->executor(), s.task_detail_prefix,
                                                   std::chrono::seconds(s.task_detail_retention));
    deployer = std::make_unique<deploy::Deployer>(deploy::DeploySettings::From(s), *owners, details.get());
    once = std::make_unique<idempotency::Keeper>(tasks->etcd(), *owners, *node,
                                                 std::chrono::seconds(s.idempotency_ttl));
    follower = std::make_unique<chain::Follower>(*node, ioc.get_executor());
    services = std::make_unique<controllers::Services>(
        controllers::Services{*node, *tasks, *owners, s, *deployer, *details, *once, *follower});
    dispatcher = std::make_unique<http::Dispatcher>(http::DispatchOptions::FromSettings(s));
    for (const auto& route : routers::Routes()) {
      dispatcher->Add(route.methods, route.path, route.bind(*services), route.scope);
    }
    net::co_spawn(ioc, ServeNode(node_acceptor), net::detached);
  }

  // Runs the context until `work` is done (the fake node runs alongside).
  template <class T>
  T Await(vg::Awaitable<T> work) {
    auto done = net::co_spawn(ioc, std::move(work), net::use_future);
    ioc.restart();
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ioc.run_one();
    return done.get();
  }
};

World& TheWorld() {
  static World* world = new World;  // never destroyed: pooled connections stay valid to the end
  return *world;
}

// Feeds the parser from `rest` until its head (or the whole message) is read.
beast::error_code Feed(bhttp::request_parser<http::GrowingStringBody>& parser, std::string_view& rest, bool head_only) {
  beast::error_code ec;
  while (head_only ? !parser.is_header_done() : !parser.is_done()) {
    size_t used = rest.empty() ? 0 : parser.put(net::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (rest.empty() || (ec == bhttp::error::need_more && used == 0)) {
      // The connection ends here: what was read must be a whole message.
      if (!ec || ec == bhttp::error::need_more) {
        if (head_only ? parser.is_header_done() : parser.is_done()) return {};
        parser.put_eof(ec);
        if (!ec && !(head_only ? parser.is_header_done() : parser.is_done())) ec = bhttp::error::partial_message;
      }
      return ec;
    }
    if (ec == bhttp::error::need_more) ec = {};
    if (ec) return ec;
  }
  return ec;
}

bool UnderFolder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code ec;
  auto f = std::filesystem::weakly_canonical(file, ec);
  auto d = std::filesystem::weakly_canonical(folder, ec);
  auto rel = f.lexically_relative(d);
  return !rel.empty() && *rel.begin() != "..";
}

// The answer as the server writes it, and what a client reads back from it.
void CheckReply(const World& w, http::Reply& r, bool head) {
  FUZZ_CHECK(r.status >= 200 && r.status <= 599, "a final status");
  FUZZ_CHECK(r.body.empty() || !r.content_type.empty(), "a body has a Content-Type");
  if (!r.file.empty()) {
    std::error_code ec;
    auto size = std::filesystem::file_size(r.file, ec);
    FUZZ_CHECK(!ec && size == r.file_size, "a static file exists with the size announced");
    bool inside = false;
    for (const auto& d : w.dispatcher->options().static_dirs) inside = inside || UnderFolder(r.file, w.cwd / d.folder);
    FUZZ_CHECK(inside, "a static file lies in a static folder");
    return;
  }
  if (head) return;  // the server writes the head alone, with the body's length

  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), 11};
  http::wire::FillHead(res, r, "Thu, 01 Jan 2026 00:00:00 GMT", true);
  res.body() = r.body;
  try {
    res.prepare_payload();
  } catch (const std::exception&) {
    FUZZ_CHECK(false, "the serializer takes the answer");
  }
  std::ostringstream wire;
  wire << res;
  std::string bytes = wire.str();

  bhttp::response_parser<bhttp::string_body> back;
  // A redirect repeats the request's path and query in Location, so an
  // answer's head can be as long as the longest request head the server
  // takes, and a few fields more.
  back.header_limit(w.server.header_limit + 8192);
  back.eager(true);
  beast::error_code ec;
  back.put(net::buffer(bytes), ec);
  FUZZ_CHECK(!ec && back.is_done(), "the answer reads back whole");
  const auto& msg = back.get();
  FUZZ_CHECK(static_cast<int>(msg.result_int()) == r.status, "the status reads back");
  auto length = msg[bhttp::field::content_length];
  if (r.status == 204 || r.status == 304) {
    FUZZ_CHECK(r.body.empty() && length.empty(), "a 204 or 304 answer has no body");
  } else {
    FUZZ_CHECK(length == std::to_string(r.body.size()), "Content-Length is the body's length");
  }
  FUZZ_CHECK(msg.body() == r.body, "the body reads back");

  if (r.status / 100 == 2 && r.content_type.starts_with("application/json")) {
    FUZZ_CHECK(json::Parse(r.body).has_value(), "a 2xx JSON answer parses");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < kMaxRequests && !rest.empty(); ++n) {
    bhttp::request_parser<http::GrowingStringBody> parser;
    parser.header_limit(w.server.header_limit);
    parser.body_limit(w.server.max_memory);

    http::Reply refused;
    auto ec = Feed(parser, rest, true);
    if (!ec) {
      auto framing = http::wire::RequestFraming(parser.get());
      if (framing == http::wire::Framing::Bad) refused = http::PlainStatus(400, http::wire::RefusalText(400));
      if (framing == http::wire::Framing::Unknown) refused = http::PlainStatus(501, http::wire::RefusalText(501));
      if (refused.status != 200) {
        CheckReply(w, refused, false);
        return 0;  // the connection ends after a refusal
      }
      ec = Feed(parser, rest, false);
    }
    if (ec) {
      int status = http::wire::RefusalStatus(ec);
      if (status != 0) {
        refused = http::PlainStatus(status, http::wire::RefusalText(status));
        CheckReply(w, refused, false);
      }
      return 0;
    }

    const bool head = parser.get().method() == bhttp::verb::head;
    auto msg = parser.release();
    const bool keep_alive = msg.keep_alive();
    http::Request req = http::wire::TakeRequest(msg);
    http::Dispatcher::Routed routed;  // as the server serves a request: Route, then Act
    w.dispatcher->Route(req, routed);
    w.Await(w.dispatcher->Act(routed));
    CheckReply(w, *routed.reply, head);
    if (!keep_alive) break;
  }
  return 0;
}
