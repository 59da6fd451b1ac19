// The chain follower against a scripted node: every height handed to a
// listener once and in order, whatever the node's jumps and failures;
// waiters settled from the blocks read; and the node calls all of that costs.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/follower.hpp"
#include "http/client.hpp"
#include "support/loopback_server.hpp"

namespace vg::chain {
namespace {

using namespace std::chrono_literals;

// A node whose chain the test grows: each block holds the transactions given.
class ScriptedChain {
 public:
  // A block's index in blocks_ is its height, so height 5 means six empty blocks, 0 to 5.
  explicit ScriptedChain(int64_t height) : server_([this](testing::Peer& p) { Serve(p); }) {
    for (int64_t h = 0; h <= height; ++h) blocks_.push_back({});
  }
  std::string url() const { return server_.url(); }

  void Add(std::vector<std::string> txs = {}) {
    std::lock_guard g(mu_);
    blocks_.push_back(std::move(txs));
  }
  // n blocks at once: the follower sees the height jump by n.
  void AddEmpty(int n) {
    // One lock covers the whole loop, so a poll can't land between two pushes: with n = 3 at
    // height 6, the next height read is 9.
    std::lock_guard g(mu_);
    for (int i = 0; i < n; ++i) blocks_.push_back({});
  }
  // Arms a single failure: Serve answers the next call of this method with an error and then
  // clears the name. Arming again before that call replaces the pending one.
  void FailNext(std::string method) {
    std::lock_guard g(mu_);
    fail_ = std::move(method);
  }
  int Calls(const std::string& method) {
    std::lock_guard g(mu_);
    // A method that was not called is inserted with 0, so tests can expect 0 without a special
    // case. Failed calls count too.
    return calls_[method];
  }
  int AllCalls() {
    std::lock_guard g(mu_);
    int n = 0;
    for (auto& [m, c] : calls_) n += c;
    return n;
  }

 private:
  // Gives the text between the first key in s and the next end character, or an empty string when
  // either is missing. It is a plain search, not a JSON parser, so the string lookups rely on
  // requests with no space after the colon.
  static std::string Between(const std::string& s, const std::string& key, char end) {
    auto p = s.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    const auto e = s.find(end, p);
    return e == std::string::npos ? std::string() : s.substr(p, e - p);
  }
  static int64_t IntAfter(const std::string& s, const std::string& key) {
    auto v = Between(s, key, '}');
    // A number can end at a comma or at the closing brace, so the text is cut at the brace first
    // and then at a comma: 6,"end":9 becomes 6, while a last member such as 9 stays whole. A
    // missing key gives 0.
    v = v.substr(0, v.find(','));
    return v.empty() ? 0 : std::stoll(v);
  }
  // The hash is 0xb followed by the height in decimal, so GetBlockOverview can get the height back
  // from it: 0xb12 gives 12. The time follows from the height as well: block 8 has 1600000008. The
  // caller must hold mu_.
  std::string Header(int64_t h) const {
    return R"({"version":0,"parentHash":"0x00","txHash":"0x00","stateHash":"0x00","height":)" + std::to_string(h) +
           R"(,"blockTime":)" + std::to_string(1600000000 + h) + R"(,"txCount":)" + std::to_string(blocks_[h].size()) +
           R"(,"hash":"0xb)" + std::to_string(h) + "\"}";
  }
  // Runs with mu_ held by Serve, so it must not call a method that locks it again. An empty string
  // means no result, which Serve turns into an error reply.
  std::string Result(const std::string& method, const std::string& body) {
    if (method == "Vantrel.GetLastHeader") return Header(static_cast<int64_t>(blocks_.size()) - 1);
    if (method == "Vantrel.GetHeaders") {
      std::string items;
      for (int64_t h = IntAfter(body, "\"start\":"); h <= IntAfter(body, "\"end\":"); ++h) {
        items += (items.empty() ? "" : ",") + Header(h);
      }
      return "{\"items\":[" + items + "]}";
    }
    if (method == "Vantrel.GetBlockOverview") {
      const int64_t h = std::stoll(Between(body, "\"hash\":\"0xb", '"'));
      std::string hashes;
      for (auto& t : blocks_[h]) hashes += (hashes.empty() ? "\"" : ",\"") + t + "\"";
      return "{\"head\":" + Header(h) + ",\"txCount\":" + std::to_string(blocks_[h].size()) + ",\"txHashes\":[" +
             hashes + "]}";
    }
    if (method == "Vantrel.GetBlocks") {
      // Answers with the block at start alone and does not look at the end of the range.
      const int64_t h = IntAfter(body, "\"start\":");
      std::string txs, receipts;
      for (std::size_t i = 0; i < blocks_[h].size(); ++i) {
        // These transactions carry no hash. Their position is the link to the overview's txHashes,
        // so both lists must keep the order of blocks_[h].
        txs += std::string(i ? "," : "") + R"({"execer":"none","payload":null,"rawPayload":"0x","signature":null,)" +
               R"("fee":0,"expire":0,"nonce":0,"to":"x"})";
        // The second transaction of a block failed (ExecPack).
        receipts += std::string(i ? "," : "") +
                    (i == 1 ? R"({"ty":1,"tyName":"ExecPack","logs":[]})" : R"({"ty":2,"tyName":"ExecOk","logs":[]})");
      }
      return R"({"items":[{"block":{"version":0,"parentHash":"0x00","txHash":"0x00","stateHash":"0x00","height":)" +
             std::to_string(h) + R"(,"blockTime":1,"txs":[)" + txs + R"(]},"recipts":[)" + receipts + "]}]}";
    }
    if (method == "Vantrel.QueryTransaction") {
      const std::string want = Between(body, "\"hash\":\"", '"');
      for (std::size_t h = 0; h < blocks_.size(); ++h) {
        for (std::size_t i = 0; i < blocks_[h].size(); ++i) {
          if (blocks_[h][i] != want) continue;
          // The lookup reports ExecOk even for index 1, unlike GetBlocks, so a test of a failed
          // transaction has to be settled from the block.
          return R"({"tx":null,"receipt":{"ty":2,"tyName":"ExecOk","logs":[]},"height":)" + std::to_string(h) +
                 R"(,"index":)" + std::to_string(i) + R"(,"blockTime":)" + std::to_string(1600000000 + h) + "}";
        }
      }
      return {};
    }
    return {};
  }
  void Serve(testing::Peer& p) {
    while (auto req = p.Read()) {
      std::string answer;
      {
        // Held while the answer is built, so the reply describes one state of the chain, and
        // released before Send so that the test's own calls don't wait for the network.
        std::lock_guard g(mu_);
        const std::string method = Between(req->body, "\"method\":\"", '"');
        ++calls_[method];
        std::string result = fail_ == method ? std::string() : Result(method, req->body);
        // Cleared after the result was chosen, so one call fails and its repeat gets the real
        // answer.
        if (fail_ == method) fail_.clear();
        answer = result.empty() ? R"({"id":0,"result":null,"error":"ErrTxNotExist"})"
                                : R"({"id":0,"result":)" + result + R"(,"error":null})";
      }
      p.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
             "\r\n\r\n" + answer);
    }
  }

  std::mutex mu_;
  std::vector<std::vector<std::string>> blocks_;
  std::map<std::string, int> calls_;
  std::string fail_;
  // Declared last so that it is built after the members Serve uses and destroyed before them.
  testing::LoopbackServer server_;
};

// What a listener was handed, in order.
class Recorder : public Listener {
 public:
  void OnStart(int64_t height) override { Note("start " + std::to_string(height)); }
  void OnHeight(const std::shared_ptr<const ChainEvent>& e) override {
    Note(std::to_string(e->height) + (e->block_json.empty() ? "" : "+block"));
  }
  void OnReset(int64_t height) override { Note("reset " + std::to_string(height)); }
  std::vector<std::string> Seen() {
    std::lock_guard g(mu_);
    return seen_;
  }
  // Waits up to about five seconds (500 times 10 ms) for at least n entries, the start entry
  // included. More may have arrived, so a test that must exclude repeats compares Seen() as a
  // whole.
  bool WaitFor(std::size_t n) {
    for (int i = 0; i < 500 && Seen().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return Seen().size() >= n;
  }

 private:
  void Note(std::string s) {
    std::lock_guard g(mu_);
    seen_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// The follower on its own I/O thread, as in the gateway.
struct Fixture {
  explicit Fixture(int64_t height, FollowerOptions o = {.poll_interval = 20ms})
      : chain(height), node{http, chain.url(), std::chrono::seconds(5)}, follower(node, io.get_executor(), o) {
    thread = std::thread([this] { io.run(); });
  }
  ~Fixture() {
    // The loop ends once nobody waits; then the thread may go.
    for (int i = 0; i < 500 && follower.polling(); ++i) std::this_thread::sleep_for(10ms);
    // Dropping the guard lets run() return when it is out of work, and stop() ends it even if some
    // is left. The join must come before the members go: that thread uses them, and destroying a
    // joinable std::thread ends the program.
    guard.reset();
    io.stop();
    thread.join();
  }
  std::future<Result<TxStatus>> Wait(std::string hash, int64_t k, std::chrono::milliseconds wait) {
    auto slot = follower.Reserve();
    EXPECT_TRUE(slot);
    // The coroutine runs on the fixture's thread, so the test may block on the future without
    // holding up the follower.
    return boost::asio::co_spawn(io, follower.WaitTx(slot, std::move(hash), k, wait), boost::asio::use_future);
  }

  // The order of these members matters: node takes the chain's url and the http client, and
  // follower takes node and io's executor, so those must be declared first.
  ScriptedChain chain;
  http::Client http;
  rpc::NodeEndpoint node;
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  Follower follower;
  std::thread thread;
};

TEST(FollowerListener, EveryHeightOnceInOrderAcrossJumpsAndFailures) {
  Fixture f(5);
  auto rec = std::make_shared<Recorder>();
  auto id = f.follower.Subscribe(rec, false);
  ASSERT_TRUE(id);
  // The start entry must be in before the chain grows, or the follower could start at 6 and the
  // list would begin differently.
  ASSERT_TRUE(rec->WaitFor(1));
  f.chain.Add({"0x01"});
  ASSERT_TRUE(rec->WaitFor(2));
  f.chain.AddEmpty(3);  // a jump: the heights between come from one range read
  ASSERT_TRUE(rec->WaitFor(5));
  f.chain.FailNext("Vantrel.GetBlockOverview");  // a failed read is read again, not skipped
  // The failure was armed before these blocks exist, so the overview that fails belongs to the
  // jump from 9 to 11.
  f.chain.AddEmpty(2);
  ASSERT_TRUE(rec->WaitFor(7));
  std::this_thread::sleep_for(100ms);  // a few more polls: nothing repeated
  // Ends the demand for polls; ~Fixture would otherwise wait out its five seconds.
  f.follower.Unsubscribe(*id);
  EXPECT_EQ(rec->Seen(), (std::vector<std::string>{"start 5", "6", "7", "8", "9", "10", "11"}));
  // One overview per new height, and the failed one again; one range read
  // per jump, and the failed jump's again.
  EXPECT_EQ(f.chain.Calls("Vantrel.GetBlockOverview"), 6 + 1);
  EXPECT_EQ(f.chain.Calls("Vantrel.GetHeaders"), 1 + 2);
  EXPECT_EQ(f.chain.Calls("Vantrel.GetBlocks"), 0);  // nobody asked for blocks, no waiter matched
}

TEST(FollowerListener, LateListenerStartsAtTheCurrentHeightAndBlocksAreReadOnce) {
  Fixture f(3);
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  auto a = f.follower.Subscribe(first, true);
  ASSERT_TRUE(first->WaitFor(1));
  f.chain.Add({"0x0a"});
  ASSERT_TRUE(first->WaitFor(2));
  // The first listener has already been given height 4, so the follower stands there and the late
  // one starts at 4, not at 3.
  auto b = f.follower.Subscribe(second, true);
  ASSERT_TRUE(second->WaitFor(1));
  f.chain.Add({"0x0b"});
  ASSERT_TRUE(first->WaitFor(3));
  ASSERT_TRUE(second->WaitFor(2));
  f.follower.Unsubscribe(*a);
  f.follower.Unsubscribe(*b);
  EXPECT_EQ(first->Seen(), (std::vector<std::string>{"start 3", "4+block", "5+block"}));
  EXPECT_EQ(second->Seen(), (std::vector<std::string>{"start 4", "5+block"}));
  EXPECT_EQ(f.chain.Calls("Vantrel.GetBlocks"), 2);  // one per height, for both listeners
}

TEST(FollowerListener, JumpPastTheCatchUpIsAReset) {
  Fixture f(2, {.poll_interval = 20ms, .max_catch_up = 3});
  auto rec = std::make_shared<Recorder>();
  auto id = f.follower.Subscribe(rec, false);
  ASSERT_TRUE(rec->WaitFor(1));
  // Ten heights at once exceed max_catch_up of 3, so the listener gets one reset to 12 in place of
  // heights 3 to 12.
  f.chain.AddEmpty(10);
  ASSERT_TRUE(rec->WaitFor(2));
  f.chain.Add();
  ASSERT_TRUE(rec->WaitFor(3));
  f.follower.Unsubscribe(*id);
  EXPECT_EQ(rec->Seen(), (std::vector<std::string>{"start 2", "reset 12", "13"}));
  // The one overview is for height 13: the heights passed over by the reset were not read.
  EXPECT_EQ(f.chain.Calls("Vantrel.GetBlockOverview"), 1);
}

TEST(FollowerWaiter, SettledFromTheBlockThatIncludesIt) {
  Fixture f(7);
  // The same hash in two spellings: both must match the 0xab of the block.
  auto one = f.Wait("0xAB", 1, 5s);
  auto two = f.Wait("0xab", 2, 5s);
  while (f.chain.Calls("Vantrel.QueryTransaction") < 2) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);  // the follower stands at height 7
  // Second in its block, so it has index 1 and, by GetBlocks, a failed receipt.
  f.chain.Add({"0x01", "0xab"});
  auto got = one.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->state, "included");
  EXPECT_EQ(got->height, 8);
  EXPECT_EQ(got->index, 1);
  EXPECT_EQ(got->blockTime, 1600000008);
  EXPECT_EQ(got->confirmations, 1);
  EXPECT_EQ(got->ok, false);  // its receipt is ExecPack
  EXPECT_EQ(got->receiptTy, 1);
  EXPECT_EQ(two.wait_for(100ms), std::future_status::timeout);  // one confirmation short
  // The including block counts as the first confirmation, so height 8 has one when the chain ends
  // at 8 and two once it ends at 9.
  f.chain.Add();
  auto second = two.get();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->confirmations, 2);
  EXPECT_EQ(second->height, 8);
  EXPECT_EQ(f.chain.Calls("Vantrel.QueryTransaction"), 2);
  EXPECT_EQ(f.chain.Calls("Vantrel.GetBlocks"), 1);  // the block that matched, read once for both
  EXPECT_EQ(f.follower.waiters(), 0u);
}

TEST(FollowerWaiter, AlreadyIncludedAnswersFromTheLookup) {
  Fixture f(2);
  f.chain.Add({"0xcd"});
  f.chain.AddEmpty(2);
  // Height 3 holds the transaction and two empty blocks follow, so the confirmations are 5 - 3 + 1
  // = 3. The wait of 0 ms leaves the lookup to answer it.
  auto got = f.Wait("0xcd", 1, 0ms).get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->height, 3);
  EXPECT_EQ(got->confirmations, 3);  // the last height 5 learnt from one poll
  EXPECT_EQ(got->ok, true);
  EXPECT_EQ(got->receiptTy, 2);
  EXPECT_EQ(f.chain.Calls("Vantrel.GetBlockOverview"), 0);
}

TEST(FollowerWaiter, NeverIncludedIsNotFoundAtTheDeadline) {
  Fixture f(1);
  const auto start = std::chrono::steady_clock::now();
  auto got = f.Wait("0xee", 1, 300ms).get();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->state, "notFound");
  EXPECT_FALSE(got->height);
  EXPECT_GE(took, 300ms);
  auto json = json::Marshal(*got);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"txHash":"0xee","state":"notFound"})");
}

TEST(FollowerWaiter, ManyOnOneHashCostOneLookupEachAndOnePollPerInterval) {
  Fixture f(4, {.poll_interval = 50ms});
  std::vector<std::future<Result<TxStatus>>> waits;
  for (int i = 0; i < 200; ++i) waits.push_back(f.Wait("0xfa", 1, 5s));
  while (f.chain.Calls("Vantrel.QueryTransaction") < 200) std::this_thread::sleep_for(5ms);
  const auto start = std::chrono::steady_clock::now();
  const int polls_before = f.chain.Calls("Vantrel.GetLastHeader");
  std::this_thread::sleep_for(300ms);
  f.chain.Add({"0xfa"});
  for (auto& w : waits) {
    auto got = w.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->height, 5);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  const int polls = f.chain.Calls("Vantrel.GetLastHeader") - polls_before;
  // Dividing durations gives whole intervals: 370 ms allow 7 + 2 = 9 polls. The 2 leaves room for
  // polls at the edges of the measured time; 200 waiters polling separately would go far beyond
  // it.
  EXPECT_LE(polls, took / 50ms + 2);
  EXPECT_EQ(f.chain.Calls("Vantrel.QueryTransaction"), 200);
  EXPECT_EQ(f.chain.Calls("Vantrel.GetBlockOverview"), 1);
  EXPECT_EQ(f.chain.Calls("Vantrel.GetBlocks"), 1);
}

TEST(FollowerBounds, WaitersPastTheCapAreRefusedAndIdleMeansNoCalls) {
  Fixture f(1, {.poll_interval = 20ms, .max_waiters = 2});
  auto a = f.follower.Reserve();
  auto b = f.follower.Reserve();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(f.follower.Reserve());
  a.reset();
  EXPECT_TRUE(f.follower.Reserve());  // a place given back is taken again
  b.reset();
  // Places alone are no demand: nothing was asked of the node.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.chain.AllCalls(), 0);
  EXPECT_FALSE(f.follower.polling());
}

}  // namespace
}  // namespace vg::chain
