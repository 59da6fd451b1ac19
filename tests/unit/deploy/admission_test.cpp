// What refuses a deployment, stop or clear before anything starts.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "deploy/admission.hpp"

namespace vg::deploy {
namespace {

Server Good(std::string host = "10.0.0.1") { return Server{"u", "p", std::move(host), 22, "/opt/n", "", ""}; }

DeploySettings With(std::string allowed, std::string archive) {
  DeploySettings s;
  s.remote = std::make_shared<const RemoteSettings>(RemoteSettings{.allowed_hosts = std::move(allowed)});
  s.local_file_path = std::move(archive);
  return s;
}

class AdmissionTest : public ::testing::Test {
 protected:
  const std::string archive_ = [] {
    std::string path = ::testing::TempDir() + "admission_archive.tgz";
    std::ofstream(path) << "archive";
    return path;
  }();
};

TEST_F(AdmissionTest, DeployListRefusals) {
  auto with = [](auto change) {
    Server s = Good();
    change(s);
    return std::vector<Server>{Good("10.0.0.9"), s};
  };
  struct Case {
    const char* name;
    std::vector<Server> servers;
    DeploySettings settings;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"good", with([](Server&) {}), With("", archive_), ""},
      {"empty list, no archive", {}, With("", "/no/such/archive.tgz"), ""},
      {"no host", with([](Server& s) { s.HostIp.clear(); }), With("", archive_),
       "serverList entry 1: hostIp is missing"},
      {"no user", with([](Server& s) { s.UserName.clear(); }), With("", archive_),
       "serverList entry 1: userName is missing"},
      {"port 0", with([](Server& s) { s.Port = 0; }), With("", archive_), "serverList entry 1: port is missing or 0"},
      {"port too large", with([](Server& s) { s.Port = 70000; }), With("", archive_),
       "serverList entry 1: port 70000 is not from 1 to 65535"},
      {"no remoteDir", with([](Server& s) { s.RemoteDir.clear(); }), With("", archive_),
       "serverList entry 1: remoteDir is empty"},
      {"not allowed", with([](Server&) {}), With("10.0.0.9", archive_),
       "serverList entry 1: host 10.0.0.1 is not in DeployAllowedHosts"},
      {"allowed by range", with([](Server&) {}), With("10.0.0.0/24", archive_), ""},
      {"invalid host under a list", with([](Server& s) { s.HostIp = "u@10.0.0.1\nx"; }), With("10.0.0.0/8", archive_),
       "serverList entry 1: hostIp is not an IP address or a host name"},
      // Without a list such a host is refused where it would be dialled, as before.
      {"invalid host, no list", with([](Server& s) { s.HostIp = "u@10.0.0.1"; }), With("", archive_), ""},
      {"no archive", with([](Server&) {}), With("", "/no/such/archive.tgz"),
       "LocalFilePath /no/such/archive.tgz cannot be read: No such file or directory"},
      {"archive is a directory", with([](Server&) {}), With("", "/tmp"), "LocalFilePath /tmp is not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = CheckDeployList(c.servers, c.settings);
    EXPECT_EQ(r ? std::string() : r.error().message, c.want) << c.name;
  }
}

TEST_F(AdmissionTest, StopAndClearRefuseOnlyHostsOutsideTheList) {
  std::vector<Server> servers = {Good("10.0.0.1"), Good("node.example.org")};
  servers[1].Port = 0;
  servers[1].RemoteDir.clear();
  EXPECT_TRUE(CheckAllowedTargets(servers, With("", "/no/such")));
  EXPECT_TRUE(CheckAllowedTargets(servers, With("10.0.0.1, NODE.example.org", "/no/such")));
  auto r = CheckAllowedTargets(servers, With("10.0.0.1", "/no/such"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "serverList entry 1: host node.example.org is not in DeployAllowedHosts");
}

}  // namespace
}  // namespace vg::deploy
