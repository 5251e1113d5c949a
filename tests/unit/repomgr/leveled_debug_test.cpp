/*
 * Tests a leveled debug writer, which sends a message prefixed "DEBUGn" only when n does not
 * exceed its level, and module_name, which names loggers after source paths. RecordingSink keeps
 * every record with its logger name, message and source location. Recorder attaches one to this
 * file's logger for its own lifetime, with a LogCapture member letting DEBUG records through.
 * Tests that need records from every logger use a LogCapture alone. Each row builds its own
 * LeveledDebug, so no level carries over.
 */
#include "sorvak/leveled_debug/leveled_debug.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvak {
namespace {

// The records one logger received, with the fields the log line does not show.
struct SeenRecord {
  // Compared with module names such as "leveled_debug_test", which tells whose code a record was
  // credited to.
  std::string logger;
  std::string message;
  // Empty when the record had no file name, so a missing location compares as "" rather than as a
  // null pointer.
  std::string file;
  int line = 0;
  std::string function;
};

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<SeenRecord> records;

 protected:
  // log_msg holds views that live only for this call, so each field is copied into an owned
  // string. base_sink takes its mutex before calling this.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()),
                       std::string(msg.payload.data(), msg.payload.size()),
                       msg.source.filename ? msg.source.filename : "", msg.source.line,
                       msg.source.funcname ? msg.source.funcname : ""});
  }
  // Nothing is buffered, so there is nothing to flush.
  void flush_() override {}
};

// The logger name this file's messages go to.
const std::string THIS_MODULE = module_name(__FILE__);

// Records what reaches this file's logger while alive.
class Recorder {
 public:
  // Members start in declaration order, so capture_ lets DEBUG through before the sink is
  // attached.
  Recorder() : logger_(get_logger(THIS_MODULE)), sink_(std::make_shared<RecordingSink>()) {
    logger_->sinks().push_back(sink_);
  }
  // The sink is removed from the named logger, which outlives the Recorder, so later tests do not
  // keep feeding this recorder's vector.
  ~Recorder() { std::erase(logger_->sinks(), sink_); }
  const std::vector<SeenRecord>& records() const { return sink_->records; }

 private:
  LogCapture capture_;  // lets DEBUG through every logger
  Logger logger_;
  std::shared_ptr<RecordingSink> sink_;
};

TEST(LeveledDebug, WritesMessagesAtOrBelowItsLevel) {
  struct Row {
    int level;
    std::vector<std::string> written;
  };
  const Row rows[] = {
      {1, {"DEBUG1 one"}},
      {2, {"DEBUG1 one", "DEBUG2 two"}},
      {5, {"DEBUG1 one", "DEBUG2 two", "DEBUG3 three", "DEBUG4 four", "DEBUG5 five"}},
  };
  for (const auto& row : rows) {
    Recorder recorder;
    // Built inside the Recorder's lifetime, so every call below that passes the level check is
    // seen.
    LeveledDebug debug(row.level);
    debug.lv1("one");
    debug.lv2("two");
    debug.lv3("three");
    debug.lv4("four");
    debug.lv5("five");
    std::vector<std::string> written;
    for (const auto& record : recorder.records()) written.push_back(record.message);
    EXPECT_EQ(written, row.written) << "level " << row.level;
  }
}

TEST(LeveledDebug, RecordCarriesCallerModuleLocationAndFilledPlaceholders) {
  Recorder recorder;
  LeveledDebug debug(3);
  // The next line holds the lv3 call. The record must carry that caller's line, not a line inside
  // LeveledDebug.
  const int line = __LINE__ + 1;
  debug.lv3("Fetched {} settings in {} chunks", 12, 2);
  ASSERT_EQ(recorder.records().size(), 1u);
  const SeenRecord& record = recorder.records().front();
  EXPECT_EQ(record.logger, "leveled_debug_test");
  EXPECT_EQ(record.message, "DEBUG3 Fetched 12 settings in 2 chunks");
  EXPECT_EQ(record.file, __FILE__);
  EXPECT_EQ(record.line, line);
#if defined(__cpp_lib_source_location)
  EXPECT_NE(record.function.find("RecordCarriesCallerModuleLocation"), std::string::npos);
#else
  // The compiler built-in the fallback uses gives the bare function name only.
  EXPECT_EQ(record.function, "TestBody");
#endif
}

// stacklevel counts frames up from the record. Through lv2, 3 reaches the test and 2 reaches
// LeveledDebug's own module. Called through log, 2 already reaches the test. One frame further up
// gives "unknown".
TEST(LeveledDebug, StackLevelChoosesWhichCodeIsReported) {
  struct Row {
    const char* what;
    bool direct_log;
    int stacklevel;
    std::string logger;
  };
  const Row rows[] = {
      {"the code that called lv2 (default)", false, 3, "leveled_debug_test"},
      {"the code that called log", true, 2, "leveled_debug_test"},
      {"the object's own code", false, 2, "sorvak.leveled_debug.leveled_debug"},
      {"above the call site: cannot be seen", false, 4, "unknown"},
      {"the caller's caller of log: cannot be seen", true, 3, "unknown"},
  };
  for (const auto& row : rows) {
    LogCapture capture;
    LeveledDebug debug(2);
    const DebugExtras extras{.stacklevel = row.stacklevel};
    if (row.direct_log) debug.log(2, extras, "message");
    else debug.lv2(extras, "message");
    std::vector<std::string> loggers;
    // LogCapture sees every logger, so records are filtered by message to find only this one.
    for (const auto& record : capture.records())
      if (record.message == "DEBUG2 message") loggers.push_back(record.logger);
    EXPECT_EQ(loggers, std::vector<std::string>{row.logger}) << row.what;
  }
}

TEST(LeveledDebug, ExtraFieldsAndTheHandledFailureTravelWithTheRecord) {
  Recorder recorder;
  LeveledDebug debug(1);
  try {
    throw FailedExecution("disk full");
  } catch (const std::exception&) {
    // Called inside the catch, so the exception being handled is current. exc_info appends
    // "FailedExecution: disk full", and extra is appended as a Python-style dict.
    debug.lv1(DebugExtras{.exc_info = true, .extra = Object{{"job", "nightly"}}}, "copy {}",
              "logs");
  }
  debug.lv1(DebugExtras{.stack_info = true}, "where");
  ASSERT_EQ(recorder.records().size(), 2u);
  EXPECT_EQ(recorder.records()[0].message,
            "DEBUG1 copy logs {'job': 'nightly'}\nFailedExecution: disk full");
  // rfind(..., 0) == 0 only checks the prefix, because the stack text after it varies.
  EXPECT_EQ(recorder.records()[1].message.rfind("DEBUG1 where\nStack (most recent call last):", 0),
            0u);
}

TEST(LeveledDebug, RefusesWhatCannotBeWritten) {
  LeveledDebug debug(5);
  // log accepts levels 1 to 5 only and throws instead of falling back. An extra that is not an
  // object throws InvalidTypeError.
  EXPECT_THROW(debug.log(6, "too deep"), InvalidValueError);
  EXPECT_THROW(debug.log(0, "too shallow"), InvalidValueError);
  EXPECT_THROW(debug.lv1(DebugExtras{.extra = Array{"a"}}, "extra as a list"), InvalidTypeError);
  try {
    // The second argument names the kind of value; only "debug" or "stack" is accepted, and any
    // other word is refused with its name.
    debug.check_val(2, "depth");
    FAIL() << "an unknown kind must fail";
  } catch (const InvalidValueError& failure) {
    EXPECT_STREQ(failure.what(), "Invalid kind: depth. Must be 'debug' or 'stack'");
  }
}

// Out-of-range values fall back with a warning on DEFAULT_LOGGER: level 0 or 7 becomes 1, and
// stacklevel 10 becomes 3. Stacklevel 9 is accepted silently. The setter falls back the same way
// (6 becomes 1).
TEST(LeveledDebug, OutOfRangeNumbersFallBackToDefaultsWithAWarning) {
  struct Row {
    int level, stacklevel;
    int want_level, want_stacklevel;
    std::vector<std::string> warnings;
  };
  const Row rows[] = {
      {0, 3, 1, 3, {"Invalid debug level: 0. Using default: 1"}},
      {7, 3, 1, 3, {"Invalid debug level: 7. Using default: 1"}},
      {2, 10, 2, 3, {"Invalid stack level: 10. Using default: 3"}},
      {5, 9, 5, 9, {}},
  };
  for (const auto& row : rows) {
    LogCapture capture;
    LeveledDebug debug(row.level, row.stacklevel);
    EXPECT_EQ(debug.level(), row.want_level);
    EXPECT_EQ(debug.stacklevel(), row.want_stacklevel);
    std::vector<std::string> warnings;
    for (const auto& record : capture.records())
      if (record.level == spdlog::level::warn && record.logger == LeveledDebug::DEFAULT_LOGGER)
        warnings.push_back(record.message);
    EXPECT_EQ(warnings, row.warnings);
  }
  LeveledDebug debug;
  debug.level(6);
  EXPECT_EQ(debug.level(), 1);
}

TEST(LeveledDebug, ChangeLevelRestoresThePreviousLevelAlsoOnFailure) {
  LeveledDebug debug(2);
  {
    // The returned scope restores the previous level when it is destroyed, including during the
    // unwinding at the throw below.
    auto scope = debug.change_level(4);
    EXPECT_EQ(debug.level(), 4);
  }
  EXPECT_EQ(debug.level(), 2);
  try {
    auto scope = debug.change_level(5);
    throw std::runtime_error("inside the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(debug.level(), 2);
}

TEST(LeveledDebug, AttachesAHandlerOnce) {
  LogCapture capture;
  LeveledDebug debug(1, 3, "sorvak.leveled_debug.handler_test");
  auto handler = std::make_shared<RecordingSink>();
  // The second add finds the sink already present, leaves one copy and only logs an info line. The
  // sink's level is set to debug.
  debug.add_handler(handler);
  debug.add_handler(handler);
  const auto& sinks = debug.logger()->sinks();
  EXPECT_EQ(std::count(sinks.begin(), sinks.end(), handler), 1);
  EXPECT_EQ(handler->level(), spdlog::level::debug);
  EXPECT_TRUE(capture.has(spdlog::level::info, "Handler already attached to logger, skipping"));
  // The logger is shared by name, so the handler is taken off again.
  std::erase(debug.logger()->sinks(), handler);
}

TEST(ModuleName, FollowsTheSourcePath) {
  struct Row {
    const char* file;
    const char* name;
  };
  const Row rows[] = {
      {"/work/main/src/sorvak/helpers/utils.cpp", "sorvak.helpers.utils"},
      {"src/sorvak/actions/delete_indices.cpp", "sorvak.actions.delete_indices"},
      {"/elsewhere/tool.cpp", "tool"},
      {"", "unknown"},
  };
  // A path containing src/sorvak becomes the dotted path from "sorvak" with no extension. Any
  // other path keeps its base name, and "" gives "unknown".
  for (const auto& row : rows) EXPECT_EQ(module_name(row.file), row.name) << row.file;
}

}  // namespace
}  // namespace sorvak
