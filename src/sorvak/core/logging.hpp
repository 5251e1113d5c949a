// Named loggers ("sorvak.indexlist", ...) that all write through one configurable sink.
#pragma once

#include <spdlog/spdlog.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of one module. Cheap after the first call for a name; keep it in a static.
Logger get_logger(std::string_view name);

// The levels an operator may ask for, least severe first.
enum class LogLevel { debug, info, warning, error, critical };
// How each line is written: the plain text line, one JSON object, or one ECS object.
enum class LogFormat { plain, json, ecs };

// Their names as settings and help spell them, in the order of the enums: the one list the
// configuration file, the command line and the parser read.
inline constexpr std::array<std::string_view, 5> LOG_LEVEL_NAMES = {"DEBUG", "INFO", "WARNING",
                                                                    "ERROR", "CRITICAL"};
inline constexpr std::array<std::string_view, 3> LOG_FORMAT_NAMES = {"default", "json", "ecs"};

std::string_view name_of(LogLevel level);
std::string_view name_of(LogFormat format);

// A level or format from its name, letter case ignored; LoggingException ("Invalid log
// level: ...", "Invalid log format: ...") for any other word.
LogLevel parse_log_level(std::string_view name);
LogFormat parse_log_format(std::string_view name);

// Every member has an initializer: callers name only the settings they set.
struct LogSettings {
  LogLevel loglevel = LogLevel::info;
  std::string logfile{};             // empty: standard error
  LogFormat logformat = LogFormat::plain;
  std::vector<std::string> blacklist{}; // logger names (and their children) whose lines are dropped
  // Whether a status line may be shown on standard error; nullopt: when it is a terminal.
  std::optional<bool> status_line{};
};

// Applies the settings to every logger, present and future. Throws LoggingException on a log
// file that cannot be opened.
void configure_logging(const LogSettings& settings);

// Flushes the log and tells whether any line could not be written since logging was last
// configured (a full disk); the first such failure has been reported on standard error.
bool log_write_failed();

// A status line: one line on standard error that the next status replaces in place, for an
// operator watching a long wait. Only when standard error is a terminal, and never when
// structured (json, ecs) log lines go there; never in a log file. A log line written while a
// status shows takes its place and the status is drawn again below it. An empty text clears
// it. status_line_shown() tells whether statuses appear at all under the current settings.
void show_status(std::string_view text);
bool status_line_shown();

// The level's name as the logs spell it: "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
const char* level_name(spdlog::level::level_enum level);

// One written line, as a test sees it.
struct LogRecord {
  std::string logger;
  spdlog::level::level_enum level;
  std::string message;
};

// While alive, every line at DEBUG and above is also collected here (for tests).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return records_; }
  // True when some line's message equals `message` (and, when given, came at `level`).
  bool has(std::string_view message) const;
  bool has(spdlog::level::level_enum level, std::string_view message) const;
  // True when some line's message contains `fragment`.
  bool contains(std::string_view fragment) const;
  void clear() { records_.clear(); }

 private:
  std::vector<LogRecord> records_;
};

}  // namespace sorvak
