/*
 * Routes every named logger through one shared sink held in a process-wide registry. The sink
 * formats each line as plain text, JSON or ECS JSON and writes it to standard error or to a log
 * file opened for appending. It also keeps an optional one-line status on standard error, erasing
 * it before each log line and drawing it again after. It remembers the first write failure for
 * log_write_failed. configure_logging swaps the stream and settings and applies the new level to
 * every logger made so far, and get_logger gives new loggers that same level. While any LogCapture
 * lives, every logger runs at debug so captures see lines the output level would drop.
 */
#include "sorvak/core/logging.hpp"
#include "sorvak/core/run_end.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/utf8.hpp"

#include <boost/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace sorvak {
namespace {

// Works in UTC. Whole seconds go to strftime and the remainder becomes a three-digit millisecond
// field. Example: 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z" in ISO form, and
// "1970-01-01 00:00:01,500" in the plain form.
std::string timestamp(spdlog::log_clock::time_point tp, bool iso) {
  const auto since = tp.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  std::time_t t = secs.count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
  return iso ? fmt::format("{}.{:03}Z", buf, millis) : fmt::format("{},{:03}", buf, millis);
}

// Where a line came from, for ECS readers. Only lines sent with a source location (the
// leveled debug logger's) know their file, line and function; the modules log through plain
// calls, which carry none. Their origin is the module itself: each module has its own logger,
// so the logger's name is the one true answer to "which file", and the function stays empty
// rather than guessed. A line number is given only when it is known.
boost::json::object origin(const spdlog::details::log_msg& msg, std::string_view logger) {
  boost::json::object file;
  if (msg.source.empty()) {
    file["name"] = replace_invalid_utf8(logger);
    return {{"file", std::move(file)}, {"function", ""}};
  }
  // Only the last path component is kept, so "src/a/b.cpp" becomes "b.cpp"; a name without a slash
  // stays whole.
  std::string_view path(msg.source.filename);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  file["name"] = replace_invalid_utf8(path);
  file["line"] = msg.source.line;
  return {{"file", std::move(file)},
          {"function", replace_invalid_utf8(msg.source.funcname ? msg.source.funcname : "")}};
}

// base_sink is instantiated with null_mutex, so it adds no locking around sink_it_ and flush_, and
// status() takes no lock of its own.
class DispatchSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  LogSettings settings;
  spdlog::level::level_enum level = spdlog::level::info;
  std::FILE* out = stderr;
  // Vectors owned by live LogCapture objects. Each one gets every message that reaches the sink,
  // before the level and blacklist filters apply.
  std::vector<std::vector<LogRecord>*> captures;
  // Set only by configure_logging; while false, status() does nothing at all.
  bool status_allowed = false;

  ~DispatchSink() override { close_file(); }

  void status(std::string_view text) {
    // The same text already on screen is not drawn again, so repeated identical statuses cost no
    // terminal writes. An empty text erases the line and leaves it blank.
    if (!status_allowed || (status_drawn && text == status_text)) return;
    erase_status();
    status_text.assign(text);
    draw_status();
  }

  // Resets out to stderr so no later write uses a closed file; stderr itself is never closed.
  void close_file() {
    if (out && out != stderr) std::fclose(out);
    out = stderr;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    const std::string_view text(msg.payload.data(), msg.payload.size());
    // Because the effective logger level drops to debug while captures exist, debug lines get here
    // and are captured even when the output level below discards them.
    for (auto* c : captures) c->push_back({std::string(name), msg.level, std::string(text)});
    // Output filtering: lines under the configured level are dropped, and so is any logger named
    // in the blacklist or under a blacklisted name.
    if (msg.level < level || blacklisted(name)) return;
    std::string line;
    if (settings.logformat == LogFormat::json) {
      boost::json::object o;
      o["time"] = timestamp(msg.time, true);
      o["level"] = level_name(msg.level);
      o["logger"] = replace_invalid_utf8(name);
      o["message"] = replace_invalid_utf8(text);
      line = boost::json::serialize(o);
    } else if (settings.logformat == LogFormat::ecs) {
      boost::json::object o;
      o["@timestamp"] = timestamp(msg.time, true);
      o["log.level"] = level_name(msg.level);
      o["log.logger"] = replace_invalid_utf8(name);
      o["log.origin"] = origin(msg, name);
      o["message"] = replace_invalid_utf8(text);
      o["process.pid"] = static_cast<std::int64_t>(::getpid());
      o["ecs.version"] = "1.6.0";
      line = boost::json::serialize(o);
    } else if (level <= spdlog::level::debug) {
      std::string where;
      if (!msg.source.empty())
        where = fmt::format(" {}:{}", msg.source.funcname ? msg.source.funcname : "", msg.source.line);
      line = fmt::format("{} {:<9} {:>32}{} {}", timestamp(msg.time, false), level_name(msg.level),
                         name, where, text);
    } else {
      line = fmt::format("{} {:<9} {}", timestamp(msg.time, false), level_name(msg.level), text);
    }
    line.push_back('\n');
    // The status only ever lives on stderr, so only a stderr write has to erase it first and draw
    // it again below the new line.
    if (out == stderr) erase_status();
    // A short write counts as a failure. The same check on fflush in flush_ catches errors that
    // buffering has delayed.
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) write_failed();
    if (out == stderr) draw_status();
  }
  void flush_() override {
    if (std::fflush(out) != 0) write_failed();
  }

 public:
  bool failed = false;

 private:
  // A log that cannot be written (a full disk, a closed pipe) is said once on the other
  // stream, which may still work, and remembered so the run's exit status can tell.
  void write_failed() {
    // Reported once per configuration; configure_logging resets failed.
    if (failed) return;
    failed = true;
    // Clears the stream's error indicator; the failure stays recorded in failed.
    std::clearerr(out);
    if (out != stderr) {
      std::fprintf(stderr, "Unable to write to log file %s; later log lines may be lost\n",
                   settings.logfile.c_str());
      std::fflush(stderr);
    } else {
      std::fputs("Unable to write the log to standard error; later log lines may be lost\n",
                 stdout);
      std::fflush(stdout);
    }
  }

 private:
  std::string status_text;
  bool status_drawn = false;

  // Carriage return and erase-to-end-of-line: the terminal's own way to rewrite a line.
  void erase_status() {
    if (!status_drawn) return;
    std::fputs("\r\x1b[K", stderr);
    status_drawn = false;
  }
  // With empty text nothing is drawn, but stderr is still flushed so a preceding erase reaches the
  // terminal. status_drawn stays false.
  void draw_status() {
    if (status_text.empty()) {
      std::fflush(stderr);
      return;
    }
    std::fputs("\r", stderr);
    std::fwrite(status_text.data(), 1, status_text.size(), stderr);
    std::fputs("\x1b[K", stderr);
    std::fflush(stderr);
    status_drawn = true;
  }

  // Matches the exact name or a dotted child. Example: "sorvak.index" drops "sorvak.index" and
  // "sorvak.index.list", but not "sorvak.indexlist".
  bool blacklisted(std::string_view name) const {
    for (const auto& b : settings.blacklist) {
      if (name == b) return true;
      if (name.size() > b.size() && name.substr(0, b.size()) == b && name[b.size()] == '.')
        return true;
    }
    return false;
  }
};

struct Registry {
  std::shared_ptr<DispatchSink> sink = std::make_shared<DispatchSink>();
  std::unordered_map<std::string, Logger> loggers;

  // While any capture exists, every logger passes debug lines to the sink; the sink's own level
  // still decides what is written.
  spdlog::level::level_enum effective_level() const {
    return sink->captures.empty() ? sink->level : spdlog::level::debug;
  }
  void apply_level() {
    for (auto& [_, l] : loggers) {
      l->set_level(effective_level());
      // Lines at warn and above are flushed right away.
      l->flush_on(spdlog::level::warn);
    }
  }
};

Registry& registry() {
  // Created on first use by any logging call, so loggers made before configure_logging write plain
  // lines at info to stderr.
  static Registry r;
  return r;
}

spdlog::level::level_enum spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warning: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::critical: return spdlog::level::critical;
  }
  // Reached only for a value outside the enum.
  return spdlog::level::info;
}

// Four-iterator equal also requires equal lengths. tolower gets an unsigned char so bytes above
// 127 never reach it as negative values.
bool same_word(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The position in names becomes the enum value, so the arrays must list names in enum order; the
// first match wins.
template <class Enum, size_t N>
std::optional<Enum> named(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (same_word(names[i], name)) return static_cast<Enum>(i);
  return std::nullopt;
}

}  // namespace

Logger get_logger(std::string_view name) {
  auto& r = registry();
  // One logger per name: later calls return the stored one.
  auto it = r.loggers.find(std::string(name));
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sink);
  logger->set_level(r.effective_level());
  logger->flush_on(spdlog::level::warn);
  r.loggers.emplace(std::string(name), logger);
  return logger;
}

// at() throws std::out_of_range for a value outside the array.
std::string_view name_of(LogLevel level) { return LOG_LEVEL_NAMES.at(static_cast<size_t>(level)); }

std::string_view name_of(LogFormat format) {
  return LOG_FORMAT_NAMES.at(static_cast<size_t>(format));
}

LogLevel parse_log_level(std::string_view name) {
  if (const auto level = named<LogLevel>(LOG_LEVEL_NAMES, name)) return *level;
  throw LoggingException(fmt::format("Invalid log level: {}", name));
}

LogFormat parse_log_format(std::string_view name) {
  if (const auto format = named<LogFormat>(LOG_FORMAT_NAMES, name)) return *format;
  throw LoggingException(fmt::format("Invalid log format: {}", name));
}

void configure_logging(const LogSettings& settings) {
  auto& r = registry();
  const auto level = spdlog_level(settings.loglevel);
  std::FILE* out = stderr;
  // The new file is opened before anything changes, so a failed open throws with the old
  // configuration still in force.
  if (!settings.logfile.empty()) {
    out = std::fopen(settings.logfile.c_str(), "a");
    if (!out)
      throw LoggingException(fmt::format("Unable to open log file {}", settings.logfile));
  }
  // Clears the status and flushes before the old file is closed and the stream switched.
  r.sink->status(std::string_view());
  r.sink->flush();
  r.sink->close_file();
  // An explicit setting wins; otherwise the status shows only when stderr is a terminal. It is
  // never allowed when JSON or ECS lines go to stderr.
  r.sink->status_allowed =
      settings.status_line.value_or(::isatty(STDERR_FILENO) == 1) &&
      !(out == stderr && settings.logformat != LogFormat::plain);
  r.sink->out = out;
  // A new configuration starts with no recorded failure.
  r.sink->failed = false;
  r.sink->settings = settings;
  r.sink->level = level;
  r.apply_level();
}

void log_run_end(const Logger& log, spdlog::level::level_enum level, std::string_view reason) {
  log->log(level, "{}", reason);
  log->flush();
  // When the log is stderr, the line above has already appeared there.
  if (log_on_stderr()) return;
  registry().sink->status(std::string_view());  // the run is over: no wait is shown any more
  // Written as, for example, "ERROR reason". %.*s is used because a string_view need not end in a
  // null byte.
  std::fprintf(stderr, "%s %.*s\n", level_name(level), static_cast<int>(reason.size()),
               reason.data());
  std::fflush(stderr);
}

bool log_on_stderr() { return registry().sink->out == stderr; }

void show_status(std::string_view text) { registry().sink->status(text); }

bool status_line_shown() { return registry().sink->status_allowed; }

bool log_write_failed() {
  auto& r = registry();
  // Flushing first makes buffered writes report their failure before the flag is read.
  r.sink->flush();
  return r.sink->failed;
}

const char* level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    // trace shares "DEBUG". Any level outside the five, such as off, gives "NOTSET".
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITICAL";
    default: return "NOTSET";
  }
}

LogCapture::LogCapture() {
  // Registering, then reapplying, drops every logger to debug for the capture's lifetime.
  registry().sink->captures.push_back(&records_);
  registry().apply_level();
}

LogCapture::~LogCapture() {
  auto& caps = registry().sink->captures;
  // After the pointer is removed, the configured level comes back once the last capture is gone.
  std::erase(caps, &records_);
  registry().apply_level();
}

bool LogCapture::has(std::string_view message) const {
  for (const auto& r : records_)
    if (r.message == message) return true;
  return false;
}

bool LogCapture::has(spdlog::level::level_enum level, std::string_view message) const {
  for (const auto& r : records_)
    if (r.level == level && r.message == message) return true;
  return false;
}

bool LogCapture::contains(std::string_view fragment) const {
  for (const auto& r : records_)
    if (r.message.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace sorvak
