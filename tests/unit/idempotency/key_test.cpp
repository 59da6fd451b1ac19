#include <gtest/gtest.h>

#include <set>

#include "idempotency/key.hpp"

namespace vg::idempotency {
namespace {

TEST(IdempotencyKey, VisibleAsciiOfOneTo255Characters) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"8e03978e-40d5-43e8-bc93-6894a57f9324", true},
      {"!~\"quoted\"", true},
      {std::string(255, 'k'), true},
      {"", false},
      {std::string(256, 'k'), false},
      {"with space", false},
      {"tab\there", false},
      {"line\nbreak", false},
      {std::string("nul\0x", 5), false},
      {"\x7f", false},
      {"caf\xc3\xa9", false},  // UTF-8 is not ASCII
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(WellFormedKey(key), want) << key;
}

TEST(IdempotencyKey, StoredHashedUnderItsOwnPrefixes) {
  const std::string record = RecordKey("my-key");
  EXPECT_TRUE(record.starts_with(kRecordPrefix));
  EXPECT_EQ(record.find("my-key"), std::string::npos);
  // SHA-256("abc") in hex
  EXPECT_EQ(RecordKey("abc"),
            std::string(kRecordPrefix) + "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(OwnerKey("abc").substr(kOwnerPrefix.size()), RecordKey("abc").substr(kRecordPrefix.size()));
  EXPECT_NE(RecordKey("a"), RecordKey("b"));
}

TEST(IdempotencyKey, FingerprintTellsEveryPartApart) {
  const std::vector<std::pair<std::string, std::string>> q1{{"execerName", "coins"}};
  const std::vector<std::pair<std::string, std::string>> q2{{"execerName", "coin"}};
  const std::vector<std::pair<std::string, std::string>> q3{{"execerName", "coins"}, {"x", ""}};
  const std::vector<std::pair<std::string, std::string>> none;
  const RequestParts base{"POST", "/v1/tx/sendTX", &q1, &none, {{"funcName", "createOrg"}}, "body"};
  std::vector<RequestParts> all{base};
  auto with = [&](auto change) {
    RequestParts p = base;
    change(p);
    all.push_back(p);
  };
  with([](RequestParts& p) { p.method = "PUT"; });
  with([](RequestParts& p) { p.path = "/v1/tx/sendTx"; });
  with([&](RequestParts& p) { p.query = &q2; });
  with([&](RequestParts& p) { p.query = &q3; });
  with([&](RequestParts& p) { p.form = &q1; });                   // the same pair, read from the form
  with([&](RequestParts& p) { p.query = &none, p.form = &q1; });  // moved from the query to the form
  with([](RequestParts& p) { p.headers = {{"funcName", "transfer"}}; });
  with([](RequestParts& p) { p.headers = {}; });
  with([](RequestParts& p) { p.body = "bodx"; });
  with([](RequestParts& p) { p.body = ""; });
  with([](RequestParts& p) { p.path = "/v1/tx/sendTXb", p.body = "ody"; });  // bytes moved between parts
  std::set<std::string> seen;
  for (const auto& p : all) seen.insert(Fingerprint(p));
  EXPECT_EQ(seen.size(), all.size());
  EXPECT_EQ(Fingerprint(base), Fingerprint(RequestParts(base)));
  EXPECT_EQ(Fingerprint(base).size(), 64u);
}

}  // namespace
}  // namespace vg::idempotency
