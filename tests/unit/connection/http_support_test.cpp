// Cloud ids, base64 and host display of the HTTP client.
#include "sorvak/connection/http_support.hpp"
#include "sorvak/core/errors.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace sorvak {
namespace {

// The cloud id is a label, a colon, then base64 of "domain[:port]$cluster[$more]", and the URL
// puts the cluster id in front of the domain over https. The rows show that port 9243 is kept
// while 443 is dropped, that the label may hold colons or be empty, that parts after the second
// "$" are ignored, and that base64 cut to 20 characters still decodes.
TEST(HttpSupport, CloudIdNamesItsHost) {
  struct Row {
    std::string cloud_id;
    const char* url;
  };
  const Row rows[] = {
      {"prod-logs:" +
           base64_encode("us-east-1.aws.example.io:9243$4fa8821e75634032bed1cf22110e2f97$b1c2d3e4f5"),
       "https://4fa8821e75634032bed1cf22110e2f97.us-east-1.aws.example.io:9243"},
      {"eu:" + base64_encode("eu-west-1.example.net$abc123$def456"),
       "https://abc123.eu-west-1.example.net"},
      {"a:b:c:" + base64_encode("d.example.net:443$cid"), "https://cid.d.example.net"},
      {":" + base64_encode("x.example.net$c1$k$extra"), "https://c1.x.example.net"},
      // Missing padding is tolerated.
      {"l:" + base64_encode("example.io$abcd").substr(0, 20), "https://abcd.example.io"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cloud_id);
    EXPECT_EQ(resolve_cloud_id(row.cloud_id), row.url);
  }
}

// In order, the rows have no colon, text that is not base64, no "$", an empty domain, a port that
// is not a number, and nothing after the colon. Each must throw ClientException.
TEST(HttpSupport, MalformedCloudIdIsAClientError) {
  const std::string rows[] = {
      "no-colon-here",
      "label:not base64!",
      "label:" + base64_encode("only-a-domain"),
      "label:" + base64_encode("$cluster"),
      "label:" + base64_encode("example.io:port$cluster"),
      "label:",
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row);
    EXPECT_THROW(resolve_cloud_id(row), ClientException);
  }
}

TEST(HttpSupport, Base64RoundTrips) {
  // The inputs run from empty through one, two and three bytes, so every padding length is met
  // once.
  for (std::string text : {"", "a", "ab", "abc", "id:api_key", "\xff\x00\x10"}) {
    const auto back = base64_decode(base64_encode(text));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, text);
  }
  // Known answer: the 9 bytes "user:pass" are three full groups, so the output has no padding.
  EXPECT_EQ(base64_encode("user:pass"), "dXNlcjpwYXNz");
  // Padding may be left out; white space, padding inside the text and other letters may not.
  const struct {
    const char* text;
    // nullopt means the text is refused as a whole.
    std::optional<std::string> decoded;
  } rows[] = {
      {"dXNlcjpwYXM=", "user:pas"}, {"dXNlcjpwYXM", "user:pas"}, {"dXNlcjpwYQ", "user:pa"},
      {"dXNlcjpwYQ==", "user:pa"},  {"", ""},                    {"a", std::nullopt},
      {" dXNl", std::nullopt},      {"dXNl\n", std::nullopt},    {"dX=l", std::nullopt},
      {"dXN-", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(base64_decode(row.text), row.decoded);
  }
}

// Credentials are removed only from the authority part, and the path stays untouched.
TEST(HttpSupport, DisplayedHostsCarryNoCredentials) {
  EXPECT_EQ(display_host("https://user:pw@h.example:9200"), "https://h.example:9200");
  EXPECT_EQ(display_host("http://h:9200/prefix"), "http://h:9200/prefix");
  // The user part ends at the last "@" before the path, so "u:p@w" is dropped while the "@" in
  // "/x@y" stays.
  EXPECT_EQ(display_host("http://u:p@w@h:1/x@y"), "http://h:1/x@y");
}

}  // namespace
}  // namespace sorvak
