/*
 * Reads a JSON answer in one pass through a Boost.JSON basic_parser whose handler keeps only what
 * a RecordShape asks for, and picks the same fields from a record that was already parsed whole.
 * FieldTree turns the shape's key paths into a tree whose nodes name field slots. RecordHandler
 * keeps a stack of frames from the top of the answer through the `outer` keys to the container and
 * then into each record. It counts past containers that hold nothing wanted and builds whole
 * mapping or sequence fields on a value stack. When a record ends, the sink receives the reused
 * `fields_` vector, which is cleared again when the next record starts.
 */
#include "sorvak/connection/record_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <cstdint>

namespace sorvak {
namespace {

// The fields of a shape as a small tree of keys; node 0 is the record itself.
class FieldTree {
 public:
  struct Node {
    std::vector<std::pair<std::string, int>> children;
    int slot = -1;  // the field this node is, if it is one
    bool kind_only = false;
  };

  // Paths with a shared prefix share nodes. For example, fields {a,b} and {a,c} give node 0 →
  // a(1), and node 1 → b(2) and c(3). If two fields have the same path, the later one overwrites
  // the slot.
  explicit FieldTree(const RecordShape& shape) : nodes_(1) {
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      int at = 0;
      for (const auto& key : shape.fields[i].keys) {
        int next = child(at, key);
        if (next < 0) {
          next = static_cast<int>(nodes_.size());
          nodes_.emplace_back();
          nodes_[static_cast<size_t>(at)].children.emplace_back(key, next);
        }
        at = next;
      }
      nodes_[static_cast<size_t>(at)].slot = static_cast<int>(i);
      nodes_[static_cast<size_t>(at)].kind_only = shape.fields[i].kind_only;
    }
  }

  // A linear scan of the children, which are few. Returns -1 when the key is absent.
  int child(int at, std::string_view key) const {
    for (const auto& [name, next] : nodes_[static_cast<size_t>(at)].children)
      if (name == key) return next;
    return -1;
  }
  const Node& node(int at) const { return nodes_[static_cast<size_t>(at)]; }

 private:
  std::vector<Node> nodes_;
};

// The parser's handler. Only the containers on the way to a kept field get a frame of their
// own; everything else is counted past (skip_depth_) or, for a kept field that is a mapping
// or a sequence, built by a value stack (capture_depth_) the way the document parser builds it.
class RecordHandler {
 public:
  // The parser requires these limits from its handler; they are taken from the library's own
  // containers, so the same limits hold as for a whole parsed document.
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  // `shape` and `each` are held by reference and must outlive the handler. The two result vectors
  // are sized once here.
  RecordHandler(const RecordShape& shape, const RecordSink& each)
      : shape_(shape),
        tree_(shape),
        each_(each),
        fields_(shape.fields.size()),
        beside_(shape.beside.size()) {}

  bool container_seen() const { return container_seen_; }
  std::vector<std::optional<Value>>& beside() { return beside_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code& ec) { return open(true, ec); }
  bool on_array_begin(json::error_code& ec) { return open(false, ec); }
  bool on_object_end(std::size_t n, json::error_code& ec) { return close(true, n, ec); }
  bool on_array_end(std::size_t n, json::error_code& ec) { return close(false, n, ec); }

  // While capturing, the value stack gathers the parts. While skipping, they are dropped.
  // Otherwise they wait in text_ until the key or string completes.
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (capture_depth_) stack_.push_chars(s);
    else if (!skip_depth_) text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (capture_depth_) {
      stack_.push_key(s);
    } else if (!skip_depth_) {
      // A key read outside skipping and capturing always belongs to an object that has a frame, so
      // frames_ is not empty here.
      std::string& key = frames_.back().key;
      key.assign(text_).append(s.data(), s.size());
      text_.clear();
    }
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (capture_depth_) stack_.push_chars(s);
    else if (!skip_depth_) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (capture_depth_) {
      stack_.push_string(s);
      return true;
    }
    if (skip_depth_) return true;
    text_.append(s.data(), s.size());
    // The value is made lazily by scalar(), so a value nobody keeps is never built.
    const bool ok = scalar([&] { return Value(json::string(text_)); }, ec);
    text_.clear();
    return ok;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) {
    if (capture_depth_) return stack_.push_int64(i), true;
    // While skipping, the `||` short-circuits and no value is made.
    return skip_depth_ != 0 || scalar([&] { return Value(i); }, ec);
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
    if (capture_depth_) return stack_.push_uint64(u), true;
    return skip_depth_ != 0 || scalar([&] { return Value(u); }, ec);
  }
  bool on_double(double d, json::string_view, json::error_code& ec) {
    if (capture_depth_) return stack_.push_double(d), true;
    return skip_depth_ != 0 || scalar([&] { return Value(d); }, ec);
  }
  bool on_bool(bool b, json::error_code& ec) {
    if (capture_depth_) return stack_.push_bool(b), true;
    return skip_depth_ != 0 || scalar([&] { return Value(b); }, ec);
  }
  bool on_null(json::error_code& ec) {
    if (capture_depth_) return stack_.push_null(), true;
    return skip_depth_ != 0 || scalar([] { return Value(nullptr); }, ec);
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  enum class Role : std::uint8_t { outer, container, record };
  struct Frame {
    Role role;
    bool mapping;
    int index;  // the outer key it continues with, or its node in the field tree
    std::string key;
  };
  enum class Place : std::uint8_t { skip, outer, container, record, field };
  struct Where {
    Place place;
    int index = 0;
  };

  // What the value that starts now is.
  Where where() const {
    // With no outer keys, the top-level value itself must be the container.
    if (frames_.empty()) return {shape_.outer.empty() ? Place::container : Place::outer, 0};
    const Frame& top = frames_.back();
    switch (top.role) {
      case Role::outer:
        // For example, with outer {"hits","hits"} the top frame has index 0. Its key "hits" leads
        // to an outer frame with index 1, whose key "hits" is the container.
        if (top.key != shape_.outer[static_cast<size_t>(top.index)]) return {Place::skip};
        if (static_cast<size_t>(top.index) + 1 == shape_.outer.size()) return {Place::container};
        return {Place::outer, top.index + 1};
      case Role::container:
        return {Place::record};
      case Role::record:
        // The elements of a record that is a sequence are not read. Nested field mappings also use
        // Role::record, with their tree node as index.
        if (!top.mapping) return {Place::skip};
        if (int child = tree_.child(top.index, top.key); child >= 0) return {Place::field, child};
        return {Place::skip};
    }
    return {Place::skip};
  }

  static bool refuse(json::error_code& ec) {
    // Setting an error makes the parser stop, and read_records then returns false.
    ec = json::error::syntax;
    return false;
  }

  bool emit(bool mapping, json::error_code& ec) {
    // emit runs after the record's frame is popped, or for a scalar directly inside the container,
    // so the top frame is always the container. Its key names the record only when the container
    // is a mapping.
    const Frame& container = frames_.back();
    RecordRead record{container.mapping ? std::string_view(container.key) : std::string_view(),
                      mapping, fields_};
    return each_(record) || refuse(ec);
  }

  void clear_fields() {
    for (auto& field : fields_) field.reset();
  }

  template <class Make>
  void keep_beside(const Make& make) {
    const std::string& key = frames_[0].key;
    for (size_t i = 0; i < shape_.beside.size(); ++i)
      if (shape_.beside[i] == key) beside_[i] = make();
  }

  template <class Make>
  bool scalar(const Make& make, json::error_code& ec) {
    const Where at = where();
    switch (at.place) {
      case Place::skip:
        // Only scalars that sit directly in the top-level mapping are kept as beside values;
        // deeper ones and containers are not.
        if (frames_.size() == 1 && frames_[0].role == Role::outer) keep_beside(make);
        return true;
      case Place::outer:  // the way to the records ends here: they are not in this answer
        return true;
      // A scalar where the container should be means the answer has no records here, so reading
      // fails.
      case Place::container:
        return refuse(ec);
      // A scalar record is emitted at once with all fields empty.
      case Place::record:
        clear_fields();
        return emit(false, ec);
      case Place::field:
        // A scalar at a node that is only on the way to deeper fields is dropped. A kind_only
        // field keeps a scalar as it is.
        if (int slot = tree_.node(at.index).slot; slot >= 0)
          fields_[static_cast<size_t>(slot)] = make();
        return true;
    }
    return true;
  }

  bool open(bool mapping, json::error_code& ec) {
    // Capturing takes precedence over skipping, because a captured field builds everything below
    // it.
    if (capture_depth_) return ++capture_depth_, true;
    if (skip_depth_) return ++skip_depth_, true;
    const Where at = where();
    switch (at.place) {
      case Place::skip:
        return ++skip_depth_, true;
      case Place::outer:
        // An outer key whose value is a sequence cannot lead further; the container is then never
        // seen and read_records fails.
        if (!mapping) return ++skip_depth_, true;
        frames_.push_back({Role::outer, true, at.index, {}});
        return true;
      case Place::container:
        // The container's kind must match in_sequence. For example, a mapping where the records
        // are elements of a sequence is refused.
        if (mapping == shape_.in_sequence) return refuse(ec);
        container_seen_ = true;
        frames_.push_back({Role::container, mapping, 0, {}});
        return true;
      case Place::record:
        // fields_ still holds the previous record's values, so it must be cleared before this
        // record's fields arrive.
        clear_fields();
        frames_.push_back({Role::record, mapping, 0, {}});
        return true;
      case Place::field:
        return open_field(mapping, tree_.node(at.index), at.index);
    }
    return true;
  }

  bool open_field(bool mapping, const FieldTree::Node& node, int at) {
    if (node.slot >= 0 && !node.kind_only) {
      // The capture starts with depth 1 for this container. close() decrements the depth and
      // stores the built value when it reaches 0.
      stack_.reset();
      capture_depth_ = 1;
      capture_slot_ = static_cast<size_t>(node.slot);
      return true;
    }
    if (node.slot >= 0)
      fields_[static_cast<size_t>(node.slot)] = mapping ? Value(Object()) : Value(Array());
    if (!mapping || node.children.empty()) return ++skip_depth_, true;
    // The node index is never 0 here, which is how close() tells a field mapping from the record.
    frames_.push_back({Role::record, true, at, {}});
    return true;
  }

  bool close(bool mapping, std::size_t n, json::error_code& ec) {
    if (capture_depth_) {
      // The value stack needs the element count from the parser to assemble the container.
      if (mapping) stack_.push_object(n);
      else stack_.push_array(n);
      if (--capture_depth_ == 0) fields_[capture_slot_] = stack_.release();
      return true;
    }
    if (skip_depth_) return --skip_depth_, true;
    // Only the record's own frame has index 0. Outer, container and nested field frames close
    // silently.
    const bool record_ends = frames_.back().role == Role::record && frames_.back().index == 0;
    frames_.pop_back();
    return !record_ends || emit(mapping, ec);
  }

  const RecordShape& shape_;
  FieldTree tree_;
  const RecordSink& each_;
  std::vector<std::optional<Value>> fields_;
  std::vector<std::optional<Value>> beside_;
  std::vector<Frame> frames_;
  std::string text_;  // a key or text arriving in parts
  json::value_stack stack_;
  // These count the nesting depth inside an ignored container and inside a field being built; at
  // most one of them is nonzero.
  size_t skip_depth_ = 0;
  size_t capture_depth_ = 0;
  size_t capture_slot_ = 0;
  bool container_seen_ = false;
};

}  // namespace

bool read_records(std::string_view body, const RecordShape& shape, const RecordSink& each,
                  std::vector<std::optional<Value>>* beside) {
  json::basic_parser<RecordHandler> parser(json::parse_options{}, shape, each);
  json::error_code ec;
  // Passing `false` for more-input marks the body as the complete text. Trailing bytes or an
  // unfinished document make read_records return false.
  const size_t used = parser.write_some(false, body.data(), body.size(), ec);
  const bool read =
      !ec && parser.done() && used == body.size() && parser.handler().container_seen();
  // Beside values are handed over only when reading succeeds.
  if (read && beside) *beside = std::move(parser.handler().beside());
  return read;
}

std::vector<std::optional<Value>> pick_fields(const Value& record, const RecordShape& shape) {
  std::vector<std::optional<Value>> fields(shape.fields.size());
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    // The walk stops at the first key that is missing or whose parent is not a mapping, and the
    // field then stays nullopt.
    const Value* at = &record;
    for (const auto& key : shape.fields[i].keys) {
      const auto* mapping = at->if_object();
      at = mapping ? mapping->if_contains(key) : nullptr;
      if (!at) break;
    }
    if (!at) continue;
    // A kind_only mapping or sequence becomes an empty one, matching open_field.
    if (!shape.fields[i].kind_only || at->is_primitive()) fields[i] = *at;
    else fields[i] = at->is_object() ? Value(Object()) : Value(Array());
  }
  return fields;
}

}  // namespace sorvak
