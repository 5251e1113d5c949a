/*
 * Tests the command-line entry point sorvak_cli by running it in-process and checking its exit
 * status and captured standard output for version, help, usage errors, a file whose only action is
 * disabled, and a fixed clock; a second group checks the text failure_report builds from a caught
 * exception. The fixture points HOME at a temporary folder for each test, so no configuration file
 * from the real home is read, and restores HOME afterwards. command() puts the program name in
 * front of the given words and captures stdout for the call. Usage errors must end with a status
 * other than both 0 and 1, which keeps them apart from a run that failed.
 */
#include "sorvak/cli/cli.hpp"

#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>

namespace sorvak::testing {
namespace {

// Runs the whole command in-process, with a home folder that holds no configuration file.
class CommandLineTest : public ::testing::Test {
 protected:
  // HOME is saved before it is overwritten so that TearDown can put it back; every test in this
  // fixture runs with the temporary folder as its home.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    saved_home_ = home ? home : "";
    // The folder name is fixed, and create_directories does not fail when the folder is left over
    // from an earlier run.
    home_ = std::filesystem::temp_directory_path() / "sorvak-cli-test-home";
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    // remove_all deletes the folder together with anything the command wrote under the temporary
    // home.
    std::filesystem::remove_all(home_);
  }

  struct Outcome {
    int status;
    std::string out;
  };
  // argv holds pointers into `words`, so both vectors must stay alive until sorvak_cli returns;
  // they are locals of this call for that reason. Only stdout is captured, and stderr still
  // reaches the test output.
  Outcome command(std::initializer_list<std::string> args) {
    std::vector<std::string> words{"sorvak"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    ::testing::internal::CaptureStdout();
    const int status = sorvak_cli(static_cast<int>(argv.size()), argv.data());
    // The capture is ended and its text taken in the same expression that builds the result, so no
    // capture stays open after the call.
    return {status, ::testing::internal::GetCapturedStdout()};
  }

 private:
  std::string saved_home_;
  std::filesystem::path home_;
};

// The action file named here does not exist, yet the status is 0, so the version flag is handled
// before the file is checked, and it is honoured even when it comes after the positional argument.
TEST_F(CommandLineTest, VersionIsPrintedWithoutLookingAtTheActionFile) {
  for (const char* flag : {"-v", "--version"}) {
    // SCOPED_TRACE labels any failure with the spelling of the flag being tried.
    SCOPED_TRACE(flag);
    const Outcome o = command({"/nonexistent/actions.yml", flag});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("sorvak"), std::string::npos);
    EXPECT_NE(o.out.find("8.0.21"), std::string::npos);
  }
}

TEST_F(CommandLineTest, HelpShowsTheParagraphsOptionsAndFooter) {
  const Outcome o = command({"--help"});
  EXPECT_EQ(o.status, 0);
  // Help comes before the action file is looked at.
  const Outcome with_missing_file = command({"/nonexistent/actions.yml", "-h"});
  EXPECT_EQ(with_missing_file.status, 0);
  // Equal output with and without a missing file shows that the file argument has no effect on the
  // help text.
  EXPECT_EQ(with_missing_file.out, o.out);
  const char* in_order[] = {
      "Sorvak for Ivantrel indices",
      "The default $HOME/.sorvak/sorvak.yml configuration file (--config)",
      "can be used but is not needed.",
      "Command-line settings will always override YAML configuration settings.",
      "Some less-frequently used client configuration options are now hidden. To see the",
      "full list,",
      "run:",
      "    sorvak -h",
      "ACTION_FILE",
      "--dry-run",
      "Do not perform any changes.",
      "--config",
      "--hosts",
      "--cloud_id",
      "--username",
      "--password",
      "--request_timeout",
      "--verify_certs, --no-verify_certs",
      "--loglevel",
      "--logfile",
      "--logformat",
      "Learn more: man sorvak, man sorvak-actions",
  };
  // `from` moves forward past each match, so the list checks order as well as presence: if
  // "--hosts" is found at 500, the search for "--cloud_id" starts at 501, and an option printed
  // earlier would not be found.
  size_t from = 0;
  for (const char* piece : in_order) {
    const size_t at = o.out.find(piece, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << piece << "\n" << o.out;
    // Stepping one character past the start, not past the end, still lets the next piece begin
    // inside the one just found.
    from = at + 1;
  }
  // Less-used client options stay hidden.
  EXPECT_EQ(o.out.find("--bearer_auth"), std::string::npos);
}

TEST_F(CommandLineTest, UsageErrorsEndWithTheParsersNonZeroStatus) {
  // The file is valid and its only action is disabled, so in the rows that name it, only the
  // command-line words can cause the failure.
  ScratchFile file("actions:\n  1:\n    action: open\n    options: {disable_action: true}\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
  };
  // The dates cover an offset that is not UTC, a date with no time, the day after February 29 of a
  // leap year, and a trailing flag with no value after it.
  const Row rows[] = {
      {"no action file", {}},
      {"action file that does not exist", {"/nonexistent/actions.yml"}},
      {"an unknown option", {"--colour", file.path()}},
      {"two action files", {file.path(), file.path()}},
      {"--now with an offset other than UTC", {"--now", "2024-02-01T00:00:00+01:00", file.path()}},
      {"--now without a time", {"--now", "2024-02-01", file.path()}},
      {"--now that is no date", {"--now", "2024-02-30T00:00:00Z", file.path()}},
      {"--now without a value", {file.path(), "--now"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The argv is built here instead of through command() because stderr must be captured as well,
    // which keeps parser messages out of the test output.
    std::vector<std::string> words{"sorvak"};
    words.insert(words.end(), row.args.begin(), row.args.end());
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = sorvak_cli(static_cast<int>(argv.size()), argv.data());
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 1);  // a usage error is told apart from a failed run
  }
}

// The port on the loopback address has nothing listening, so a status of 0 shows that no
// connection was tried for a disabled action.
TEST_F(CommandLineTest, FileWithOnlyADisabledActionCompletesWithZero) {
  ScratchFile file("actions:\n  1:\n    action: delete_indices\n    options: {disable_action: true}\n");
  LogCapture capture;
  // Nothing listens on this address: any connection attempt would fail the run.
  const Outcome o = command({"--hosts", "http://127.0.0.1:1", "--dry-run", file.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(capture.has(spdlog::level::info,
                          "Action ID: 1: \"delete_indices\" not performed because "
                          "\"disable_action\" is set to True"));
  EXPECT_TRUE(capture.has(spdlog::level::info, "All actions completed."));
}

// There is no dry run here; the action is disabled, so nothing is changed, and the check is only
// on the info line naming the fixed instant.
TEST_F(CommandLineTest, NowFixesTheRunsClockAndSaysSoAtInfo) {
  ScratchFile file("actions:\n  1:\n    action: delete_indices\n    options: {disable_action: true}\n");
  LogCapture capture;
  const Outcome o = command({"--hosts", "http://127.0.0.1:1", "--now", "2024-02-01T00:00:00Z",
                             file.path()});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(capture.has(spdlog::level::info,
                          "Dates are computed as of 2024-02-01T00:00:00Z, not the current time"));
}

}  // namespace
}  // namespace sorvak::testing

namespace sorvak::testing {
namespace {

// The locale hint is expected only when the message contains upper-case "ASCII" and the failure is
// a ConfigurationError or a std::invalid_argument; a std::runtime_error with the same word, or the
// word in lower case, gets no hint.
TEST(EntryPointTest, FailureReportAddsTheLocaleHintOnlyWhereItHelps) {
  struct Row {
    const char* name;
    std::exception_ptr failure;
    bool hint;
  };
  const Row rows[] = {
      {"own failure speaking of ASCII",
       std::make_exception_ptr(ConfigurationError("'ASCII' codec can't decode byte 0xff")), true},
      {"plain failure speaking of ASCII",
       std::make_exception_ptr(std::invalid_argument("not ASCII")), true},
      {"platform runtime error speaking of ASCII",
       std::make_exception_ptr(std::runtime_error("ASCII only")), false},
      {"lower-case ascii is not the signal",
       std::make_exception_ptr(ConfigurationError("ascii text")), false},
      {"own failure without it", std::make_exception_ptr(ClientException("no cluster")), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      std::rethrow_exception(row.failure);
    } catch (const std::exception& e) {
      const std::string report = failure_report(e);
      // rfind with position 0 tests whether the report starts with the message and a newline,
      // whatever text follows.
      EXPECT_EQ(report.rfind(std::string(e.what()) + "\n", 0), 0u);
      // The hint is detected by the presence of "LC_ALL" anywhere in the report.
      EXPECT_EQ(report.find("LC_ALL") != std::string::npos, row.hint) << report;
    }
  }
}

TEST(EntryPointTest, SchemaFailurePrintsAnEmptyMessage) {
  // An empty message gives a report that is only the newline; the run loop uses an empty message
  // for schema failures.
  EXPECT_EQ(failure_report(ConfigurationError("")), "\n");
}

}  // namespace
}  // namespace sorvak::testing
