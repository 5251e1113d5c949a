// A small cluster behind fresh fake clients, and action files written to a scratch folder, for
// the tests of the run loop.
#pragma once

#include "sorvak/cli/cli.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "support/fake_client.hpp"
#include "support/names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace sorvak::testing {

// Writes `content` to a fresh file and removes it when the test ends.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& content) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("sorvak-cli-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
             ".yml");
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Indices (each with its lifecycle policy, "" for none) and aliases (alias -> write index).
// Every connection gets a new FakeClient over the same state, as the run loop asks for a
// fresh client per action.
struct FakeCluster {
  std::map<std::string, std::string> indices;
  std::map<std::string, std::string> aliases;
  std::vector<std::shared_ptr<FakeClient>> clients;
  // The request time-out in the configuration at each connection (null when not set).
  std::vector<Value> timeouts;
  // When set, connecting fails with it.
  std::function<void()> connect_failure;
  // When set, deleting fails with it.
  std::function<void()> delete_failure;

  static std::vector<std::string> names_of(const Object& args) { return index_names(args); }

  Value settings_of(const Object& args) const {
    Object answer;
    for (const auto& name : names_of(args)) {
      auto it = indices.find(name);
      if (it == indices.end()) continue;
      Object index{{"creation_date", "1700000000000"},
                   {"number_of_replicas", "1"},
                   {"number_of_shards", "1"}};
      if (!it->second.empty()) index["lifecycle"] = Object{{"name", it->second}};
      answer[name] = Object{{"settings", Object{{"index", index}}}};
    }
    return answer;
  }

  ClientPtr make_client() {
    auto client = std::make_shared<FakeClient>();
    client->on("cat.indices", [this](const Object& args) {
      // A listing by pattern shows everything; a listing of named indices only those.
      const std::vector<std::string> asked = names_of(args);
      const bool by_pattern = std::any_of(asked.begin(), asked.end(), [](const std::string& n) {
        return n.find('*') != std::string::npos;
      });
      Array rows;
      for (const auto& [name, policy] : indices)
        if (by_pattern || std::find(asked.begin(), asked.end(), name) != asked.end())
          rows.push_back(Object{{"index", name}, {"status", "open"}});
      return Value(rows);
    });
    client->on("indices.get_settings", [this](const Object& args) { return settings_of(args); });
    client->on("indices.delete", [this](const Object& args) {
      if (delete_failure) delete_failure();
      for (const auto& name : names_of(args)) indices.erase(name);
      return Value(Object{{"acknowledged", true}});
    });
    client->on("indices.get_alias", [this](const Object& args) {
      const std::string alias = to_text(args.at("index"));
      auto it = aliases.find(alias);
      if (it == aliases.end()) throw not_found(alias);
      return Value(Object{{it->second, Object{{"aliases", Object{{alias, Object{}}}}}}});
    });
    // No data streams here: the cluster answers a concrete name with 404.
    client->on("indices.get_data_stream",
               [](const Object& args) -> Value { throw not_found(to_text(args.at("name"))); });
    clients.push_back(client);
    return client;
  }

  ConnectFunction connect() {
    return [this](const Object& configdict) -> ClientPtr {
      const Value whole(configdict);
      const Value* timeout = find_path(whole, {"ivantrel", "client", "request_timeout"});
      timeouts.push_back(timeout ? *timeout : Value(nullptr));
      if (connect_failure) connect_failure();
      return make_client();
    };
  }

  size_t count(std::string_view operation) const {
    size_t n = 0;
    for (const auto& c : clients) n += c->count(operation);
    return n;
  }
};

// The messages logged at `level`, in order.
inline std::vector<std::string> messages_at(const LogCapture& capture,
                                            spdlog::level::level_enum level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records())
    if (r.level == level) out.push_back(r.message);
  return out;
}

}  // namespace sorvak::testing
