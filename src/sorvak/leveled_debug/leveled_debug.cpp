/*
 * Implements LeveledDebug by checking each level against its kind's range, attaching sinks, and
 * writing messages. check_val turns an out-of-range number into its kind's default with a warning,
 * so the constructor and setters always leave valid levels. write drops messages above the
 * object's level and picks the location to report by comparing the stack step with the step of the
 * captured call site. It then builds "DEBUGn text" with any extra mapping, current failure and
 * call stack appended, and logs it at DEBUG on the logger named after that location's module.
 */
#include "sorvak/leveled_debug/leveled_debug.hpp"

#include "sorvak/core/errors.hpp"

#include <execinfo.h>
#include <spdlog/sinks/sink.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace sorvak {
namespace {

struct Range {
  int low;
  int high;
};

// Only "debug" and "stack" have bounds, both inclusive; nullopt makes check_val throw.
std::optional<Range> range_of(std::string_view kind) {
  if (kind == "debug") return Range{1, 5};
  if (kind == "stack") return Range{1, 9};
  return std::nullopt;
}

// The failure being handled, as one line; empty outside a handler.
std::string current_failure() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return {};
  try {
    // Rethrowing is the only way to reach the handled exception's type, so an Error can report its
    // kind.
    std::rethrow_exception(current);
  } catch (const Error& failure) {
    return fmt::format("{}: {}", failure.kind(), failure.what());
  } catch (const std::exception& failure) {
    return fmt::format("Exception: {}", failure.what());
  } catch (...) {
    return "Unknown failure";
  }
}

std::string call_stack() {
  void* frames[64];
  // At most 64 frames are kept; a failed symbol lookup prints "?" for each frame instead of
  // failing.
  const int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  std::string text = "Stack (most recent call last):";
  // Outermost first; the two innermost frames are this function and write().
  for (int i = count - 1; i >= 2; --i) {
    text += "\n  ";
    text += symbols ? symbols.get()[i] : "?";
  }
  return text;
}

}  // namespace

const std::map<std::string, int, std::less<>>& leveled_debug_defaults() {
  // check_val's lookup here cannot miss, because range_of has already rejected any other kind.
  static const std::map<std::string, int, std::less<>> defaults = {{"debug", 1}, {"stack", 3}};
  return defaults;
}

// For example, "/home/u/src/sorvak/helpers/utils.cpp" drops up to "/src/" (five characters), then
// ".cpp", giving "sorvak.helpers.utils".
std::string module_name(std::string_view file) {
  std::string_view path = file;
  if (const auto src = path.rfind("/src/"); src != std::string_view::npos) {
    path.remove_prefix(src + 5);
  } else if (path.substr(0, 4) == "src/") {
    path.remove_prefix(4);
  } else if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  // A dot followed by a slash belongs to a folder, so "lib.d/file" keeps its whole name.
  if (const auto dot = path.rfind('.'); dot != std::string_view::npos &&
                                        path.find('/', dot) == std::string_view::npos)
    path = path.substr(0, dot);
  std::string name(path);
  std::replace(name.begin(), name.end(), '/', '.');
  return name.empty() ? "unknown" : name;
}

LeveledDebug::LeveledDebug(int level, int stacklevel, std::string logger_name)
    : logger_(get_logger(logger_name)) {
  // logger_ is already set here, so the warnings from check_val have somewhere to go.
  level_ = check_val(level, "debug");
  stacklevel_ = check_val(stacklevel, "stack");
}

int LeveledDebug::check_val(int value, std::string_view kind) const {
  const auto range = range_of(kind);
  if (!range)
    throw InvalidValueError(fmt::format("Invalid kind: {}. Must be 'debug' or 'stack'", kind));
  if (value >= range->low && value <= range->high) return value;
  const int fallback = leveled_debug_defaults().find(kind)->second;
  logger_->warn("Invalid {} level: {}. Using default: {}", kind, value, fallback);
  return fallback;
}

void LeveledDebug::add_handler(const spdlog::sink_ptr& handler,
                               std::unique_ptr<spdlog::formatter> formatter) {
  auto& sinks = logger_->sinks();
  // Sinks are compared by pointer, so only the same sink object counts as attached.
  if (std::find(sinks.begin(), sinks.end(), handler) != sinks.end()) {
    logger_->info("Handler already attached to logger, skipping");
    return;
  }
  if (formatter) handler->set_formatter(std::move(formatter));
  handler->set_level(spdlog::level::debug);
  sinks.push_back(handler);
}

void LeveledDebug::write(int level, const DebugMessage& message, const DebugExtras& extras,
                         fmt::format_args args, int call_site_step) {
  // This check runs before the level filter, so a bad level throws even when the message would be
  // dropped.
  if (level < 1 || level > 5) throw InvalidValueError("Debug level must be 1-5");
  if (level > level_) return;
  if (!extras.extra.is_null() && !extras.extra.is_object())
    throw InvalidTypeError("extra must be a dictionary or None");
  // With stacklevel 3, lv2 reports message.location; with 2, this function's own location; with 4
  // or more, "unknown" and an empty location.
  const int step = check_val(extras.stacklevel.value_or(stacklevel_), "stack");

  // Below the call site the steps are this object's own code; above it nothing is known.
  std::string name = "unknown";
  spdlog::source_loc where;
  if (step == call_site_step) {
    const auto& site = message.location;
    name = module_name(site.file_name());
    where = spdlog::source_loc(site.file_name(), static_cast<int>(site.line()),
                               site.function_name());
  } else if (step < call_site_step) {
    const auto here = SourceLocation::current();
    name = module_name(here.file_name());
    where = spdlog::source_loc(here.file_name(), static_cast<int>(here.line()),
                               here.function_name());
  }

  std::string text = fmt::format("DEBUG{} ", level);
  try {
    text += fmt::vformat(message.text, args);
  } catch (const fmt::format_error& failure) {
    // A placeholder that does not fit its argument must not lose the message.
    logger_->warn("Could not fill the placeholders of a debug message: {}", failure.what());
    text += message.text;
  }
  // An empty mapping adds nothing.
  if (extras.extra.is_object() && !extras.extra.get_object().empty())
    text += " " + literal(extras.extra);
  if (extras.exc_info) {
    if (std::string failure = current_failure(); !failure.empty()) text += "\n" + failure;
  }
  if (extras.stack_info) text += "\n" + call_stack();
  get_logger(name)->log(where, spdlog::level::debug, text);
}

}  // namespace sorvak
