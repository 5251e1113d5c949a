// The working list of the snapshot actions: every snapshot of one repository with the record
// the cluster reports for it, and the filters that narrow the selection. One listing request
// fills it; the filters work on the records in memory and send nothing.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/defaults/filter_vocabulary.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/filter_args.hpp"
#include "sorvak/helpers/selection_observer.hpp"
#include "sorvak/indexlist/name_selection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvak {

// Arguments of the snapshot filters, with each filter's own defaults. Every member has an
// initializer: callers name only the arguments they set.

// Arguments of the snapshot age filter.
struct SnapshotAgeArgs {
  AgeSource source = AgeSource::creation_date;
  std::optional<Direction> direction = std::nullopt;
  std::optional<std::string> timestring = std::nullopt;
  std::optional<TimeUnit> unit = std::nullopt;
  std::optional<int64_t> unit_count = std::nullopt;
  std::optional<int64_t> epoch = std::nullopt;
  bool exclude = false;
};

// Arguments of the snapshot count filter.
struct SnapshotCountArgs {
  std::optional<int64_t> count = std::nullopt;
  bool reverse = true;
  bool use_age = false;
  AgeSource source = AgeSource::creation_date;
  std::optional<std::string> timestring = std::nullopt;
  bool exclude = true;
};

class SnapshotList {
 public:
  // Lists every snapshot of `repository`. A null client fails with InvalidTypeError, an empty
  // repository name with MissingArgument, a repository the cluster does not report or a failed
  // listing with FailedExecution, and a repository without snapshots with NoSnapshots.
  // `dates` is the run's clock, the "now" of the age and period filters.
  SnapshotList(ClientPtr client, std::string repository, DateClock dates = DateClock());

  const ClientPtr& client() const { return client_; }
  const std::string& repository() const { return repository_; }
  // The records as the cluster listed them, each with the fields the list and its actions
  // read (snapshot, state, start_time_in_millis, indices).
  const Array& all_snapshots() const { return all_snapshots_; }
  // The names still selected, in listing order.
  const std::vector<std::string>& snapshots() const { return snapshots_.names(); }
  // How many snapshots the listing found before any filter ran.
  size_t initial_count() const { return initial_count_; }
  // The record of one listed snapshot, or nullptr.
  const Object* info(std::string_view name) const;
  bool contains(std::string_view name) const { return snapshots_.contains(name); }
  size_t selected_count() const { return snapshots_.size(); }
  // Who hears of each filter's steps and removals; null unless the run explains itself.
  void set_observer(SelectionObserver* observer) { observer_ = observer; }
  SelectionObserver* observer() const { return observer_; }
  // The record key of the latest age calculation; nullopt before any.
  const std::optional<std::string>& age_keyfield() const { return age_keyfield_; }

  // A copy of the selected names, to walk while filters remove names.
  std::vector<std::string> working_list() const { return snapshots_.names(); }
  // Fails with NoSnapshots when no name is selected.
  void empty_list_check() const;
  // The selected snapshot that started last (the first in listing order among those of the
  // same second); empty when none started after the epoch.
  std::string most_recent() const;

  // Applies a mapping with a `filters` sequence, in order.
  void iterate_filters(const Object& filter_dict);

  void filter_by_regex(PatternKind kind, const Value& value, bool exclude = false);
  void filter_by_age(const SnapshotAgeArgs& args);
  void filter_by_state(SnapshotState state, bool exclude = false);
  void filter_none();
  void filter_by_count(const SnapshotCountArgs& args);
  void filter_period(const PeriodFilterArgs& args);

  // Makes `source`'s record key the age key; "name" reads the dates from the names first.
  // A snapshot has no field statistics: that source fails with InvalidValueError.
  void _calculate_ages(AgeSource source = AgeSource::creation_date,
                       const std::optional<std::string>& timestring = std::nullopt);
  // Stores each selected name's date under `age_by_name` (null when the name has none).
  void _get_name_based_ages(const std::string& timestring);
  // The selected names among `names` by age, youngest first when `reverse`; equal ages keep
  // their order. Names without a usable age are removed from the list and left out.
  std::vector<std::string> _sort_by_age(const std::vector<std::string>& names,
                                        bool reverse = true);

 private:
  // The keep/remove rule.
  void excludify(bool condition, bool exclude, const std::string& snapshot,
                 std::string_view msg = {});
  // The same, telling the observer why a snapshot left: `explain(condition)` gives what the
  // filter found, and is called only when there is someone to tell.
  template <class Explain>
  void excludify(bool condition, bool exclude, const std::string& snapshot, std::string_view msg,
                 const Explain& explain) {
    excludify(condition, exclude, snapshot, msg);
    if (!observer_ || condition != exclude) return;
    Verdict why = explain(condition);
    why.reason = verdict_reason(std::move(why.reason), exclude);
    observer_->removed(snapshot, std::move(why));
  }
  // Tells the observer of a snapshot taken out because the filter cannot judge it (no age);
  // the caller removes it.
  template <class Explain>
  void tell_unjudged(const std::string& snapshot, const Explain& explain) {
    if (observer_) observer_->removed(snapshot, explain());
  }
  // The age of a selected snapshot in epoch seconds under the age key; nullopt when its
  // record has none (null, zero or empty).
  std::optional<int64_t> age_of(const std::string& snapshot) const;
  const Object& record(const std::string& snapshot) const;
  Object& record(const std::string& snapshot);

  ClientPtr client_;
  std::string repository_;
  DateClock dates_;
  Array all_snapshots_;
  size_t initial_count_ = 0;
  NameSelection snapshots_;
  // Name -> the position of its record among all_snapshots_, for every listed snapshot
  // (selected or not).
  std::unordered_map<std::string, size_t> snapshot_info_;
  std::optional<std::string> age_keyfield_;
  SelectionObserver* observer_ = nullptr;
};

// The run loop's entry to the filters of a snapshot action.
void iterate_snapshot_filters(SnapshotList& list, const Object& filter_dict);

}  // namespace sorvak
