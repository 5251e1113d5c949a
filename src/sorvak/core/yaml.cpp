#include "sorvak/core/yaml.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/yaml_scalars.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvak {
namespace {

constexpr size_t kMaxDepth = 256;

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// ${VAR} and ${VAR:default} from the environment; $${ stays a literal ${. A variable that is
// not set and has no default is an error: silently reading it as empty once sent the
// configured credentials to the default host.
struct Expansion {
  std::string text;
  std::string unset_name;  // the first variable without a value, if any
};

Expansion expand_environment(std::string_view text) {
  if (text.find('$') == std::string_view::npos) return {std::string(text), {}};
  Expansion out;
  out.text.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "$${") == 0) {
      out.text += "${";
      i += 3;
      continue;
    }
    if (text.compare(i, 2, "${") != 0) {
      out.text += text[i++];
      continue;
    }
    size_t close = text.find('}', i + 2);
    std::string_view inner =
        close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
    std::string_view name = inner.substr(0, inner.find(':'));
    bool valid = close != std::string_view::npos && !name.empty() && is_name_start(name[0]);
    for (char c : name) valid = valid && is_name_char(c);
    if (!valid) {
      out.text += text[i++];
      continue;
    }
    if (const char* found = std::getenv(std::string(name).c_str())) {
      out.text += found;
    } else if (name.size() < inner.size()) {
      out.text += inner.substr(name.size() + 1);
    } else if (out.unset_name.empty()) {
      out.unset_name = std::string(name);
    }
    i = close + 1;
  }
  return out;
}

struct Mark {
  size_t line = 0;  // from 0
  size_t column = 0;
};

Mark mark_of(const yaml_mark_t& mark) { return Mark{mark.line, mark.column}; }

std::string where(std::string_view source, const Mark& mark) {
  return fmt::format("{}, line {}, column {}", source, mark.line + 1, mark.column + 1);
}

// Line and column of a byte offset, for the reader's errors, which carry only the offset.
Mark mark_at_offset(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  Mark mark;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') ++mark.line, line_start = i + 1;
  mark.column = offset - line_start;
  return mark;
}

bool is_text_tag(std::string_view tag) { return tag == "!" || tag == "tag:yaml.org,2002:str"; }

std::string_view chars(const yaml_char_t* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Builds the document value from the parser's events, one event at a time, so that nesting,
// alias expansion and keys are checked while the text is read: a hostile file fails at the
// first level too deep, not after the parser has built all of it.
class DocumentBuilder {
 public:
  // With `positions`, where each element stands is recorded there as it is read.
  DocumentBuilder(std::string_view source, Positions* positions, const YamlReading& reading)
      : source_(source), positions_(positions), reading_(reading) {}

  Value take_root() { return std::move(root_); }

  void on_alias(const Mark& mark, std::string_view anchor) {
    auto found = anchors_.find(std::string(anchor));
    if (found == anchors_.end()) fail(mark, fmt::format("unknown alias *{}", anchor));
    aliases_used_ = true;
    count(mark, found->second.values);
    const Value& value = found->second.value;
    std::optional<std::string> key_form;
    if (value.is_primitive()) key_form = value.is_string() ? std::string(value.get_string())
                                                           : to_text(value);
    add(mark, value, {}, key_form);
  }

  void on_scalar(const Mark& mark, std::string_view tag, bool plain_style, std::string_view anchor,
                 std::string_view written) {
    count(mark, 1);
    Expansion expanded = reading_.expand_environment ? expand_environment(written)
                                                     : Expansion{std::string(written), {}};
    if (!expanded.unset_name.empty())
      fail(mark, fmt::format("environment variable {} is not set (write ${{{}:default}} to allow "
                             "that)",
                             expanded.unset_name, expanded.unset_name));
    std::string text = std::move(expanded.text);
    // An explicit tag other than the text tag asks for the plain typing rules even on a
    // quoted scalar; without a tag, only plain scalars are typed.
    bool plain = tag.empty() ? plain_style : !is_text_tag(tag);
    if (plain && plain_style && written == "<<" && expecting_key()) {
      stack_.back().merge_pending = true;
      stack_.back().merge_mark = mark;
      return;
    }
    std::string key_form = text;
    if (plain)
      if (auto whole = resolve_integer(text); whole && whole->is_int64())
        key_form = std::to_string(whole->get_int64());
    Value value = plain ? resolve_plain(text) : Value(json::string(text));
    add(mark, std::move(value), anchor, std::move(key_form));
  }

  void on_sequence_start(const Mark& mark, std::string_view anchor) { open(mark, anchor, Array{}); }
  void on_mapping_start(const Mark& mark, std::string_view anchor) { open(mark, anchor, Object{}); }
  void on_collection_end() { close(); }

  [[noreturn]] void fail(const Mark& mark, const std::string& why) const {
    throw ConfigurationError(
        fmt::format("Unable to read YAML from {}: {}", where(source_, mark), why));
  }

 private:
  struct Frame {
    Value container;
    std::string anchor;
    Mark mark;
    size_t values_before;
    std::optional<std::string> key;
    Mark key_mark;
    bool merge_pending = false;
    Mark merge_mark;
    std::vector<std::pair<Value, Mark>> merges;  // each merged value and its `<<` key
    std::unordered_map<std::string, Mark> key_marks;  // where each written key stands
    // The container's own path when positions are recorded; none inside a merged value,
    // whose keys are recorded where they land.
    std::optional<DocPath> path;
  };

  bool expecting_key() const {
    return !stack_.empty() && stack_.back().container.is_object() && !stack_.back().key &&
           !stack_.back().merge_pending;
  }

  void count(const Mark& mark, size_t values) {
    values_ += values;
    if (values_ <= reading_.max_values) return;
    fail(mark, aliases_used_
                   ? fmt::format("more than {} values (after expanding aliases)", reading_.max_values)
                   : fmt::format("more than {} values", reading_.max_values));
  }

  void open(const Mark& mark, std::string_view anchor, Value container) {
    if (stack_.size() >= kMaxDepth)
      fail(mark, fmt::format("nesting deeper than {} levels", kMaxDepth));
    count(mark, 1);
    Frame frame;
    frame.container = std::move(container);
    frame.anchor = std::string(anchor);
    frame.mark = mark;
    frame.values_before = values_ - 1;
    if (positions_) frame.path = path_of_next();
    stack_.push_back(std::move(frame));
  }

  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.container.is_object()) apply_merges(frame);
    remember(frame.anchor, frame.container, values_ - frame.values_before);
    if (expecting_key()) fail(frame.mark, "a mapping key must be a scalar");
    place(frame.mark, std::move(frame.container), std::nullopt);
  }

  // Merged keys never override keys written in the mapping itself; earlier sources win.
  // A merged key stands, for the operator, where the `<<` that brought it is written.
  void apply_merges(Frame& frame) {
    Object& out = frame.container.as_object();
    auto absorb = [&](const Value& source, const Mark& merge_mark) {
      if (!source.is_object()) fail(frame.mark, "a merge key (<<) must name a mapping");
      for (const auto& item : source.get_object()) {
        if (out.contains(item.key())) continue;
        out[item.key()] = item.value();
        if (frame.path) record(frame.path->key(item.key()), merge_mark);
      }
    };
    for (const auto& [merge, merge_mark] : frame.merges) {
      if (merge.is_array())
        for (const auto& source : merge.get_array()) absorb(source, merge_mark);
      else
        absorb(merge, merge_mark);
    }
  }

  void record(const DocPath& path, const Mark& mark) {
    positions_->record(path, TextPosition{mark.line + 1, mark.column + 1});
  }

  // The path of the value that the next event places, when positions are recorded.
  std::optional<DocPath> path_of_next() const {
    if (stack_.empty()) return DocPath();
    const Frame& top = stack_.back();
    if (!top.path || top.merge_pending) return std::nullopt;
    if (top.container.is_array()) return top.path->item(top.container.get_array().size());
    if (top.key) return top.path->key(*top.key);
    return std::nullopt;
  }

  void remember(const std::string& anchor, const Value& value, size_t values) {
    if (!anchor.empty()) anchors_[anchor] = Anchored{value, values};
  }

  void add(const Mark& mark, Value value, std::string_view anchor,
           std::optional<std::string> key_form) {
    remember(std::string(anchor), value, 1);
    place(mark, std::move(value), std::move(key_form));
  }

  void place(const Mark& mark, Value value, std::optional<std::string> key_form) {
    if (stack_.empty()) {
      if (positions_) record(DocPath(), mark);
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    if (top.container.is_array()) {
      if (top.path) record(top.path->item(top.container.get_array().size()), mark);
      top.container.get_array().push_back(std::move(value));
    } else if (top.merge_pending) {
      top.merges.emplace_back(std::move(value), top.merge_mark);
      top.merge_pending = false;
    } else if (!top.key) {
      if (!key_form) fail(mark, "a mapping key must be a scalar");
      // YAML keys are unique; keeping the last of two silently dropped whole filter lists.
      auto [first, fresh] = top.key_marks.try_emplace(*key_form, mark);
      if (!fresh)
        fail(mark, fmt::format("duplicate key '{}' (first written at line {}, column {})",
                               *key_form, first->second.line + 1, first->second.column + 1));
      if (top.path) record(top.path->key(*key_form), mark);
      top.key = std::move(key_form);
    } else {
      top.container.get_object()[*top.key] = std::move(value);
      top.key.reset();
    }
  }

  struct Anchored {
    Value value;
    size_t values;
  };

  std::string source_;
  Positions* positions_;
  YamlReading reading_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  Value root_;
  size_t values_ = 0;
  bool aliases_used_ = false;
};

// Owns one libyaml parser over `text` for the duration of a parse.
class EventReader {
 public:
  EventReader(std::string_view text, std::string_view source) : text_(text), source_(source) {
    if (!yaml_parser_initialize(&parser_)) throw ConfigurationError("Unable to set up the YAML reader");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~EventReader() {
    release();
    yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event; it stays valid until the next call.
  const yaml_event_t& next() {
    release();
    if (!yaml_parser_parse(&parser_, &event_)) fail_with_parser_error();
    held_ = true;
    return event_;
  }

 private:
  void release() {
    if (held_) yaml_event_delete(&event_);
    held_ = false;
  }

  [[noreturn]] void fail_with_parser_error() const {
    std::string problem = parser_.problem ? parser_.problem : "malformed YAML";
    Mark mark = mark_of(parser_.problem_mark);
    if (parser_.error == YAML_READER_ERROR) {
      // The reader reports a byte offset and the offending value, not a line.
      mark = mark_at_offset(text_, parser_.problem_offset);
      if (parser_.problem_value >= 0) problem += fmt::format(" (#x{:02X})", parser_.problem_value);
    }
    if (parser_.context) {
      Mark context = mark_of(parser_.context_mark);
      problem += fmt::format(" ({} that starts at line {}, column {})", parser_.context,
                             context.line + 1, context.column + 1);
    }
    throw ConfigurationError(
        fmt::format("Unable to read YAML from {}: {}", where(source_, mark), problem));
  }

  std::string_view text_;
  std::string source_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool held_ = false;
};

// Reads events up to the end of one document into `document`; false at the end of the stream.
bool read_document(EventReader& reader, DocumentBuilder& document) {
  for (;;) {
    const yaml_event_t& event = reader.next();
    Mark mark = mark_of(event.start_mark);
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        return false;
      case YAML_DOCUMENT_END_EVENT:
        return true;
      case YAML_ALIAS_EVENT:
        document.on_alias(mark, chars(event.data.alias.anchor));
        break;
      case YAML_SCALAR_EVENT: {
        const auto& scalar = event.data.scalar;
        document.on_scalar(mark, chars(scalar.tag), scalar.style == YAML_PLAIN_SCALAR_STYLE,
                           chars(scalar.anchor),
                           std::string_view(reinterpret_cast<const char*>(scalar.value),
                                            scalar.length));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        document.on_sequence_start(mark, chars(event.data.sequence_start.anchor));
        break;
      case YAML_MAPPING_START_EVENT:
        document.on_mapping_start(mark, chars(event.data.mapping_start.anchor));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        document.on_collection_end();
        break;
      default:  // stream start, document start
        break;
    }
  }
}

constexpr size_t kMaxFileBytes = size_t{64} << 20;

Value read_text(std::string_view text, std::string_view source_name, Positions* positions,
                const YamlReading& reading) {
  EventReader reader(text, source_name);
  DocumentBuilder document(source_name, positions, reading);
  if (!read_document(reader, document)) return nullptr;
  // The rest of the stream is read too, so that malformed text after the first document is
  // refused like any other; a second document is refused as such.
  for (;;) {
    const yaml_event_t& event = reader.next();
    if (event.type == YAML_STREAM_END_EVENT) break;
    if (event.type == YAML_DOCUMENT_START_EVENT)
      document.fail(mark_of(event.start_mark), "it holds more than one document");
  }
  return document.take_root();
}

std::string read_file(const std::string& path) {
  auto refuse = [&](const std::string& why) -> ConfigurationError {
    return ConfigurationError(fmt::format("Unable to read file {}: {}", path, why));
  };
  // Non-blocking, so that opening a FIFO cannot hang before it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw refuse(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw refuse(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw refuse("not a regular file");
  if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes)
    throw refuse(fmt::format("larger than {} MiB", kMaxFileBytes >> 20));
  std::string text;
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw refuse(std::strerror(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // A file that grows while it is read is held to the same limit.
    if (text.size() > kMaxFileBytes)
      throw refuse(fmt::format("larger than {} MiB", kMaxFileBytes >> 20));
  }
  return text;
}

}  // namespace

Value parse_yaml(std::string_view text, std::string_view source_name,
                 const YamlReading& reading) {
  return read_text(text, source_name, nullptr, reading);
}

YamlDocument parse_yaml_document(std::string_view text, std::string_view source_name) {
  YamlDocument document;
  document.value = read_text(text, source_name, &document.positions, {});
  return document;
}

Value get_yaml(const std::string& path) { return parse_yaml(read_file(path), path); }

YamlDocument get_yaml_document(const std::string& path) {
  return parse_yaml_document(read_file(path), path);
}

std::optional<int64_t> integer_key(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
  if (key == "-0") return std::nullopt;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), out);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return out;
}

}  // namespace sorvak
