#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/run_end.hpp"
#include "sorvak/core/utf8.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace sorvak {
namespace {

TEST(Utf8, ReplacesEachIllFormedPartAndKeepsTheRest) {
  struct Row {
    std::string text;
    std::string expected;  // after replacement
  };
  const std::string r = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"logs-2024", "logs-2024"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"caf\xE9", "caf" + r},                    // a Latin-1 byte
      {"\xC0\xAF", r + r},                       // overlong
      {"\xED\xA0\x80", r + r + r},               // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\xE2\x82", r},                           // cut short at the end
      {"\xE2\x82x", r + "x"},                    // cut short before a character
      {"\xFF\xFE", r + r},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(replace_invalid_utf8(row.text), row.expected) << row.text;
    EXPECT_EQ(first_invalid_utf8(row.text).has_value(), row.text != row.expected) << row.text;
  }
  EXPECT_EQ(first_invalid_utf8("ab\xE9z"), 2u);
}

// A level or format is read by its name in any letter case and written back as the settings
// spell it; any other word is refused by name.
TEST(Logging, LevelsAndFormatsAreReadByNameInAnyLetterCase) {
  struct LevelRow { const char* given; LogLevel level; const char* written; };
  const LevelRow levels[] = {{"debug", LogLevel::debug, "DEBUG"},
                             {"Warning", LogLevel::warning, "WARNING"},
                             {"CRITICAL", LogLevel::critical, "CRITICAL"}};
  for (const auto& row : levels) {
    EXPECT_EQ(parse_log_level(row.given), row.level) << row.given;
    EXPECT_EQ(name_of(row.level), row.written);
  }
  struct FormatRow { const char* given; LogFormat format; const char* written; };
  const FormatRow formats[] = {{"Default", LogFormat::plain, "default"},
                               {"JSON", LogFormat::json, "json"},
                               {"ecs", LogFormat::ecs, "ecs"}};
  for (const auto& row : formats) {
    EXPECT_EQ(parse_log_format(row.given), row.format) << row.given;
    EXPECT_EQ(name_of(row.format), row.written);
  }
  const auto refusal = [](auto parse, const char* word) {
    try {
      parse(word);
    } catch (const LoggingException& failure) {
      return std::string(failure.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refusal(parse_log_level, "verbose"), "Invalid log level: verbose");
  EXPECT_EQ(refusal(parse_log_format, "xml"), "Invalid log format: xml");
}

// Index names and cluster answers can carry any bytes; a JSON log line must still be JSON.
TEST(Logging, JsonAndEcsLinesAreValidUtf8) {
  const auto path = std::filesystem::temp_directory_path() / "sorvak_logging_test.log";
  for (const LogFormat format : {LogFormat::json, LogFormat::ecs}) {
    SCOPED_TRACE(std::string(name_of(format)));
    std::filesystem::remove(path);
    configure_logging(LogSettings{LogLevel::info, path.string(), format, {}});
    get_logger("sorvak.test\xFF")->warn("Deleting caf\xE9 and \xF0\x9F\x98\x80");
    EXPECT_FALSE(log_write_failed());
    configure_logging(LogSettings{});
    std::ifstream in(path, std::ios::binary);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(line, ec);  // refuses invalid UTF-8
    ASSERT_FALSE(ec) << line;
    EXPECT_EQ(parsed.at("message"), "Deleting caf\xEF\xBF\xBD and \xF0\x9F\x98\x80");
  }
  std::filesystem::remove(path);
}

// What an ECS reader looks for on every line: the schema version, the process, the logger and
// where the line came from. Module lines carry no source location, so their origin is their
// module (the logger); lines sent with a location give its file (base name), line and function.
TEST(Logging, EcsLinesCarryVersionProcessLoggerAndOrigin) {
  struct Row {
    const char* name;
    std::optional<spdlog::source_loc> source;
    const char* logger;
    boost::json::value origin;
  };
  const Row rows[] = {
      {"a module's plain call", std::nullopt, "sorvak.actions.rollover",
       {{"file", {{"name", "sorvak.actions.rollover"}}}, {"function", ""}}},
      {"a call with its location", spdlog::source_loc{"/src/sorvak/helpers/waiters.cpp", 42, "wait_for_it"},
       "sorvak.helpers.waiters",
       {{"file", {{"name", "waiters.cpp"}, {"line", 42}}}, {"function", "wait_for_it"}}},
      {"a location without a function", spdlog::source_loc{"cli.cpp", 7, nullptr}, "sorvak.cli",
       {{"file", {{"name", "cli.cpp"}, {"line", 7}}}, {"function", ""}}},
  };
  const auto path = std::filesystem::temp_directory_path() / "sorvak_ecs_test.log";
  std::filesystem::remove(path);
  configure_logging(LogSettings{LogLevel::info, path.string(), LogFormat::ecs, {}});
  for (const auto& row : rows) {
    const auto logger = get_logger(row.logger);
    if (row.source)
      logger->log(*row.source, spdlog::level::warn, "Something to see");
    else
      logger->warn("Something to see");
  }
  configure_logging(LogSettings{});
  std::ifstream in(path, std::ios::binary);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << line;
    ASSERT_TRUE(parsed.is_object()) << line;
    EXPECT_EQ(parsed.at("ecs.version"), "1.6.0");
    EXPECT_EQ(parsed.at("process.pid"), static_cast<std::int64_t>(::getpid()));
    EXPECT_EQ(parsed.at("log.logger"), row.logger);
    EXPECT_EQ(parsed.at("log.level"), "WARNING");
    EXPECT_EQ(parsed.at("message"), "Something to see");
    EXPECT_TRUE(parsed.at("@timestamp").is_string());
    EXPECT_EQ(parsed.at("log.origin"), row.origin) << line;
  }
  std::filesystem::remove(path);
}

TEST(Logging, ALogThatCannotBeWrittenIsNoticed) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  configure_logging(LogSettings{LogLevel::info, "/dev/full", LogFormat::plain, {}});
  get_logger("sorvak.test")->warn("this line meets a full disk");
  EXPECT_TRUE(log_write_failed());
  configure_logging(LogSettings{});
  EXPECT_FALSE(log_write_failed());
}

// The reason a run ends goes to its log once, and to standard error as well when the log is
// a file: cron's mail and the terminal show it without anyone opening the log.
TEST(Logging, RunEndReachesTheLogOnceAndStandardErrorWhenTheLogIsAFile) {
  const auto path = std::filesystem::temp_directory_path() / "sorvak_run_end_test.log";
  for (const bool to_file : {true, false}) {
    SCOPED_TRACE(to_file ? "log file" : "standard error");
    std::filesystem::remove(path);
    LogSettings settings{LogLevel::info, to_file ? path.string() : "", LogFormat::json, {}};
    settings.status_line = false;
    ::testing::internal::CaptureStderr();
    configure_logging(settings);
    log_run_end(get_logger("sorvak.test"), spdlog::level::critical, "Configuration Error: no file");
    configure_logging(LogSettings{});
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string logged;
    if (to_file) {
      std::ifstream in(path);
      logged.assign(std::istreambuf_iterator<char>(in), {});
      EXPECT_EQ(err, "CRITICAL Configuration Error: no file\n");
    } else {
      logged = err;
    }
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    const boost::json::value line = boost::json::parse(logged);
    EXPECT_EQ(line.at("level"), "CRITICAL");
    EXPECT_EQ(line.at("message"), "Configuration Error: no file");
  }
  std::filesystem::remove(path);
}

// A status line lives on a terminal only: a log line written meanwhile takes its place and the
// status comes back below it; structured lines on standard error and a refused terminal
// keep it away altogether.
TEST(Logging, StatusLineMakesWayForLogLinesAndStaysOutOfStructuredOutput) {
  struct Row {
    LogFormat format;
    std::optional<bool> terminal;
    std::string expected;  // what standard error receives
  };
  const Row rows[] = {
      {LogFormat::plain, true, "\rwaiting 1s\x1b[K\r\x1b[K" + std::string("INFO      a log line\n") +
                             "\rwaiting 1s\x1b[K\r\x1b[K\rwaiting 2s\x1b[K\r\x1b[K"},
      {LogFormat::json, true, ""},
      {LogFormat::plain, false, "INFO      a log line\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(name_of(row.format)));
    LogSettings settings{LogLevel::info, "", row.format, {}};
    settings.status_line = row.terminal;
    ::testing::internal::CaptureStderr();
    configure_logging(settings);
    show_status("waiting 1s");
    get_logger("sorvak.test")->info("a log line");
    show_status("waiting 2s");
    show_status("");
    LogSettings quiet;
    quiet.status_line = false;
    configure_logging(quiet);
    std::string out = ::testing::internal::GetCapturedStderr();
    if (row.format == LogFormat::json) {
      EXPECT_EQ(out.find("waiting"), std::string::npos) << out;
      EXPECT_NE(out.find("\"message\":\"a log line\""), std::string::npos) << out;
    } else {
      // The time stamp before the level ("2026-12-15 10:00:00,123 ") differs from run to run.
      const auto level = out.find("INFO");
      ASSERT_NE(level, std::string::npos) << out;
      ASSERT_GE(level, 24u) << out;
      out.erase(level - 24, 24);
      EXPECT_EQ(out, row.expected);
    }
    EXPECT_FALSE(status_line_shown());
  }
}

}  // namespace
}  // namespace sorvak
