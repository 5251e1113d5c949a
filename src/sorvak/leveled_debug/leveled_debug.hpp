// Debug output in five levels of detail, for any code that wants more than one DEBUG switch.
// A message is written when its level is at or below the object's level: level 1 always,
// 2 to 5 only as the level is raised. Each message goes, at DEBUG, to the logger named after
// the module of the code that wrote it ("src/sorvak/helpers/utils.cpp" gives
// "sorvak.helpers.utils") with that code's file, line and function, and reads "DEBUG2 ...".
//
//   LeveledDebug debug(3);  debug.lv2("Fetched {} settings in {} chunks", names.size(), chunks);
//
// The caller's location is taken where lv1..lv5 (or log) is called. `stacklevel` counts the
// steps from the lookup up to the reported caller: 1 is `log` itself, 2 the code that called
// `log` (lv1..lv5 when going through them), 3 (the default) the code that called lv1..lv5.
// Steps further up than the call site cannot be seen from here and are reported as "unknown";
// a caller that wants a location further up passes it in the message explicitly.
#pragma once

#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <fmt/format.h>

#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace sorvak {

// Where a message was written. The standard type where the library has it; the sanitizer and
// fuzz build uses a clang whose standard library leaves it out, and the same compiler
// built-ins give the same three facts there.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    SourceLocation here;
    here.file_ = file;
    here.line_ = line;
    here.function_ = function;
    return here;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  const char* function_ = "";
};
#endif

// The defaults of the two numbers: "debug" 1 and "stack" 3.
const std::map<std::string, int, std::less<>>& leveled_debug_defaults();

// A message text and where it was written; made implicitly from the text at the call site.
struct DebugMessage {
  template <typename Text>
    requires std::convertible_to<const Text&, std::string_view>
  DebugMessage(const Text& text, SourceLocation where = SourceLocation::current())
      : text(text), location(where) {}
  DebugMessage(std::string_view text, SourceLocation where)
      : text(text), location(where) {}

  std::string_view text;
  SourceLocation location;
};

// The optional parts of one message.
struct DebugExtras {
  bool exc_info = false;     // attach the failure being handled
  bool stack_info = false;   // attach the current call stack
  std::optional<int> stacklevel{};  // instead of the object's own
  Value extra = nullptr;     // a mapping of fields added to the record, or null
};

// The module name of a source file: the path after its "src/" folder, without the extension,
// with dots between the folders; the bare file name when there is no "src/" folder;
// "unknown" for no name at all.
std::string module_name(std::string_view file);

class LeveledDebug {
 public:
  static constexpr const char* DEFAULT_LOGGER = "sorvak.leveled_debug";

  explicit LeveledDebug(int level = 1, int stacklevel = 3,
                        std::string logger_name = DEFAULT_LOGGER);

  int level() const { return level_; }
  void level(int value) { level_ = check_val(value, "debug"); }
  int stacklevel() const { return stacklevel_; }
  void stacklevel(int value) { stacklevel_ = check_val(value, "stack"); }
  const Logger& logger() const { return logger_; }

  // "debug" accepts 1 to 5, "stack" 1 to 9; a value outside gives the kind's default after a
  // WARNING on the object's own logger. Any other kind fails with InvalidValueError.
  int check_val(int value, std::string_view kind) const;

  // Attaches `handler` to the object's own logger, once; the formatter, when given, is set on
  // it first, and it passes DEBUG and above.
  void add_handler(const spdlog::sink_ptr& handler,
                   std::unique_ptr<spdlog::formatter> formatter = nullptr);

  // While the returned scope lives, the level is `level`; the previous one comes back when it
  // ends, also by a failure.
  class LevelScope {
   public:
    LevelScope(LeveledDebug& owner, int level) : owner_(owner), previous_(owner.level()) {
      owner_.level(level);
    }
    ~LevelScope() { owner_.level_ = previous_; }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

   private:
    LeveledDebug& owner_;
    int previous_;
  };
  [[nodiscard]] LevelScope change_level(int level) { return LevelScope(*this, level); }

  // One message at `level` (1 to 5, else InvalidValueError), its {} placeholders filled from
  // `args`. An `extra` that is not a mapping fails with InvalidTypeError.
  template <typename... Args>
  void log(int level, DebugMessage message, const Args&... args) {
    write(level, message, DebugExtras{}, fmt::make_format_args(args...), CALLER_OF_LOG);
  }
  template <typename... Args>
  void log(int level, const DebugExtras& extras, DebugMessage message, const Args&... args) {
    write(level, message, extras, fmt::make_format_args(args...), CALLER_OF_LOG);
  }

#define SORVAK_LEVELED(n)                                                                  \
  template <typename... Args>                                                              \
  void lv##n(DebugMessage message, const Args&... args) {                                  \
    write(n, message, DebugExtras{}, fmt::make_format_args(args...), CALLER_OF_LEVEL);     \
  }                                                                                        \
  template <typename... Args>                                                              \
  void lv##n(const DebugExtras& extras, DebugMessage message, const Args&... args) {       \
    write(n, message, extras, fmt::make_format_args(args...), CALLER_OF_LEVEL);            \
  }
  SORVAK_LEVELED(1)
  SORVAK_LEVELED(2)
  SORVAK_LEVELED(3)
  SORVAK_LEVELED(4)
  SORVAK_LEVELED(5)
#undef SORVAK_LEVELED

 private:
  // The stack step at which the captured call site sits.
  static constexpr int CALLER_OF_LOG = 2;
  static constexpr int CALLER_OF_LEVEL = 3;

  void write(int level, const DebugMessage& message, const DebugExtras& extras,
             fmt::format_args args, int call_site_step);

  Logger logger_;
  int level_ = 1;
  int stacklevel_ = 3;
};

}  // namespace sorvak
