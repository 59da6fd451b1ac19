#pragma once
// What the actions work with, handed to each controller by the route table:
// the node, the task store, the deployer, the settings and the idempotency keeper. Nothing here is a global, so
// tests give controllers their own.
#include <boost/asio/awaitable.hpp>

#include "base/async.hpp"
#include "chain/follower.hpp"
#include "deploy/deployer.hpp"
#include "app/settings.hpp"
#include "http/event_stream.hpp"
#include "http/answer.hpp"
#include "idempotency/keeper.hpp"
#include "tasks/task.hpp"
#include "tasks/task_detail.hpp"
#include "tasks/task_owner.hpp"
#include "rpc/jsonclient.hpp"

namespace vg::controllers {

class ChainStreams;
class TaskStreams;

struct Services {
  const rpc::NodeEndpoint& node;
  tasks::TaskStore& tasks;
  tasks::TaskOwnership& owners;  // running tasks held through an etcd lease
  const app::Settings& settings;
  deploy::Deployer& deployer;         // deploy, stop and clear
  const tasks::DetailStore& details;  // the detail records of deploy, stop and clear
  idempotency::Keeper& once;          // sends under an Idempotency-Key
  chain::Follower& follower;          // waits for transactions (getTxStatus, waitSeconds, the tx stream)
  // The chain's event streams; null where the gateway does not serve them.
  struct Events {
    ChainStreams& headers;
    ChainStreams& blocks;
    ChainStreams& blocks_detail;
    http::EventStreams& streams;
  };
  Events* events = nullptr;
  // The streams of /v1/task/watchTask; null where the gateway does not serve them.
  TaskStreams* task_streams = nullptr;
};

// An action: reads its inputs, awaits what it needs, and answers.
using Action = vg::Awaitable<http::Answer>;

}  // namespace vg::controllers
