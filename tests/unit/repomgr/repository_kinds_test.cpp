/*
 * Checks the table of repository kinds from which create requests are built. A kind is looked up
 * by its type name; create_request turns its option values into an object with "type" then
 * "settings", and the settings keys come out in a fixed order for each kind. keys_of reads keys in
 * insertion order, so the tests can pin that order. Some option names, such as "name" and
 * "verify", never appear among the settings.
 */
#include "sorvak/repomgr/repository_kinds.hpp"

#include "sorvak/core/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvak::repomgr {
namespace {

// Iterating an Object follows insertion order, so the vector shows the order in which
// create_request wrote the keys.
std::vector<std::string> keys_of(const Object& mapping) {
  std::vector<std::string> keys;
  for (const auto& kv : mapping) keys.emplace_back(kv.key());
  return keys;
}

TEST(RepositoryKinds, EveryKindSendsEverySettingInItsOrder) {
  struct Row {
    const char* type;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {"azure", {"client", "container", "base_path", "chunk_size", "compress",
                 "max_restore_bytes_per_sec", "max_snapshot_bytes_per_sec", "readonly",
                 "location_mode"}},
      {"gcs", {"bucket", "client", "base_path", "chunk_size", "compress",
               "max_restore_bytes_per_sec", "max_snapshot_bytes_per_sec", "readonly"}},
      {"s3", {"bucket", "client", "base_path", "chunk_size", "compress",
              "max_restore_bytes_per_sec", "max_snapshot_bytes_per_sec", "readonly",
              "server_side_encryption", "buffer_size", "canned_acl", "storage_class"}},
      {"fs", {"location", "compress", "chunk_size", "max_number_of_snapshots",
              "max_restore_bytes_per_sec", "max_snapshot_bytes_per_sec", "readonly"}},
      {"url", {"chunk_size", "http_max_retries", "http_socket_timeout", "compress",
               "max_number_of_snapshots", "max_restore_bytes_per_sec", "url"}},
      {"source", {"chunk_size", "compress", "delegate_type", "location",
                  "max_number_of_snapshots", "max_restore_bytes_per_sec",
                  "max_snapshot_bytes_per_sec", "readonly"}},
  };
  for (const auto& row : rows) {
    // Returns a reference into the table; an unknown type throws InvalidValueError, as "hdfs" does
    // below.
    const RepositoryKind& kind = repository_kind(row.type);
    // Only defaults are given, yet every setting key appears, so unset settings are still sent
    // rather than left out.
    const Object request = create_request(kind, option_defaults(kind));
    EXPECT_EQ(keys_of(request), (std::vector<std::string>{"type", "settings"}));
    EXPECT_EQ(request.at("type"), Value(row.type));
    EXPECT_EQ(keys_of(request.at("settings").as_object()), row.keys) << row.type;
  }
}

TEST(RepositoryKinds, FsDefaultsAreTheDocumentedOnes) {
  const RepositoryKind& fs = repository_kind("fs");
  Object values = option_defaults(fs);
  // "name" is set as an option but is absent from the expected settings; "verify" keeps its false
  // default and is not sent either.
  values["name"] = "backups";
  values["location"] = "/mnt/backups";
  const Object settings = create_request(fs, values).at("settings").as_object();
  const Object expected{{"location", "/mnt/backups"},
                        {"compress", true},
                        {"chunk_size", nullptr},
                        {"max_number_of_snapshots", 2147483647},
                        {"max_restore_bytes_per_sec", "20mb"},
                        {"max_snapshot_bytes_per_sec", "20mb"},
                        {"readonly", false}};
  EXPECT_EQ(settings, expected);
  EXPECT_EQ(values.at("verify"), Value(false));
}

TEST(RepositoryKinds, AnEmptyBufferSizeTravelsAsNullInItsPlace) {
  const RepositoryKind& s3 = repository_kind("s3");
  struct Row {
    Value given;
    Value sent;
  };
  // A null and an empty string are both sent as null. The key keeps its tenth place (index 9) in
  // the s3 order either way.
  const Row rows[] = {{nullptr, nullptr}, {"", nullptr}, {"100mb", "100mb"}};
  for (const auto& row : rows) {
    Object values = option_defaults(s3);
    values["bucket"] = "acme";
    values["buffer_size"] = row.given;
    const Object settings = create_request(s3, values).at("settings").as_object();
    EXPECT_EQ(settings.at("buffer_size"), row.sent) << serialize(row.given);
    EXPECT_EQ(keys_of(settings)[9], "buffer_size");
  }
}

TEST(RepositoryKinds, UrlHasNeitherSnapshotRateNorReadonly) {
  std::vector<std::string> options;
  // Options are listed by their own names, which for some settings differ from the key sent. url
  // offers no snapshot rate and no readonly option.
  for (const auto& option : repository_kind("url").options) options.push_back(option.name);
  EXPECT_EQ(options, (std::vector<std::string>{"name", "chunk_size", "http_max_retries",
                                               "http_socket_timeout", "compress", "max_snapshots",
                                               "max_restore_rate", "shared_filesystem_url",
                                               "verify"}));
  EXPECT_THROW(repository_kind("hdfs"), InvalidValueError);
}

}  // namespace
}  // namespace sorvak::repomgr
