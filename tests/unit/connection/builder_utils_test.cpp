#include "sorvak/connection/utils.hpp"

#include "sorvak/core/errors.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

TEST(VerifyUrlSchema, WritesSchemeHostAndPort) {
  struct Row {
    const char* url;
    const char* expected;
  };
  const Row rows[] = {
      {"http://127.0.0.1:9200", "http://127.0.0.1:9200"},
      {"https://search.example.com", "https://search.example.com:443"},
      {"http://node-1", "http://node-1:80"},
      {"HTTPS://Search.Example.COM:9243/", "https://search.example.com:9243"},
      {"http://[::1]:9200", "http://[::1]:9200"},
      {"https://[fe80::1]", "https://[fe80::1]:443"},
  };
  for (const auto& row : rows) EXPECT_EQ(verify_url_schema(row.url), row.expected) << row.url;
}

TEST(VerifyUrlSchema, RefusesWhatIsNotSchemeHostPort) {
  const char* rows[] = {
      "127.0.0.1:9200",              // no scheme
      "ftp://host:21",               // not http(s)
      "http://",                     // no host
      "http://host:",                // empty port
      "http://host:92a0",            // port not a number
      "http://host:0",               // port out of range
      "http://host:70000",
      "http://host:9200/prefix",     // a path
      "http://::1:9200",             // IPv6 without brackets
      "http://host name:9200",
  };
  for (const char* url : rows) {
    try {
      verify_url_schema(url);
      ADD_FAILURE() << "accepted " << url;
    } catch (const ConfigurationError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(std::string("URL Schema invalid for ") + url, 0), 0u)
          << e.what();
    }
  }
}

TEST(VerifyUrlSchema, RefusesCredentialsInTheAddressWithoutShowingThem) {
  try {
    verify_url_schema("http://user:secret@host:9200");
    ADD_FAILURE() << "accepted an address with credentials";
  } catch (const ConfigurationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "URL Schema invalid for http://host:9200: an address must not carry user "
              "information (user:password@); give username and password as settings of their "
              "own");
  }
}

TEST(PasswordFilter, MasksSecretsAtAnyDepthAndKeepsTheRest) {
  const Value data = json::parse(R"({
    "ivantrel": {
      "client": {"hosts": ["http://a:9200"], "request_timeout": 30},
      "other_settings": {
        "username": "ops", "password": "s3cret", "bearer_auth": "tok-1",
        "api_key": {"id": "key-id", "api_key": "k3y", "token": "dG9r"}
      }
    },
    "remotes": [{"password": "p2", "api_token": "t2"}, {"password": null}]
  })");
  const Value filtered = password_filter(data);
  const std::string text = literal(filtered);
  for (const char* secret : {"s3cret", "tok-1", "k3y", "dG9r", "p2", "t2"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked: " << text;
  EXPECT_EQ(*find_path(filtered, {"ivantrel", "other_settings", "password"}), "REDACTED");
  EXPECT_EQ(*find_path(filtered, {"ivantrel", "other_settings", "api_key", "id"}), "key-id");
  EXPECT_EQ(*find_path(filtered, {"ivantrel", "other_settings", "username"}), "ops");
  EXPECT_EQ(filtered.at("remotes").at(0).at("password"), "REDACTED");
  EXPECT_TRUE(filtered.at("remotes").at(1).at("password").is_null());
  // The original is left alone.
  EXPECT_EQ(*find_path(data, {"ivantrel", "other_settings", "password"}), "s3cret");
}

TEST(PruneNones, DropsOnlyNullValues) {
  const Object pruned =
      prune_nones(Object{{"a", nullptr}, {"b", false}, {"c", 0}, {"d", Object{{"e", nullptr}}}});
  EXPECT_EQ(Value(pruned), json::parse(R"({"b": false, "c": 0, "d": {"e": null}})"));
}

TEST(EnsureList, KeepsSequencesAndWrapsAnythingElse) {
  EXPECT_EQ(Value(ensure_list(json::parse(R"(["a", "b"])"))), json::parse(R"(["a", "b"])"));
  EXPECT_EQ(Value(ensure_list(Value("a"))), json::parse(R"(["a"])"));
  EXPECT_EQ(Value(ensure_list(Value(3))), json::parse("[3]"));
}

}  // namespace
}  // namespace sorvak
