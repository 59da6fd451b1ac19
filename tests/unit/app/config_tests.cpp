#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config.hpp"
#include "app/log.hpp"
#include "app/settings.hpp"
#include "app/strings.hpp"

namespace fs = std::filesystem;
using vg::app::Config;

namespace {

// A temporary folder removed at the end of the test.
struct TempDir {
  fs::path path;
  // Lower-case only: include names are lower-cased, absolute ones too.
  TempDir() {
    // The process id keeps test programs running at once apart, and the counter keeps several
    // folders of one process apart.
    static int counter = 0;
    path = fs::temp_directory_path() / ("vgconf-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    // A process that ended without its destructor may have left a folder of this name behind, as
    // process ids are reused.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // Creates the folders on the way and replaces a file that is already there. The stream is a
  // temporary, closed at the end of its statement, so the text can be read as soon as the path is
  // returned.
  fs::path Write(const std::string& rel, const std::string& text) const {
    fs::path p = path / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// Sets an environment variable for one scope.
struct EnvVar {
  // A null value makes sure the variable is absent, which differs from setting it to "". The
  // destructor removes the variable and does not bring back an earlier value, so two objects for
  // the same name must not be nested.
  std::string name;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  ~EnvVar() { unsetenv(name.c_str()); }
};

// One lookup: text is parsed, then section and key are asked for. A missing key and an empty value
// both give "", so want cannot tell them apart.
struct LookupCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* want;
};

}  // namespace

TEST(Config, ReadsValues) {
  // The three variables cover the states a ${NAME||fallback} value can meet: filled, present but
  // empty, and absent. The fallback is wanted for the last two alike.
  EnvVar set("VG_TEST_SET", "from-env");
  EnvVar empty("VG_TEST_EMPTY", "");
  EnvVar unset("VG_TEST_UNSET", nullptr);
  const LookupCase cases[] = {
      {"plain", "a = 1\n", "default", "a", "1"},
      {"key case-insensitive", "JrpcAddr = x\n", "default", "JRPCADDR", "x"},
      {"trimmed", "   key   =   spaced value   \n", "default", "key", "spaced value"},
      {"split at first =", "k = a=b=c\n", "default", "k", "a=b=c"},
      {"quoted", "k = \"quoted value\"\n", "default", "k", "quoted value"},
      {"quote only at start", "k = \"open\n", "default", "k", "open"},
      {"inner quotes kept", "k = a\"b\"\n", "default", "k", "a\"b\""},
      {"trailing comment is value", "k = v # not a comment\n", "default", "k", "v # not a comment"},
      {"semicolon kept", "k = v ; x\n", "default", "k", "v ; x"},
      {"comment lines", "# a = 1\n; b = 2\nc = 3\n", "default", "a", ""},
      {"comment lines skip", "# a = 1\n; b = 2\nc = 3\n", "default", "c", "3"},
      {"BOM skipped", "\xEF\xBB\xBFk = v\n", "default", "k", "v"},
      {"CRLF lines", "k = v\r\n[prod]\r\nk = p\r\n", "prod", "k", "p"},
      {"section lower-cased", "[PROD]\nk = p\n", "prod", "k", "p"},
      {"section looked up any case", "[prod]\nk = p\n", "PrOd", "k", "p"},
      {"before section is default", "k = d\n[dev]\nk = v\n", "default", "k", "d"},
      {"later value wins", "k = 1\nk = 2\n", "default", "k", "2"},
      {"empty value", "k =\n", "default", "k", ""},
      {"env", "k = ${VG_TEST_SET}\n", "default", "k", "from-env"},
      {"env unset", "k = ${VG_TEST_UNSET}\n", "default", "k", ""},
      {"env fallback unused", "k = ${VG_TEST_SET||fb}\n", "default", "k", "from-env"},
      {"env fallback unset", "k = ${VG_TEST_UNSET||http://fb:1}\n", "default", "k", "http://fb:1"},
      {"env fallback empty", "k = ${VG_TEST_EMPTY||fb}\n", "default", "k", "fb"},
      {"env in quotes", "k = \"${VG_TEST_SET}\"\n", "default", "k", "from-env"},
      {"env not whole value", "k = x${VG_TEST_SET}\n", "default", "k", "x${VG_TEST_SET}"},
      {"absent key", "k = v\n", "default", "other", ""},
      {"absent section", "k = v\n", "prod", "k", ""},
  };
  for (const auto& c : cases) {
    auto cfg = Config::Parse(c.text, ".");
    // ASSERT ends the whole test here rather than only this case, because the next line reads
    // through cfg, which holds no value after a failure.
    ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message;
    EXPECT_EQ(cfg->Get(c.section, c.key), c.want) << c.name;
  }
}

TEST(Config, BadLineError) {
  // The message quotes the line without its surrounding blanks, as "  just words  " shows. An
  // include line counts as one only with a single name after a blank: with no name, two unquoted
  // names or no blank it gets the same key = val error.
  const std::pair<const char*, const char*> cases[] = {
      {"k = v\n  just words  \n", "read the content error: \"just words\", should key = val"},
      {"[dev]\nnoequals\n", "read the content error: \"noequals\", should key = val"},
      {"include\n", "read the content error: \"include\", should key = val"},
      {"include a b\n", "read the content error: \"include a b\", should key = val"},
      {"includex.conf\n", "read the content error: \"includex.conf\", should key = val"},
  };
  for (const auto& [text, want] : cases) {
    auto cfg = Config::Parse(text, ".");
    ASSERT_FALSE(cfg.has_value()) << text;
    EXPECT_EQ(cfg.error().message, want) << text;
  }
}

TEST(Config, Include) {
  TempDir dir;
  // The file ends inside [prod] on purpose: the last case includes it from [dev] and wants the
  // next key still to land in [dev], so an included file must not change the section of the one
  // that includes it.
  dir.Write("conf/extra.conf", "shared = from-include\n[prod]\njrpcaddr = prod-included\n");
  dir.Write("conf/sub/inner.conf", "inner = yes\n");
  // inner.conf exists only in conf/sub, so the nested case passes only if the name is resolved
  // against the folder of nested.conf and not that of app.conf.
  dir.Write("conf/sub/nested.conf", "include inner.conf\n");
  dir.Write("conf/quoted name.conf", "q = 1\n");
  struct Case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"relative to the including file", "include extra.conf\n", "default", "shared", "from-include"},
      {"sections of the included file", "include extra.conf\n", "prod", "jrpcaddr", "prod-included"},
      {"name lower-cased like a key", "include EXTRA.conf\n", "default", "shared", "from-include"},
      {"later value wins over include", "include extra.conf\nshared = mine\n", "default", "shared", "mine"},
      {"include wins over earlier value", "shared = mine\ninclude extra.conf\n", "default", "shared", "from-include"},
      {"nested include relative to its own file", "include sub/nested.conf\n", "default", "inner", "yes"},
      {"quoted name", "include \"quoted name.conf\"\n", "default", "q", "1"},
      {"absolute path", "include " + (dir.path / "conf/extra.conf").string() + "\n", "default", "shared",
       "from-include"},
      {"current section goes on after include", "[dev]\ninclude extra.conf\nafter = 1\n", "dev", "after", "1"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same app.conf, and Load is used instead of Parse because relative
    // includes need the place of a real file.
    fs::path file = dir.Write("conf/app.conf", c.text);
    auto cfg = Config::Load(file);
    ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message;
    EXPECT_EQ(cfg->Get(c.section, c.key), c.want) << c.name;
  }

  // A missing include has to fail the whole load, and the error has to name the file.
  fs::path missing = dir.Write("conf/app.conf", "include nothere.conf\n");
  auto cfg = Config::Load(missing);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_NE(cfg.error().message.find("nothere.conf"), std::string::npos) << cfg.error().message;

  // The file includes itself, so Load must notice the repetition and return an error instead of
  // recursing without end.
  fs::path loop = dir.Write("conf/app.conf", "include app.conf\n");
  cfg = Config::Load(loop);
  ASSERT_FALSE(cfg.has_value()) << "an include loop must end";
}

TEST(Config, Settings) {
  struct Case {
    const char* name;
    const char* text;
    const char* env_runmode;
    // A pointer to a member, so that one table can check different string fields of Settings; the
    // loop applies it with .* to the live settings.
    std::string vg::app::Settings::*field;
    const char* want;
  };
  using S = vg::app::Settings;
  // Cleared so that the "env fallback" case gets its fallback whatever the surrounding environment
  // holds.
  EnvVar node("NODE_URL_VGTEST", nullptr);
  const Case cases[] = {
      {"defaults", "", nullptr, &S::jrpc_url, "http://127.0.0.1:8801"},
      {"default archive", "", nullptr, &S::local_file_path, "vantrel.tgz"},
      {"default etcd", "", nullptr, &S::etcd_url, "http://127.0.0.1:2379"},
      {"run mode default", "", nullptr, &S::run_mode, "dev"},
      {"prod section wins in prod", "RunMode = prod\njrpcAddr = http://d:1\n[prod]\njrpcAddr = http://p:1\n", nullptr,
       &S::jrpc_url, "http://p:1"},
      {"default section in dev", "jrpcAddr = http://d:1\n[prod]\njrpcAddr = http://p:1\n", nullptr, &S::jrpc_url,
       "http://d:1"},
      {"env run mode overrides", "RunMode = dev\njrpcAddr = http://d:1\n[prod]\njrpcAddr = http://p:1\n", "prod",
       &S::jrpc_url, "http://p:1"},
      {"env run mode value", "RunMode = dev\n", "prod", &S::run_mode, "prod"},
      {"run mode read from dev section", "RunMode = dev\n[dev]\nRunMode = prod\n", nullptr, &S::run_mode, "prod"},
      {"capital key", "JRPCADDR = http://caps:1\n", nullptr, &S::jrpc_url, "http://caps:1"},
      {"empty keeps default", "jrpcAddr =\n", nullptr, &S::jrpc_url, "http://127.0.0.1:8801"},
      {"empty in run-mode section falls back", "RunMode = prod\njrpcAddr = http://d:1\n[prod]\njrpcAddr =\n", nullptr,
       &S::jrpc_url, "http://d:1"},
      {"quoted", "jrpcAddr = \"http://q:1\"\n", nullptr, &S::jrpc_url, "http://q:1"},
      {"env fallback", "jrpcAddr = ${NODE_URL_VGTEST||http://fb:9}\n", nullptr, &S::jrpc_url, "http://fb:9"},
      {"archive", "LocalFilePath = /srv/a.tgz\n", nullptr, &S::local_file_path, "/srv/a.tgz"},
      {"etcd", "EtcdURL = http://e:2\n", nullptr, &S::etcd_url, "http://e:2"},
      {"addr", "HTTPAddr = 127.0.0.1\n", nullptr, &S::http_addr, "127.0.0.1"},
      {"known hosts", "KnownHostsFile = /k\n", nullptr, &S::known_hosts_file, "/k"},
  };
  for (const auto& c : cases) {
    // With a null env_runmode this clears the variable, so a value from the shell that runs the
    // tests cannot choose the section.
    EnvVar rm("VGATE_RUNMODE", c.env_runmode);
    auto cfg = Config::Parse(c.text, ".");
    ASSERT_TRUE(cfg.has_value()) << c.name;
    // Nothing resets the settings between cases, so ApplyConfig must do it: "capital key" stores
    // another address, and the next case, with an empty jrpcAddr, wants the default again.
    auto r = vg::app::ApplyConfig(*cfg);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(vg::app::settings().*(c.field), c.want) << c.name;
  }
}

TEST(Config, NumericSettings) {
  struct Case {
    const char* name;
    const char* text;
    int port;
    int64_t timeout;
    bool copy;
    int64_t max_memory;
  };
  // The port and the timeout follow different rules. With run mode prod, an HTTPPort in [prod] is
  // ignored and one in [dev] is used, while jrpcTimeout is taken from [prod] first: 7 wins over
  // the 5 outside it. A timeout of 0 is kept as 0 and does not mean "use the default". 64 << 20 is
  // 67108864.
  const Case cases[] = {
      {"defaults", "", 8080, 60, false, 64 << 20},
      {"HTTPPort only in prod is not used", "RunMode = prod\n[prod]\nHTTPPort = 9999\n", 8080, 60, false, 64 << 20},
      {"HTTPPort in dev is used in prod", "RunMode = prod\n[dev]\nHTTPPort = 9998\n", 9998, 60, false, 64 << 20},
      {"jrpcTimeout in run-mode section", "RunMode = prod\njrpcTimeout = 5\n[prod]\njrpcTimeout = 7\n", 8080, 7, false,
       64 << 20},
      {"jrpcTimeout zero", "jrpcTimeout = 0\n", 8080, 0, false, 64 << 20},
      {"CopyRequestBody", "CopyRequestBody = true\n", 8080, 60, true, 64 << 20},
      {"MaxMemory", "MaxMemory = 1024\n", 8080, 60, false, 1024},
  };
  for (const auto& c : cases) {
    EnvVar rm("VGATE_RUNMODE", nullptr);
    auto cfg = Config::Parse(c.text, ".");
    ASSERT_TRUE(cfg.has_value()) << c.name;
    auto r = vg::app::ApplyConfig(*cfg);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    const auto& s = vg::app::settings();
    EXPECT_EQ(s.http_port, c.port) << c.name;
    EXPECT_EQ(s.jrpc_timeout, c.timeout) << c.name;
    EXPECT_EQ(s.copy_request_body, c.copy) << c.name;
    EXPECT_EQ(s.max_memory, c.max_memory) << c.name;
  }
  // All of these are well-formed key = value lines, so Parse must accept them; the refusal has to
  // come from ApplyConfig, which knows the type and range of each setting. 70000, for instance, is
  // a number but above the highest port, 65535.
  for (const char* bad : {"HTTPPort = abc\n", "HTTPPort = 70000\n", "MaxMemory = -1\n", "CopyRequestBody = maybe\n",
                          "jrpcTimeout = 1.5\n", "ServerTimeOut = x\n"}) {
    auto cfg = Config::Parse(bad, ".");
    ASSERT_TRUE(cfg.has_value()) << bad;
    EXPECT_FALSE(vg::app::ApplyConfig(*cfg).has_value()) << bad;
  }
}

TEST(Config, ConfigStringUsesRunModeSection) {
  EnvVar rm("VGATE_RUNMODE", nullptr);
  auto cfg = Config::Parse("RunMode = prod\nextra = d\nonly = x\n[prod]\nextra = p\n", ".");
  ASSERT_TRUE(cfg.has_value());
  // ConfigString takes no Config, so it answers from the one applied last; without this call the
  // lookups below would see an earlier one.
  ASSERT_TRUE(vg::app::ApplyConfig(*cfg).has_value());
  // The run mode's section is asked first: "extra" is "p" there, not the "d" above it. "only" is
  // missing from [prod] and falls back to the default section.
  EXPECT_EQ(vg::app::ConfigString("EXTRA"), "p");
  EXPECT_EQ(vg::app::ConfigString("only"), "x");
  EXPECT_EQ(vg::app::ConfigString("absent"), "");
}

TEST(Strings, ParseInteger) {
  struct Case {
    const char* in;
    int64_t min, max;
    std::optional<int64_t> want;
  };
  // Both bounds are inclusive: with the INT32 limits 2147483647 is accepted and 2147483648 is not.
  // A number out of range gives nullopt rather than the nearest bound, even when it is too long
  // for 64 bits. The whole text must be a decimal number with at most one sign, so blanks,
  // fractions and exponents are refused, and "007" is 7.
  constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  const Case cases[] = {
      {"0", kMin, kMax, 0},
      {"42", kMin, kMax, 42},
      {"+42", kMin, kMax, 42},
      {"-42", kMin, kMax, -42},
      {"007", kMin, kMax, 7},
      {"9223372036854775807", kMin, kMax, kMax},
      {"-9223372036854775808", kMin, kMax, kMin},
      {"9223372036854775808", kMin, kMax, std::nullopt},
      {"-9223372036854775809", kMin, kMax, std::nullopt},
      {"99999999999999999999999", kMin, kMax, std::nullopt},
      {"2147483647", INT32_MIN, INT32_MAX, 2147483647},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
      {"-2147483649", INT32_MIN, INT32_MAX, std::nullopt},
      {"", kMin, kMax, std::nullopt},
      {"+", kMin, kMax, std::nullopt},
      {"-", kMin, kMax, std::nullopt},
      {" 1", kMin, kMax, std::nullopt},
      {"1 ", kMin, kMax, std::nullopt},
      {"1.0", kMin, kMax, std::nullopt},
      {"0x10", kMin, kMax, std::nullopt},
      {"1_000", kMin, kMax, std::nullopt},
      {"--1", kMin, kMax, std::nullopt},
      {"1e3", kMin, kMax, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vg::app::ParseInteger(c.in, c.min, c.max), c.want) << '"' << c.in << '"';
}

TEST(Strings, ParseBool) {
  // The comparison is with the optional itself, so a refused text (nullopt) is not mistaken for
  // false. Only these spellings count: "True" is accepted but "tRUE" is not.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(vg::app::ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(vg::app::ParseBool(f), false) << f;
  for (const char* bad : {"", "yes", "no", "tRUE", "2", " true", "true ", "on"})
    EXPECT_EQ(vg::app::ParseBool(bad), std::nullopt) << '"' << bad << '"';
}

TEST(Strings, ListItems) {
  using Items = std::vector<std::string_view>;
  // Items are split at commas and trimmed of spaces, tabs and line ends; those left empty are
  // dropped, so " a , b,,c " gives three items, not four.
  const std::pair<const char*, Items> cases[] = {
      {"", {}},
      {" , ,", {}},
      {"a", {"a"}},
      {" a , b,,c ", {"a", "b", "c"}},
      {"chunked, identity", {"chunked", "identity"}},
      {"\thttp://h:1 ,\nhttp://h:2", {"http://h:1", "http://h:2"}},
  };
  for (const auto& [list, want] : cases) EXPECT_EQ(vg::app::ListItems(list), want) << '"' << list << '"';
}

TEST(Strings, RedactedUrl) {
  // Only the part before the path is searched, and there the last '@' ends the credentials. In the
  // third case the password itself contains an '@', so stopping at the first would leave "ss"
  // visible, while the '@' in the query stays untouched. An address without a scheme is handled
  // too.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8801", "http://127.0.0.1:8801"},
      {"http://user:pw@127.0.0.1:8801", "http://***@127.0.0.1:8801"},
      {"https://u:p@ss@host/path?x=a@b", "https://***@host/path?x=a@b"},
      {"u:p@host:2379", "***@host:2379"},
      {"http://host/a@b", "http://host/a@b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vg::app::RedactedUrl(in), want) << in;
  // A list of endpoints: each one's credentials go.
  EXPECT_EQ(vg::app::RedactedUrls("http://a:1@h1:2379,http://b:2@h2:2379/,h3:2379"),
            "http://***@h1:2379,http://***@h2:2379/,h3:2379");
}

TEST(Config, OperationSettings) {
  struct Case {
    const char* name;
    const char* text;
    vg::log::Level level;
    bool access;
    const char* admin;
  };
  using L = vg::log::Level;
  // The variable is absent, so the AccessLogs case that uses it yields an empty value, which must
  // leave the default (off) and not be refused as a bad boolean.
  EnvVar access("VG_TEST_ACCESS", nullptr);
  // AccessLogs accepts "on", which ParseBool alone refuses, so the setting knows more words than
  // that helper. LogLevel ignores case, and a value in the run mode's section wins over the
  // default one.
  const Case cases[] = {
      {"defaults: every line, no access log, no admin listener", "", L::Debug, false, ""},
      {"info", "LogLevel = info\n", L::Info, false, ""},
      {"upper case", "LogLevel = ERROR\n", L::Error, false, ""},
      {"run-mode section", "RunMode = prod\nLogLevel = warn\n[prod]\nLogLevel = info\n", L::Info, false, ""},
      {"access on", "AccessLogs = on\n", L::Debug, true, ""},
      {"access true", "AccessLogs = true\n", L::Debug, true, ""},
      {"access from unset env stays off", "AccessLogs = ${VG_TEST_ACCESS}\n", L::Debug, false, ""},
      {"admin", "AdminAddr = 127.0.0.1:9090\n", L::Debug, false, "127.0.0.1:9090"},
      {"admin ipv6", "AdminAddr = [::1]:9090\n", L::Debug, false, "[::1]:9090"},
  };
  for (const auto& c : cases) {
    EnvVar rm("VGATE_RUNMODE", nullptr);
    auto cfg = Config::Parse(c.text, ".");
    ASSERT_TRUE(cfg.has_value()) << c.name;
    auto r = vg::app::ApplyConfig(*cfg);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    // The level is read from the log module and not from Settings, which shows that ApplyConfig
    // also passes it on.
    EXPECT_EQ(vg::log::CurrentLevel(), c.level) << c.name;
    EXPECT_EQ(vg::app::settings().access_logs, c.access) << c.name;
    EXPECT_EQ(vg::app::settings().admin_addr, c.admin) << c.name;
  }
  for (const char* bad :
       {"LogLevel = verbose\n", "LogLevel = crit\n", "AccessLogs = sometimes\n", "AdminAddr = 9090\n",
        "AdminAddr = :9090\n", "AdminAddr = host:\n", "AdminAddr = host:0\n", "AdminAddr = h:70000\n"}) {
    auto cfg = Config::Parse(bad, ".");
    ASSERT_TRUE(cfg.has_value()) << bad;
    auto r = vg::app::ApplyConfig(*cfg);
    ASSERT_FALSE(r.has_value()) << bad;
    // The "app.conf: " part tells whoever starts the program where the bad value is, so every
    // refusal must carry it.
    EXPECT_NE(r.error().message.find("app.conf: "), std::string::npos) << r.error().message;
  }
  // Applies an empty configuration so that tests running later in this process find the default
  // log level, access log switch and admin address.
  ASSERT_TRUE(vg::app::ApplyConfig(*Config::Parse("", ".")).has_value());
}

// Detail records never land on the root keys, which are the task records'.
TEST(Config, TaskDetailPrefixIsAFolderOfItsOwn) {
  EnvVar rm("VGATE_RUNMODE", nullptr);
  const std::pair<const char*, const char*> good[] = {
      {"", "vgate-detail/"},
      {"TaskDetailPrefix = other/\n", "other/"},
      {"TaskDetailPrefix = other/\n[dev]\nTaskDetailPrefix = dev-detail/\n", "dev-detail/"},
  };
  for (const auto& [text, prefix] : good) {
    auto r = vg::app::ApplyConfig(*Config::Parse(text, "."));
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message;
    EXPECT_EQ(vg::app::settings().task_detail_prefix, prefix) << text;
  }
  for (const char* bad : {"TaskDetailPrefix =\n", "TaskDetailPrefix = \"\"\n", "TaskDetailPrefix = vgate-detail\n",
                          "[dev]\nTaskDetailPrefix =\n"}) {
    auto r = vg::app::ApplyConfig(*Config::Parse(bad, "."));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().message.starts_with("app.conf: TaskDetailPrefix")) << r.error().message;
  }
}

TEST(Strings, SplitHostPort) {
  struct Case {
    const char* addr;
    const char* host;  // nullptr: refused
    uint16_t port;
  };
  // The port must be 1 to 65535 in plain digits: "+90" is refused although ParseInteger takes a
  // plus sign, and "000009090" is refused although its value would fit. An IPv6 host needs
  // brackets, since in "::1:9090" the colon before the port cannot be told from those of the
  // address; the brackets are not part of the returned host.
  const Case cases[] = {
      {"127.0.0.1:9090", "127.0.0.1", 9090},
      {"[::1]:9090", "::1", 9090},
      {"localhost:1", "localhost", 1},
      {"0.0.0.0:65535", "0.0.0.0", 65535},
      {"9090", nullptr, 0},
      {":9090", nullptr, 0},
      {"host:", nullptr, 0},
      {"host:0", nullptr, 0},
      {"host:65536", nullptr, 0},
      {"host:90a", nullptr, 0},
      {"::1:9090", nullptr, 0},
      {"[]:9090", nullptr, 0},
      {"host:+90", nullptr, 0},
      {"host:000009090", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto hp = vg::app::SplitHostPort(c.addr);
    // A refused address has no host or port to compare, so the loop moves on before hp is read.
    if (!c.host) {
      EXPECT_FALSE(hp) << c.addr;
      continue;
    }
    ASSERT_TRUE(hp) << c.addr;
    EXPECT_EQ(hp->host, c.host) << c.addr;
    EXPECT_EQ(hp->port, c.port) << c.addr;
  }
}
