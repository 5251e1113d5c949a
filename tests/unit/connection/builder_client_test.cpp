#include "sorvak/connection/builder.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "support/fake_client.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::FakeClient;

Object configdict(const char* other_settings = "{}", const char* client = "{}") {
  Object dict;
  dict["ivantrel"] = Object{{"client", json::parse(client)},
                            {"other_settings", json::parse(other_settings)}};
  return dict;
}

Value info_of(const char* number) {
  return Object{{"name", "node-1"}, {"version", Object{{"number", number}}}};
}

// A builder whose client is `fake`; the settings it was made from are kept in `seen`.
struct FakeConnection {
  std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
  std::optional<ClientSettings> seen;
  ClientFactory factory() {
    return [this](const ClientSettings& settings) {
      seen = settings;
      return fake;
    };
  }
};

TEST(BuilderVersion, AcceptsOnlyVersionsWithinTheBounds) {
  struct Row {
    const char* number;
    bool accepted;
  };
  const Row rows[] = {
      {"7.14.0", true},          {"7.17.21", true},       {"8.13.4", true},
      {"8.99.99", true},         {"8.11.0-SNAPSHOT", true}, {"8.0.0-rc2", true},
      {"7.13.4", false},         {"6.8.23", false},       {"9.0.0", false},
      {"8.100.0", false},        {"8.99.100", false},
  };
  for (const auto& row : rows) {
    FakeConnection conn;
    conn.fake->on("info", info_of(row.number));
    Builder builder(configdict());
    builder.factory = conn.factory();
    if (row.accepted) {
      EXPECT_NO_THROW(builder.connect()) << row.number;
      EXPECT_EQ(builder.client, conn.fake) << row.number;
    } else {
      try {
        builder.connect();
        ADD_FAILURE() << "accepted " << row.number;
      } catch (const ClientException& e) {
        EXPECT_NE(std::string(e.what()).find(row.number), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("7.14.0 to 8.99.99"), std::string::npos) << e.what();
      }
      EXPECT_EQ(builder.client, nullptr);
    }
  }
}

TEST(BuilderVersion, OddVersionTextsAreClientErrors) {
  for (const char* number : {"", "eight", "8.13", "8.x.1", "8.13.4x", "99999999999.0.0"}) {
    FakeConnection conn;
    conn.fake->on("info", info_of(number));
    Builder builder(configdict());
    builder.factory = conn.factory();
    EXPECT_THROW(builder.connect(), ClientException) << number;
  }
  FakeConnection no_version;
  no_version.fake->on("info", Object{{"name", "node-1"}});
  Builder builder(configdict());
  builder.factory = no_version.factory();
  EXPECT_THROW(builder.connect(), ClientException);
}

TEST(BuilderVersion, SkipVersionTestAsksNothing) {
  FakeConnection conn;
  Builder builder(configdict(R"({"skip_version_test": true})"));
  builder.factory = conn.factory();
  builder.connect();
  EXPECT_EQ(builder.client, conn.fake);
  EXPECT_TRUE(conn.fake->calls.empty());
}

TEST(BuilderVersion, LoweredMinimumAppliesWhenChangedBeforeConnect) {
  FakeConnection conn;
  conn.fake->on("info", info_of("1.2.0"));
  Builder builder(configdict(), Version{1, 4, 2}, VERSION_MAX);
  builder.factory = conn.factory();
  EXPECT_THROW(builder.connect(), ClientException);
  builder.version_min = Version{1, 0, 0};
  builder.connect();
  EXPECT_EQ(builder.client, conn.fake);
}

TEST(BuilderConnect, ClusterFailuresBecomeClientExceptions) {
  FakeConnection conn;  // no handler: every request fails in transport
  Builder builder(configdict());
  builder.factory = conn.factory();
  try {
    builder.connect();
    FAIL() << "connected";
  } catch (const ClientException& e) {
    EXPECT_NE(std::string(e.what()).find("ClusterTransportError"), std::string::npos) << e.what();
  }
  EXPECT_EQ(builder.client, nullptr);
}

TEST(BuilderConnect, RefusedCredentialsNameTheUserTriedAndNeverTheSecret) {
  struct Row {
    int status;
    const char* other_settings;
    const char* tried;
  };
  const Row rows[] = {
      {401, R"({"username": "sorvak", "password": "pw-never-shown"})", "user \"sorvak\""},
      {403, R"({"username": "reader", "password": "pw-never-shown"})", "user \"reader\""},
      {401, R"({"api_key": {"id": "key-7", "api_key": "pw-never-shown"}})", "API key id \"key-7\""},
      {401, R"({"bearer_auth": "pw-never-shown"})", "a bearer token"},
      {401, "{}", "no credentials"},
  };
  for (const auto& row : rows) {
    FakeConnection conn;
    conn.fake->on("info", [&](const Object&) -> Value {
      throw ClusterApiError("ClusterApiError(" + std::to_string(row.status) + ", 'security_exception')",
                            row.status, "security_exception", nullptr);
    });
    Builder builder(configdict(row.other_settings));
    builder.factory = conn.factory();
    try {
      builder.connect();
      ADD_FAILURE() << "connected with " << row.other_settings;
    } catch (const ClientException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(row.tried), std::string::npos) << message;
      EXPECT_NE(message.find("check the credentials"), std::string::npos) << message;
      EXPECT_NE(message.find("HTTP " + std::to_string(row.status)), std::string::npos) << message;
      EXPECT_EQ(message.find("pw-never-shown"), std::string::npos) << message;
    }
  }
}

TEST(BuilderConnect, BadSettingsBecomeClientExceptions) {
  const char* rows[][2] = {
      {"{}", R"({"hosts": "localhost:9200"})"},
      {R"({"username": "ops"})", "{}"},
      {R"({"password": "p"})", "{}"},
      {R"({"api_key": {"id": "only-id"}})", "{}"},
      {"{}", R"({"hosts": ["http://a:9200"], "cloud_id": "x:eQ=="})"},
      {"{}", R"({"request_timeout": 0})"},
      {"{}", R"({"verify_certs": "perhaps"})"},
      {"{}", R"({"max_retries": -1})"},
      {"{}", R"({"max_retries": 11})"},
      {"{}", R"({"max_retries": 2.5})"},
      {"{}", R"({"max_retries": 1e300})"},
  };
  for (const auto& row : rows) {
    FakeConnection conn;
    conn.fake->on("info", info_of("8.13.4"));
    Builder builder(configdict(row[0], row[1]));
    builder.factory = conn.factory();
    EXPECT_THROW(builder.connect(), ClientException) << row[0] << row[1];
    EXPECT_FALSE(conn.seen) << "a client was made for " << row[0] << row[1];
  }
}

TEST(BuilderConnect, SettingsReachTheClient) {
  FakeConnection conn;
  conn.fake->on("info", info_of("8.13.4"));
  Builder builder(configdict(
      R"({"username": "ops", "password": "pw", "api_key": {"id": "i", "api_key": "k", "token": "t"},
          "bearer_auth": "b"})",
      R"({"hosts": ["HTTP://A:9200", "http://b"], "request_timeout": 600, "verify_certs": false,
          "ca_certs": "/etc/ca.pem", "http_compress": true, "opaque_id": "nightly",
          "max_retries": 0})"));
  builder.factory = conn.factory();
  builder.connect();
  ASSERT_TRUE(conn.seen);
  const ClientSettings& s = *conn.seen;
  EXPECT_EQ(s.hosts, (std::vector<std::string>{"http://a:9200", "http://b:80"}));
  EXPECT_EQ(s.request_timeout, 600);
  EXPECT_FALSE(s.verify_certs);
  EXPECT_TRUE(s.http_compress);
  EXPECT_EQ(s.ca_certs, "/etc/ca.pem");
  EXPECT_EQ(s.username, "ops");
  EXPECT_EQ(s.password, "pw");
  EXPECT_EQ(s.api_key_id, "i");
  EXPECT_EQ(s.api_key, "k");
  EXPECT_EQ(s.api_token, "t");
  EXPECT_EQ(s.bearer_auth, "b");
  EXPECT_EQ(s.opaque_id, "nightly");
  EXPECT_EQ(s.max_retries, 0);

  FakeConnection bare;
  bare.fake->on("info", info_of("8.13.4"));
  Builder defaults(Object{});
  defaults.factory = bare.factory();
  defaults.connect();
  EXPECT_EQ(bare.seen->hosts, (std::vector<std::string>{"http://127.0.0.1:9200"}));
  EXPECT_EQ(bare.seen->request_timeout, 30);
  EXPECT_EQ(bare.seen->max_retries, 3);
  EXPECT_TRUE(bare.seen->verify_certs);
}

TEST(BuilderConnect, NoSecretReachesTheDebugLog) {
  LogCapture capture;
  FakeConnection conn;
  conn.fake->on("info", info_of("8.13.4"));
  Builder builder(configdict(R"({"username": "ops", "password": "pa55word",
                                 "api_key": {"id": "i", "api_key": "k3y-value"}})"));
  builder.factory = conn.factory();
  builder.connect();
  EXPECT_TRUE(capture.contains("REDACTED"));
  EXPECT_FALSE(capture.contains("pa55word"));
  EXPECT_FALSE(capture.contains("k3y-value"));
}

// The node connected to answers nodes.info for _local; cluster.state names the elected master.
void answer_master(FakeClient& fake, const char* local_id, const char* master_id) {
  fake.on("info", info_of("8.13.4"));
  fake.on("nodes.info", [local_id](const Object& args) -> Value {
    EXPECT_EQ(args.at("node_id"), "_local");
    return Object{{"nodes", Object{{local_id, Object{{"name", "node-1"}}}}}};
  });
  fake.on("cluster.state", [master_id](const Object& args) -> Value {
    EXPECT_EQ(args.at("metric"), "master_node");
    return Object{{"cluster_name", "prod"}, {"master_node", master_id}};
  });
}

TEST(BuilderMasterOnly, RunsOnlyOnTheElectedMaster) {
  FakeConnection master;
  answer_master(*master.fake, "aB3d", "aB3d");
  Builder on_master(configdict(R"({"master_only": true})"));
  on_master.factory = master.factory();
  on_master.connect();
  EXPECT_EQ(on_master.client, master.fake);

  FakeConnection other;
  answer_master(*other.fake, "Qw9e", "aB3d");
  Builder on_other(configdict(R"({"master_only": true})"));
  on_other.factory = other.factory();
  try {
    on_other.connect();
    FAIL() << "connected to a node that is not the master";
  } catch (const ClientException& e) {
    EXPECT_NE(std::string(e.what()).find("not the elected master"), std::string::npos);
  }
  EXPECT_EQ(on_other.client, nullptr);

  FakeConnection unchecked;
  answer_master(*unchecked.fake, "Qw9e", "aB3d");
  Builder without(configdict(R"({"master_only": false})"));
  without.factory = unchecked.factory();
  without.connect();
  EXPECT_EQ(unchecked.fake->count("cluster.state"), 0u);
}

TEST(BuilderMasterOnly, RefusesSeveralHosts) {
  FakeConnection conn;
  answer_master(*conn.fake, "aB3d", "aB3d");
  Builder builder(configdict(R"({"master_only": true})",
                             R"({"hosts": ["http://a:9200", "http://b:9200"]})"));
  builder.factory = conn.factory();
  EXPECT_THROW(builder.connect(), ClientException);
  EXPECT_FALSE(conn.seen);
}

TEST(BuilderConnect, GetClientUsesTheGivenFactory) {
  auto fake = std::make_shared<FakeClient>();
  fake->on("info", info_of("8.13.4"));
  const ClientFactory factory = [fake](const ClientSettings&) { return fake; };
  EXPECT_EQ(get_client(configdict(), VERSION_MIN, VERSION_MAX, factory), fake);
  EXPECT_THROW(get_client(configdict(), Version{8, 14, 0}, VERSION_MAX, factory), ClientException);
}

}  // namespace
}  // namespace sorvak
