// delete_indices against the simulator's cluster model, in process: the outcome of a delete is
// judged by what the cluster holds afterwards, whatever happened to the answer.
#include "support/sim_client.hpp"

#include "sorvak/actions/delete_indices.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sorvak {
namespace {

// Three logs-* indices for the action to select, plus one outside the pattern that every row
// expects to survive.
const char* kCluster = R"(
now: 2024-01-31T00:00:00Z
indices:
  - {name: logs-2024.01.01}
  - {name: logs-2024.01.02}
  - {name: logs-2024.01.03}
  - {name: keep-me}
)";

// Asks the simulated cluster for its indices and sorts them, so comparing with a row's left list
// does not depend on listing order.
std::vector<std::string> indices_left(testing::SimClient& cluster) {
  std::vector<std::string> names;
  const Value rows = cluster.perform("cat.indices", {{"format", "json"}, {"h", "index"}});
  for (const auto& row : rows.as_array()) names.emplace_back(row.at("index").as_string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DeleteIndicesOnTheModel, OutcomeIsWhatTheClusterHolds) {
  struct Row {
    const char* name;
    const char* fault;  // one /_sim/faults entry
    bool fails;
    size_t deletes;
    std::vector<std::string> left;
  };
  // deletes counts delete requests, so 1 + 3 is the refused whole-list request followed by three
  // smaller ones.
  const Row rows[] = {
      {"answer lost after the cluster applied it",
       R"({"op": "indices.delete", "applied": true, "drop": true})", false, 1, {"keep-me"}},
      {"answered 404 for names another client deleted", R"({"op": "indices.delete", "status": 404,
        "type": "index_not_found_exception", "applied": true})", false, 1, {"keep-me"}},
      {"refused as too large, sent in slices",
       R"({"op": "indices.delete", "status": 413})", false, 1 + 3, {"keep-me"}},
      {"refused outright", R"({"op": "indices.delete", "status": 400,
        "type": "illegal_argument_exception", "reason": "no"})", true, 1,
       {"keep-me", "logs-2024.01.01", "logs-2024.01.02", "logs-2024.01.03"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh cluster, so a fault installed for one row never reaches the next.
    auto cluster = testing::sim_client(kCluster);
    cluster->sim("POST", "/_sim/faults", row.fault);
    // Only the three logs-* indices are selected; keep-me lies outside the pattern.
    IndexList list(cluster, "logs-*");
    DeleteIndices action(list, Options());
    if (row.fails) {
      try {
        action.do_action();
        ADD_FAILURE() << "no error";
      } catch (const FailedExecution& err) {
        // A refusal that leaves everything in place must be reported as none of the three deleted,
        // found anywhere in the message.
        EXPECT_NE(std::string(err.what()).find("0 of 3 selected indices deleted"),
                  std::string::npos)
            << err.what();
      }
    } else {
      EXPECT_NO_THROW(action.do_action());
    }
    // These checks run for failing and passing rows alike: the number of delete requests and what
    // the cluster still holds.
    EXPECT_EQ(cluster->count("indices.delete"), row.deletes);
    EXPECT_EQ(indices_left(*cluster), row.left);
  }
}

}  // namespace
}  // namespace sorvak
