// The working list of indices of one action: the names the listing found, the names the
// filters have left, and per-index metadata fetched from the cluster lazily, only when a filter
// or an action needs it: with one request over the listing's own pattern when that pattern
// describes the names, in chunks otherwise. The list copes with indices that vanish or turn out to
// be aliases while it works.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/connection/record_reader.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/defaults/filter_vocabulary.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/filter_args.hpp"
#include "sorvak/helpers/selection_observer.hpp"
#include "sorvak/indexlist/name_selection.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sorvak {

// Epoch seconds of one index by age source. `creation_date` and `name` start at 0 (not
// known); the field-statistics ages exist only once they were computed.
struct IndexAges {
  int64_t creation_date = 0;
  int64_t name = 0;
  std::optional<int64_t> min_value;
  std::optional<int64_t> max_value;

  // The age under `key` ("creation_date", "name", "min_value", "max_value"); nullopt when the
  // record has no such key.
  std::optional<int64_t> get(std::string_view key) const;
};

// Whether an index is open or closed, as the listing or a state request said.
enum class IndexState : uint8_t { unknown, open, close };
// The state as the cluster writes it ("open", "close"); empty while unknown.
std::string_view state_text(IndexState state);
// The state of a status the cluster wrote: any status but "close" serves requests.
IndexState state_of(std::string_view status);

// What the list knows about one index. Zero values mean "not fetched yet". One is kept per
// index of the listing, so the fields are ordered to leave no padding between them.
struct IndexInfo {
  IndexAges age;
  int64_t docs = 0;                   // total.docs.count
  int64_t number_of_replicas = 0;     // settings.index.number_of_replicas
  int64_t number_of_shards = 0;       // settings.index.number_of_shards
  int64_t primary_size_in_bytes = 0;  // primaries.store.size_in_bytes
  Object routing;                     // settings.index.routing, when the index has one
  int64_t segments = 0;               // search segments over every copy of every shard
  int64_t size_in_bytes = 0;          // total.store.size_in_bytes (primaries and replicas)
  // settings.index.lifecycle.name, kept from the settings fetch so the lifecycle filter
  // need not ask for the same settings again.
  std::optional<std::string> lifecycle_name;
  // The data stream this index backs, and whether it is the stream's write index; known once
  // get_data_streams() has run.
  std::optional<std::string> data_stream;
  IndexState state = IndexState::unknown;
  bool write_index = false;

  // Whether the settings and the statistics have been fetched.
  bool has_settings = false;
  bool has_stats = false;
};

// Arguments of the age filter, with the filter's own defaults.
struct AgeFilterArgs {
  AgeSource source = AgeSource::name;
  std::optional<Direction> direction = std::nullopt;
  std::optional<std::string> timestring = std::nullopt;
  std::optional<TimeUnit> unit = std::nullopt;
  std::optional<int64_t> unit_count = std::nullopt;
  std::optional<std::string> field = std::nullopt;
  StatsResult stats_result = StatsResult::min_value;
  std::optional<int64_t> epoch = std::nullopt;
  bool exclude = false;
  std::optional<std::string> unit_count_pattern = std::nullopt;
};

// Arguments of the count filter, with the filter's own defaults.
struct CountFilterArgs {
  std::optional<int64_t> count = std::nullopt;
  bool reverse = true;
  bool use_age = false;
  std::optional<std::string> pattern = std::nullopt;
  AgeSource source = AgeSource::creation_date;
  std::optional<std::string> timestring = std::nullopt;
  std::optional<std::string> field = std::nullopt;
  StatsResult stats_result = StatsResult::min_value;
  bool exclude = true;
};

// Arguments of the space filter, with the filter's own defaults.
struct SpaceFilterArgs {
  std::optional<double> disk_space = std::nullopt;
  bool reverse = true;
  bool use_age = false;
  AgeSource source = AgeSource::creation_date;
  std::optional<std::string> timestring = std::nullopt;
  std::optional<std::string> field = std::nullopt;
  StatsResult stats_result = StatsResult::min_value;
  bool exclude = false;
  ThresholdBehavior threshold_behavior = ThresholdBehavior::greater_than;
};

class IndexList {
 public:
  // Lists the indices matching `search_pattern` (one request). A null client fails with
  // InvalidTypeError; a failed listing with FailedExecution.
  // `dates` is the run's clock: the "now" of the age and period filters and of the actions
  // that date names from the list (snapshot).
  explicit IndexList(ClientPtr client, std::string search_pattern = "*",
                     bool include_hidden = false, DateClock dates = DateClock());
  // A fresh list over the listing `listed` made, without asking the cluster again: for the
  // second list of an action whose lists search the same pattern at the same moment. Nothing
  // of `listed` but its listing is taken: every name is selected and no metadata is known.
  static IndexList same_listing(const IndexList& listed);

  const ClientPtr& client() const { return client_; }
  const DateClock& date_clock() const { return dates_; }
  // The names still selected, in order.
  const std::vector<std::string>& indices() const { return indices_.names(); }
  // Every name the initial listing returned.
  const std::vector<std::string>& all_indices() const { return all_indices_.names(); }
  // How many indices the search found before any filter ran.
  size_t initial_count() const { return all_indices_.size(); }
  // The records, looked up by name; looking never creates one.
  class Records {
   public:
    explicit Records(const IndexList& list) : list_(list) {}
    const IndexInfo* find(std::string_view name) const { return list_.info(name); }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Fails with std::out_of_range when the list has no record of `name`.
    const IndexInfo& at(std::string_view name) const;

   private:
    const IndexList& list_;
  };
  Records index_info() const { return Records(*this); }
  // The record of one index, or nullptr. Every name of the listing has one.
  const IndexInfo* info(std::string_view name) const;
  // Whether `name` is still selected (O(1)).
  bool contains(std::string_view name) const { return indices_.contains(name); }
  size_t selected_count() const { return indices_.size(); }
  // Who hears of each filter's steps and removals; null unless the run explains itself.
  void set_observer(SelectionObserver* observer) { observer_ = observer; }
  SelectionObserver* observer() const { return observer_; }
  // The age key the latest age computation filled; nullopt before any.
  const std::optional<std::string>& age_keyfield() const { return age_keyfield_; }

  // A copy of the selected names, to walk while filters remove names.
  std::vector<std::string> working_list() const { return indices_.copy_names(); }
  // Fails with NoIndices when no name is selected.
  void empty_list_check() const;

  // Whether one request over the listing's pattern suits a question about `names`: all of them
  // came from the listing, they fill more than one chunk, and they are a fair share of what
  // the pattern matches, so the answer is not far larger than the chunked answers would be.
  bool pattern_fits(const std::vector<std::string>& names) const;
  // The names of `names` that exist as indices right now, in the order given: one settings
  // request over the listing's pattern when it fits, one per chunk otherwise (and when the
  // pattern request is refused as too large or times out).
  std::vector<std::string> existing(const std::vector<std::string>& names);

  // Metadata fetches, chunk by chunk, at a bounded number of requests per chunk. Settings and
  // statistics are fetched once per index; segment counts again at every call. The open/closed
  // state comes with the listing and is not asked for again: the list changes no state itself,
  // and an action that must see the state after its own change asks the cluster. Only when a
  // listing row lacked its state is it fetched, once per filter.
  void get_index_settings();
  void get_index_state();
  void get_index_stats();
  void get_segment_counts();
  // Which selected indices back a data stream, and which of those take the stream's writes:
  // one request, and none at all when no selected name looks like a backing index.
  void get_data_streams();

  // Takes the write indices of data streams out of the list, one WARNING each: the cluster
  // refuses to delete or close them, and that refusal would fail the whole chunk around them.
  void leave_out_write_indices();
  // Indices a guard took out, with the reason, for the dry run to show.
  const std::vector<std::pair<std::string, std::string>>& left_out() const { return left_out_; }

  // Applies a mapping with a `filters` sequence, in order.
  void iterate_filters(const Object& filter_dict);

  // ---- Attribute filters ----
  void filter_by_regex(PatternKind kind, const Value& value, bool exclude = false);
  void filter_lumaro(bool exclude = true);
  void filter_forceMerged(std::optional<int64_t> max_num_segments, bool exclude = true);
  void filter_closed(bool exclude = true);
  void filter_opened(bool exclude = true);
  void filter_empty(bool exclude = true);
  void filter_allocated(const std::optional<std::string>& key,
                        const std::optional<std::string>& value,
                        AllocationType allocation_type = AllocationType::require,
                        bool exclude = true);
  void filter_by_alias(const std::vector<std::string>& aliases, bool exclude = false);
  void filter_by_shards(std::optional<int64_t> number_of_shards,
                        ShardBehavior shard_filter_behavior = ShardBehavior::greater_than,
                        bool exclude = false);
  void filter_by_size(std::optional<double> size_threshold,
                      ThresholdBehavior threshold_behavior = ThresholdBehavior::greater_than,
                      bool exclude = false, SizeBehavior size_behavior = SizeBehavior::primary);
  void filter_ilm(bool exclude = true);
  // Keeps the backing indices of data streams matching `value` (a name, `*` wildcards
  // allowed), of any data stream without one.
  void filter_data_stream(const std::optional<std::string>& value, bool exclude = false);
  void filter_none();

  // ---- Age, period, count and space filters ----
  void filter_by_age(const AgeFilterArgs& args);
  void filter_period(const PeriodFilterArgs& args);
  void filter_by_count(const CountFilterArgs& args);
  void filter_by_space(const SpaceFilterArgs& args);

  // ---- Ages ----
  // Fills the ages of `source` and makes it (or `stats_result`) the age key.
  void _calculate_ages(AgeSource source,
                       const std::optional<std::string>& timestring = std::nullopt,
                       const std::optional<std::string>& field = std::nullopt,
                       StatsResult stats_result = StatsResult::min_value);
  void _get_name_based_ages(const std::string& timestring);
  void _get_field_stats_dates(const std::string& field);
  // The selected names among `names`, ordered by the age under the age key (youngest first
  // when `reverse`); names without a usable age are removed from the list.
  std::vector<std::string> _sort_by_age(const std::vector<std::string>& names,
                                        bool reverse = true);

  // What a metadata fetch asks the cluster for.
  enum class Fetch { settings, stats, segments, state };
  // Asks in slices of 10 names (for a request the cluster found too large) and merges the
  // answers, each keyed by index name.
  Object _bulk_queries(const std::vector<std::string>& names, Fetch kind);

 protected:
  // Marks one filter's run: the open/closed state fetched inside it counts as fresh until
  // the outermost filter returns.
  class FilterRun {
   public:
    explicit FilterRun(IndexList& list) : list_(list) { list_.filter_started(); }
    ~FilterRun() { list_.filter_ended(); }
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

   private:
    IndexList& list_;
  };
  void filter_started() {
    if (filter_depth_++ == 0) state_fresh_ = false;
  }
  void filter_ended() {
    if (--filter_depth_ == 0) state_fresh_ = false;
  }

 private:

  // The keep/remove rule.
  void excludify(bool condition, bool exclude, const std::string& index,
                 std::string_view msg = {});
  // The same, telling the observer why an index left: `explain(condition)` gives what the
  // filter found, and is called only when there is someone to tell.
  template <class Explain>
  void excludify(bool condition, bool exclude, const std::string& index, std::string_view msg,
                 const Explain& explain) {
    excludify(condition, exclude, index, msg);
    if (!observer_ || condition != exclude) return;
    Verdict why = explain(condition);
    // A filter run inside another (closed indices left out of a size) was not written with
    // `exclude`; only the operator's own filter says it.
    why.reason = verdict_reason(std::move(why.reason), exclude && filter_depth_ <= 1);
    observer_->removed(index, std::move(why));
  }
  // Tells the observer of an index taken out because the filter cannot judge it (no date in
  // its name, no age); the caller removes it.
  template <class Explain>
  void tell_unjudged(const std::string& index, const Explain& explain) {
    if (observer_) observer_->removed(index, explain());
  }
  void actionable(const std::string& index);
  void not_actionable(const std::string& index);

  IndexInfo& record(const std::string& index);
  // Creates the record when missing; true when the fields of `kind` hold fetched values.
  bool population_check(const std::string& index, Fetch kind);
  // Names of `names` whose fields of `kind` still hold their zero values.
  std::vector<std::string> needs_data(const std::vector<std::string>& names, Fetch kind);
  // needs_data over a whole list, its debug lines a chunk at a time.
  std::vector<std::string> needful_of(const std::vector<std::string>& names, Fetch kind);
  // Data of `names` keyed by index, after dropping vanished names and replacing aliases.
  Object fetch_existing(Fetch kind, std::vector<std::string> names);
  Object query(Fetch kind, const std::vector<std::string>& names);
  Object request(Fetch kind, const std::vector<std::string>& names);
  // The answer of one request of `kind` over the listing's pattern; nullopt when the cluster
  // refused it as too large or did not answer in time.
  std::optional<Object> request_by_pattern(Fetch kind);
  // Hears of each index whose record a fetch filled.
  using Answered = std::function<void(const std::string& index)>;
  // Fills the records of `kind` of each of `names` that still exists as an index: one request
  // over the pattern when it fits, chunks otherwise.
  void fetch(Fetch kind, const std::vector<std::string>& names, const Answered& answered = {});
  // The chunk path of fetch: one request per chunk of `names`.
  void fetch_in_chunks(Fetch kind, const std::vector<std::string>& names,
                       const Answered& answered = {});
  // The pattern path of fetch: false when the pattern request failed and chunks must do.
  bool fetch_by_pattern(Fetch kind, const std::vector<std::string>& names,
                        const Answered& answered = {});
  // One request of `kind` over the listing's pattern, its records handed to `each` as they are
  // read; false when the cluster refused it as too large, did not answer in time, or found the
  // pattern naming an index that is gone. `forget` is called when what `each` was handed so
  // far must be forgotten, before the records are handed again from the whole document.
  bool read_by_pattern(Fetch kind, const std::function<void(const RecordRead&)>& each,
                       const std::function<void()>& forget);
  // Drops the names missing from `answer` from the list: they vanished or became aliases.
  // Gives the names to keep. `whole_pattern` says the answer covers the whole pattern, so keys
  // nobody asked for are expected there.
  std::vector<std::string> settle(Fetch kind, std::vector<std::string> names,
                                  const Object& answer, bool whole_pattern = false);
  // The same for names all missing from an answer over the whole pattern.
  void settle_absent(Fetch kind, std::vector<std::string> absent);
  void drop_vanished(const std::string& index);
  // The settings of `names` from a request of their own, for the filters that read them
  // fresh (only the setting `only` names, when given); the names the answer lacks leave the
  // list as `settle` says.
  Object fresh_settings(const std::vector<std::string>& names, std::string_view only = {});
  // What an answer over the pattern said of the lifecycle of one index asked about.
  struct NamedPolicy {
    bool named = false;  // the answer has the index: it still exists
    std::optional<std::string> policy;
  };
  // index.lifecycle.name of each of `names`, in their order, from one request over the
  // listing's pattern read record by record; nullopt when the cluster refused it as too large
  // or did not answer in time.
  std::optional<std::vector<NamedPolicy>> lifecycle_by_pattern(const std::vector<std::string>& names);

  void fill_settings(const std::string& index, const Value& data);
  void fill_stats(const std::string& index, const Value& data);
  // Fills the fields of `kind` of one record from what an answer said of the index.
  void fill(Fetch kind, const std::string& index, const std::vector<std::optional<Value>>& fields);

  struct SameListing {};
  IndexList(const IndexList& listed, SameListing);

  ClientPtr client_;
  DateClock dates_;
  // The listing's index expression (the search pattern and the system exclusions) and its
  // expand_wildcards, which every request over the pattern repeats.
  std::string pattern_;
  std::string expand_wildcards_;
  ListingNames all_indices_;
  ListedSelection indices_;
  // The names the listing reported closed, and whether it reported a state for every name
  // (then every other listed name is open).
  std::unordered_set<std::string> listed_closed_;
  bool listed_states_ = false;
  // One record per name of the listing, by its position; names the listing did not hold
  // (a list built otherwise) keep theirs apart.
  std::vector<IndexInfo> records_;
  std::unordered_map<std::string, IndexInfo> strays_;
  std::optional<std::string> age_keyfield_;
  // Within one filter the open/closed state is fetched once, however many of its steps ask.
  int filter_depth_ = 0;
  bool state_fresh_ = false;
  // Whether the data streams were read, and whether any selected index backs one.
  bool streams_read_ = false;
  bool backs_streams_ = false;
  std::vector<std::pair<std::string, std::string>> left_out_;
  SelectionObserver* observer_ = nullptr;
};

}  // namespace sorvak
