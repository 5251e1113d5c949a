// A stop request (SIGINT, SIGTERM) lets the request in flight finish, sends nothing more, and
// ends the run with one line and 128 plus the signal.
#include "run_fixture.hpp"

#include "sorvak/core/stop_request.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace sorvak::testing {
namespace {

constexpr const char* kThreeDeletes =
    "actions:\n"
    "  1:\n"
    "    action: delete_indices\n"
    "    options: {continue_if_exception: CONTINUE}\n"
    "    filters: [{filtertype: pattern, kind: prefix, value: logs-}]\n"
    "  2:\n"
    "    action: delete_indices\n"
    "    filters: [{filtertype: pattern, kind: prefix, value: old-}]\n"
    "  3:\n"
    "    action: delete_indices\n"
    "    filters: [{filtertype: pattern, kind: prefix, value: tmp-}]\n";

TEST(StopRequestRun, SignalDuringAnActionEndsTheRunAfterTheRequestInFlight) {
  struct Row {
    const char* name;
    int signal;
    const char* continue_if_exception;
    int status;
    const char* line;
  };
  const Row rows[] = {
      {"interrupt", SIGINT, "false", 130,
       "Interrupted by SIGINT during Action ID: 2, \"delete_indices\"; completed actions: 1. "
       "No further action was run."},
      {"terminate", SIGTERM, "false", 143,
       "Interrupted by SIGTERM during Action ID: 2, \"delete_indices\"; completed actions: 1. "
       "No further action was run."},
      // Passing over failures does not pass over a stop request.
      {"continue_if_exception", SIGINT, "true", 130,
       "Interrupted by SIGINT during Action ID: 2, \"delete_indices\"; completed actions: 1. "
       "No further action was run."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string file = kThreeDeletes;
    file.replace(file.find("CONTINUE"), 8, row.continue_if_exception);
    FakeCluster cluster;
    cluster.indices = {{"logs-1", ""}, {"old-1", ""}, {"tmp-1", ""}};
    StopRequest stop;
    // The signal arrives while action 2's delete is on its way; that delete still lands.
    int deletes = 0;
    cluster.delete_failure = [&] {
      if (++deletes == 2) stop.request(row.signal);
    };
    LogCapture capture;
    Object configdict{{"ivantrel", Object{{"client", Object{{"request_timeout", 30}}}}}};
    ScratchFile scratch(file);
    EXPECT_EQ(run(scratch.path(), false, configdict, cluster.connect(), &stop), row.status);
    EXPECT_EQ(cluster.count("indices.delete"), 2u);
    EXPECT_EQ(cluster.indices.count("old-1"), 0u);
    EXPECT_EQ(cluster.indices.count("tmp-1"), 1u);
    EXPECT_TRUE(capture.has(spdlog::level::err, row.line));
    EXPECT_FALSE(capture.contains("Preparing Action ID: 3"));
    EXPECT_FALSE(capture.contains("All actions completed."));
  }
}

TEST(StopRequestRun, SignalBetweenActionsStartsNoFurtherAction) {
  FakeCluster cluster;
  cluster.indices = {{"logs-1", ""}, {"old-1", ""}};
  StopRequest stop;
  stop.request(SIGTERM);
  LogCapture capture;
  Object configdict{{"ivantrel", Object{{"client", Object{{"request_timeout", 30}}}}}};
  std::string file = kThreeDeletes;
  file.replace(file.find("CONTINUE"), 8, "false");
  ScratchFile scratch(file);
  EXPECT_EQ(run(scratch.path(), false, configdict, cluster.connect(), &stop), 143);
  EXPECT_TRUE(cluster.clients.empty());
  EXPECT_TRUE(capture.has("Interrupted by SIGTERM before Action ID: 1, \"delete_indices\"; "
                          "completed actions: none. No further action was run."));
}

}  // namespace
}  // namespace sorvak::testing
