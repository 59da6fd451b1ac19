// vgate: reads conf/app.conf, enters the route table and serves HTTP until the
// process is stopped.
#include <cstdlib>
#include <string>

#include "app/config.hpp"
#include "app/log.hpp"
#include "app/settings.hpp"
#include "http/dispatch.hpp"
#include "app/strings.hpp"
#include "http/server.hpp"
#include "ledger/crypto/crypto.hpp"
#include "ledger/crypto/secp256k1/secp256k1.hpp"
#include "routers/router.hpp"

namespace {

}  // namespace

int main() {
  using namespace vg;

  if (auto loaded = app::LoadSettings(); !loaded) {
    log::PrintErr(loaded.error().message);
    return 1;
  }
  const app::Settings& s = app::settings();

  // Signature drivers registered and the random source mixed before any
  // request: a failing OS random source ends the start, not a later request.
  try {
    if (auto driver = ledger::crypto::New(ledger::crypto::secp256k1::Name); !driver) {
      log::PrintErr(driver.error().message);
      return 1;
    }
    ledger::crypto::gRandInfo();
  } catch (const ledger::FatalError& e) {
    log::PrintErr(e.what());
    return 1;
  }

  http::Dispatcher dispatcher(http::DispatchOptions::FromSettings(s));
  for (const auto& route : routers::Routes()) dispatcher.Add(route.methods, route.path, route.handler);

  log::Root().Info("settings", {{"runmode", s.run_mode},
                                {"jrpcAddr", app::RedactedUrl(s.jrpc_url)},
                                {"jrpcTimeout", std::to_string(s.jrpc_timeout)},
                                {"LocalFilePath", s.local_file_path},
                                {"EtcdURL", app::RedactedUrl(s.etcd_url)},
                                {"CopyRequestBody", s.copy_request_body ? "true" : "false"},
                                {"MaxMemory", std::to_string(s.max_memory)}});

  http::ServerOptions options;
  options.address = s.http_addr;
  options.port = static_cast<uint16_t>(s.http_port);
  options.max_memory = static_cast<uint64_t>(s.max_memory);
  options.timeout_seconds = s.server_timeout;
  http::Server server(dispatcher, options);
  if (auto listening = server.Listen(); !listening) {
    log::Root().Crit("ListenAndServe", {{"err", listening.error().message}});
    return 1;
  }
  log::Root().Info("http server Running on http://" + server.Address());
  server.Run();
  return 0;
}
