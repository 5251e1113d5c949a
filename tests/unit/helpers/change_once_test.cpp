// A change whose answer is lost is read back from the cluster, never sent again blind.
#include "sorvak/connection/unclear_outcome.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/change_once.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvak {
namespace {

TEST(ChangeOnce, LostAnswerIsReadBackBeforeAnySecondSending) {
  struct Row {
    const char* name;
    std::vector<const char*> sendings;  // what each sending meets: "ok", "lost" or "refused"
    std::vector<bool> found;            // what each read-back finds
    size_t sent;                        // sendings made
    const char* outcome;                // "answer", "read back" or the error kind
  };
  const Row rows[] = {
      {"answered", {"ok"}, {}, 1, "answer"},
      {"refused: no read-back", {"refused"}, {}, 1, "ClusterRequestError"},
      {"lost, but carried out", {"lost"}, {true}, 1, "read back"},
      {"lost and not carried out: sent again", {"lost", "ok"}, {false}, 2, "answer"},
      {"lost twice, then found", {"lost", "lost"}, {false, true}, 2, "read back"},
      {"lost twice and never carried out", {"lost", "lost"}, {false, false}, 2,
       "ClusterUnclearOutcome"},
  };
  const Logger log = get_logger("sorvak.test");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    size_t sent = 0;
    size_t reads = 0;
    auto send = [&]() -> Value {
      const std::string what = row.sendings.at(sent++);
      if (what == "lost") throw ClusterUnclearOutcome("answer lost", {"dropped"});
      if (what == "refused")
        throw ClusterRequestError("refused", 400, "illegal_argument_exception", nullptr);
      return "answer";
    };
    auto read_back = [&]() -> std::optional<Value> {
      if (row.found.at(reads++)) return Value("read back");
      return std::nullopt;
    };
    std::string outcome;
    try {
      outcome = std::string(change_once(log, "the change", send, read_back).as_string());
    } catch (const Error& e) {
      outcome = e.kind();
    }
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(sent, row.sent);
    EXPECT_EQ(reads, row.found.size());
  }
}

}  // namespace
}  // namespace sorvak
