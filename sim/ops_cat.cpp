// The index listing as the cat API renders it: columns chosen by `h`, rows filtered by
// health, sorted by `s`, answered as JSON or as a padded text table.
#include "ops_cluster.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// One listing column: its canonical name, used in headers and JSON keys; the short names that h
// and s also accept; and whether sorting compares it as a number.
struct Column {
  const char* name;
  std::vector<const char*> aliases;
  bool numeric;
};

// Built once. Its order is the order in which a wildcard h item adds columns, and the order
// find_column searches.
const std::vector<Column>& cat_columns() {
  static const std::vector<Column> columns = {
      {"health", {"h"}, false},
      {"status", {"s"}, false},
      {"index", {"i", "idx"}, false},
      {"uuid", {"id"}, false},
      {"pri", {"p", "shards.primary", "shardsPrimary"}, true},
      {"rep", {"r", "shards.replica", "shardsReplica"}, true},
      {"docs.count", {"dc", "docsCount"}, true},
      {"docs.deleted", {"dd", "docsDeleted"}, true},
      {"creation.date", {"cd"}, true},
      {"creation.date.string", {"cds"}, false},
      {"store.size", {"ss", "storeSize"}, true},
      {"pri.store.size", {}, true},
      {"dataset.size", {}, true},
  };
  return columns;
}

// Matches the canonical name or any alias, taking the first hit in table order. Null means
// unknown, and each caller turns that into its own error.
const Column* find_column(std::string_view name) {
  for (const auto& column : cat_columns()) {
    if (name == column.name) return &column;
    for (const char* alias : column.aliases)
      if (name == alias) return &column;
  }
  return nullptr;
}

// Without a bytes unit the size goes through human_bytes. With a unit it is divided by that power
// of 1024 and truncated: 1536 bytes in kb give "1", and 1023 bytes give "0". An unknown unit fails
// only when a size cell is actually built.
std::string size_text(int64_t bytes, const std::string& unit) {
  if (unit.empty()) return human_bytes(bytes);
  static const std::pair<const char*, int64_t> units[] = {
      {"b", 1}, {"kb", 1024}, {"mb", 1048576}, {"gb", 1073741824LL}, {"tb", 1099511627776LL},
      {"pb", 1125899906842624LL}};
  for (const auto& [name, factor] : units)
    if (unit == name) return std::to_string(bytes / factor);
  throw illegal_argument(fmt::format("failed to parse [bytes] value [{}]", unit));
}

// Every non-null cell is a string, numbers included, so sorting has to parse the text back.
Value cat_cell(const Index& index, const Column& column, const std::string& bytes_unit) {
  std::string_view name = column.name;
  if (name == "health") return Value(index.health());
  if (name == "status") return Value(index.open ? "open" : "close");
  if (name == "index") return Value(index.name);
  if (name == "uuid") return Value(index.uuid);
  if (name == "pri") return Value(std::to_string(index.shards));
  if (name == "rep") return Value(std::to_string(index.replicas));
  if (name == "creation.date") return Value(std::to_string(index.created_ms));
  if (name == "creation.date.string") return Value(iso_millis(index.created_ms));
  // Closed indices have no statistics: the cells are null.
  if (!index.open) return nullptr;
  if (name == "docs.count") return Value(std::to_string(index.docs));
  if (name == "docs.deleted") return Value(std::to_string(index.deleted_docs));
  // A partial mount keeps only its shared cache on the nodes: its data set is not stored there.
  const bool partial = index.setting("index.store.snapshot.partial") == "true";
  if (name == "store.size") return Value(size_text(partial ? 0 : index.total_bytes(), bytes_unit));
  if (name == "pri.store.size") return Value(size_text(partial ? 0 : index.pri_bytes, bytes_unit));
  // dataset.size keeps reporting pri_bytes for a partial mount, while both store sizes show 0.
  if (name == "dataset.size") return Value(size_text(index.pri_bytes, bytes_unit));
  return nullptr;
}

// A null cell, as closed indices give for statistics, sorts as -1, so it comes before any
// non-negative value in ascending order. Text that parse_bytes accepts compares by byte count;
// anything else goes through atof, which yields 0 for text without a leading number.
double sort_number(const Value& cell) {
  if (!cell.is_string()) return -1;
  std::string text(cell.as_string());
  if (auto bytes = parse_bytes(text)) return static_cast<double>(*bytes);
  return std::atof(text.c_str());
}


// The columns `h` names (wildcards allowed), else the default listing.
std::vector<const Column*> chosen_columns(const Call& call) {
  std::vector<const Column*> columns;
  // An h that is present but empty falls back to the default listing. A wildcard item matches
  // canonical names only, never aliases, and may add nothing. Items are not de-duplicated, so
  // "index,i" shows the index column twice.
  if (call.has("h") && !call.get("h").empty()) {
    for (const auto& name : split(call.get("h"), ',')) {
      if (has_wildcard(name)) {
        for (const auto& column : cat_columns())
          if (glob_match(name, column.name)) columns.push_back(&column);
        continue;
      }
      const Column* column = find_column(name);
      if (!column) throw illegal_argument(fmt::format("header [{}] is not valid", name));
      columns.push_back(column);
    }
  } else {
    // The default listing has ten columns and leaves out both creation dates and dataset.size.
    for (const char* name : {"health", "status", "index", "uuid", "pri", "rep", "docs.count",
                             "docs.deleted", "store.size", "pri.store.size"})
      columns.push_back(find_column(name));
  }
  return columns;
}

// What the rows of a listing are built from: the indices, the health they must have (empty:
// any) and the unit of byte sizes.
struct Listing {
  // Borrowed from the resolved result, which must outlive the listing; cat_indices keeps both in
  // the same scope.
  const std::vector<Index*>& indices;
  std::string health;
  std::string bytes_unit;
};

// Rows follow the order of listing.indices, skipping indices whose health differs from the
// requested one.
std::vector<std::vector<Value>> cat_rows(const Listing& listing, const std::vector<const Column*>& columns) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(listing.indices.size());
  for (Index* index : listing.indices) {
    if (!listing.health.empty() && index->health() != listing.health) continue;
    std::vector<Value> row;
    row.reserve(columns.size());
    for (const Column* column : columns) row.push_back(cat_cell(*index, *column, listing.bytes_unit));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Sort keys: column[:asc|:desc], applied left to right. A key that is not displayed is added
// to every row as an extra column.
void sort_rows(const std::string& sort, const Listing& listing, std::vector<const Column*>& columns,
               std::vector<std::vector<Value>>& rows) {
  // column is a position within each row, not an index into cat_columns.
  struct Key { size_t column; bool numeric; bool desc; };
  std::vector<Key> keys;
  for (const auto& item : split(sort, ',')) {
    auto colon = item.find(':');
    std::string name = item.substr(0, colon);
    // Only the suffix "desc" sorts descending; "asc", any other suffix, or none sorts ascending.
    bool desc = colon != std::string::npos && item.substr(colon + 1) == "desc";
    const Column* column = find_column(name);
    if (!column) throw api_error(400, "unsupported_operation_exception", fmt::format("Unable to sort by unknown sort key `{}`", name));
    auto it = std::find(columns.begin(), columns.end(), column);
    // When the column is absent, this equals columns.size() before the push below, which is
    // exactly where the appended cell goes. With three shown columns, sorting by dc puts its cells
    // at position 3.
    size_t position = static_cast<size_t>(it - columns.begin());
    if (it == columns.end()) {
      // A sort key that is not displayed: add it to every row and drop it afterwards.
      columns.push_back(column);
      for (size_t r = 0; r < rows.size(); ++r) rows[r].push_back(nullptr);
      size_t i = 0;
      // Walks the indices with the same health filter as cat_rows, so the i-th surviving index
      // fills row i. This holds only because rows are still in listing order; the stable sort runs
      // after all keys are read.
      for (Index* index : listing.indices) {
        if (!listing.health.empty() && index->health() != listing.health) continue;
        rows[i++].back() = cat_cell(*index, *column, listing.bytes_unit);
      }
    }
    keys.push_back({position, column->numeric, desc});
  }
  // Keys are compared left to right and the first difference decides. Rows equal on every key keep
  // their listing order, since the sort is stable. Strings compare bytewise, with a null cell read
  // as empty text.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    for (const auto& key : keys) {
      const Value& x = a[key.column];
      const Value& y = b[key.column];
      int cmp;
      if (key.numeric) {
        double dx = sort_number(x), dy = sort_number(y);
        cmp = dx < dy ? -1 : dx > dy ? 1 : 0;
      } else {
        std::string sx = x.is_string() ? std::string(x.as_string()) : "";
        std::string sy = y.is_string() ? std::string(y.as_string()) : "";
        cmp = sx.compare(sy);
      }
      if (cmp != 0) return key.desc ? cmp > 0 : cmp < 0;
    }
    return false;
  });
}

// The JSON listing: one object a row, the first `shown` columns by name.
Array cat_json(std::vector<std::vector<Value>>& rows, const std::vector<const Column*>& columns, size_t shown) {
  Array answer;
  answer.reserve(rows.size());
  for (auto& row : rows) {
    Object object;
    object.reserve(shown);
    // Cells are moved out, so rows are spent afterwards. Keys are canonical names, so a column
    // chosen twice yields a single key, the later cell winning.
    for (size_t c = 0; c < shown; ++c) object[columns[c]->name] = std::move(row[c]);
    answer.push_back(std::move(object));
  }
  return answer;
}

// The text table: columns padded to their widest cell, the names above them with `header`.
std::string cat_table(const std::vector<std::vector<Value>>& rows, const std::vector<const Column*>& columns,
                      size_t shown, bool header) {
  // Each width starts from the header name's length when a header is printed and grows to the
  // longest cell; null cells count as empty.
  std::vector<size_t> widths(shown, 0);
  auto cell_text = [](const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); };
  for (size_t c = 0; c < shown; ++c) {
    if (header) widths[c] = std::strlen(columns[c]->name);
    for (const auto& row : rows) widths[c] = std::max(widths[c], cell_text(row[c]).size());
  }
  std::string table;
  auto emit = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c) {
      line += cells[c];
      // Every cell but the last is padded to its column width plus one space: with widths 6 and 4,
      // "green" is followed by two spaces. The last cell gets no trailing padding.
      if (c + 1 < cells.size()) line += std::string(widths[c] - cells[c].size() + 1, ' ');
    }
    table += line + "\n";
  };
  if (header) {
    std::vector<std::string> names;
    for (size_t c = 0; c < shown; ++c) names.push_back(columns[c]->name);
    emit(names);
  }
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (size_t c = 0; c < shown; ++c) cells.push_back(cell_text(row[c]));
    emit(cells);
  }
  return table;
}

}  // namespace

// Resolves the indices, expanding every wildcard state unless expand_wildcards says otherwise.
// Builds, filters and optionally sorts the rows, then renders them as JSON or text.
Value cat_indices(Call& call) {
  Cluster& cluster = call.cluster;
  ResolveOptions options;
  options.expand = call.has("expand_wildcards") ? parse_expand(call.get("expand_wildcards")) : Expand{true, true, true};
  Resolved resolved = cluster.resolve(index_expression(call), options);

  std::vector<const Column*> columns = chosen_columns(call);
  // Counted before sort_rows may append hidden columns, so the cut below knows where the requested
  // ones end.
  const size_t requested_columns = columns.size();
  const Listing listing{resolved.indices, call.get("health"), call.get("bytes")};
  std::vector<std::vector<Value>> rows = cat_rows(listing, columns);
  if (call.has("s")) sort_rows(call.get("s"), listing, columns, rows);

  // Columns appended only for sorting are not shown.
  size_t shown = std::min(columns.size(), requested_columns);
  // JSON is chosen by format=json, or, when no format is given, by an Accept header naming
  // application/json. Any format other than json, txt or text is refused, though only after the
  // rows have been built.
  bool json = call.get("format") == "json" ||
              (!call.has("format") && call.accept.find("application/json") != std::string::npos);
  if (call.has("format") && call.get("format") != "json" && call.get("format") != "txt" &&
      call.get("format") != "text")
    throw illegal_argument(fmt::format("format [{}] is not supported", call.get("format")));
  if (json) return cat_json(rows, columns, shown);
  // A text answer travels in call.text with a null value; the v flag turns the header line on.
  call.text = cat_table(rows, columns, shown, call.flag("v", false));
  return nullptr;
}

}  // namespace sim
