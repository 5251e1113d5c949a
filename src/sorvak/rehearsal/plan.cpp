/*
 * Records what each action of a rehearsal run did, then prints or serialises the plan.
 * PlanRecorder keeps one ActionOutcome per action. action_started marks where that action's log
 * records begin in lines_, progress_logged marks records to skip, and action_ended or outcomes()
 * turns the records from that point into notes and a result. print_plan writes the outcomes and
 * grouped cluster changes as text, while plan_json writes the full notes and the changes as given.
 */
#include "sorvak/rehearsal/plan.hpp"

#include "sorvak/core/documents.hpp"
#include "sorvak/helpers/name_lists.hpp"

#include <fmt/format.h>

#include <string_view>

namespace sorvak {

namespace {

// Walks nested objects key by key. A step into a non-object or a missing key yields nullptr, so
// callers can pass paths that may be absent.
const Value* at(const Value& value, std::initializer_list<const char*> path) {
  const Value* here = &value;
  for (const char* key : path) {
    if (!here->is_object()) return nullptr;
    here = here->as_object().if_contains(key);
    if (!here) return nullptr;
  }
  return here;
}

// One line per group entry: the names a group's entries stand for.
std::vector<std::string> entry_names(const Value* list, const std::function<std::string(const Object&)>& name) {
  std::vector<std::string> out;
  if (!list || !list->is_array()) return out;
  for (const auto& item : list->as_array()) {
    // A string item is taken as a name as it stands, and an object item goes through the caller's
    // name function. Any other item is skipped.
    if (item.is_string()) out.emplace_back(item.as_string());
    else if (item.is_object()) out.push_back(name(item.as_object()));
  }
  return out;
}

// A missing key gives an empty string, and a present key goes through text_or with "unset" as its
// fallback.
std::string field(const Object& entry, const char* key) {
  const Value* value = entry.if_contains(key);
  return value ? text_or(value, "unset") : "";
}

}  // namespace

// The action starts as "not run", and first_line_ keeps the current record count, so take_notes
// reads only the records logged after this point.
void PlanRecorder::action_started(const std::string& id, const std::string& action) {
  outcomes_.push_back({id, action, "not run", {}, {}});
  first_line_ = lines_.records().size();
  open_ = true;
}

// A disabled action is closed at once, and open_ being false makes a later action_ended do
// nothing.
void PlanRecorder::action_disabled(const std::string& id, const std::string& action) {
  outcomes_.push_back({id, action, "skipped", {"disabled (disable_action)"}, {"disabled (disable_action)"}});
  open_ = false;
}

// Grows own_ to the record count, with new earlier slots false, and marks the latest record as the
// recorder's own so take_notes skips it.
void PlanRecorder::progress_logged() {
  const size_t count = lines_.records().size();
  if (count == 0) return;
  own_.resize(count, false);
  own_[count - 1] = true;
}

void PlanRecorder::action_ended(ActionResult result) {
  if (!open_) return;
  open_ = false;
  ActionOutcome& outcome = outcomes_.back();
  const bool erred = take_notes(outcome, first_line_);
  switch (result) {
    // A completed action that logged an error-level line is reported as failed.
    case ActionResult::completed: outcome.result = erred ? "failed" : "completed"; break;
    case ActionResult::skipped: outcome.result = "skipped"; break;
    case ActionResult::failed: outcome.result = "failed"; break;
  }
}

std::vector<ActionOutcome> PlanRecorder::outcomes() const {
  std::vector<ActionOutcome> out = outcomes_;
  // Notes are taken on the copy only, so calling this leaves the recorder unchanged and can be
  // repeated.
  if (open_ && !out.empty()) {
    // The run ended inside this action: it failed, unless it never got to say anything.
    ActionOutcome& unfinished = out.back();
    take_notes(unfinished, first_line_);
    if (!unfinished.notes.empty()) unfinished.result = "failed";
  }
  return out;
}

bool PlanRecorder::take_notes(ActionOutcome& outcome, size_t first) const {
  const std::vector<LogRecord>& records = lines_.records();
  bool erred = false;
  for (size_t at = first; at < records.size(); ++at) {
    const LogRecord& record = records[at];
    // Records below info and records marked by progress_logged are left out. Any record at error
    // level or above makes erred true.
    if (record.level < spdlog::level::info) continue;
    if (at < own_.size() && own_[at]) continue;
    if (record.level >= spdlog::level::err) erred = true;
    // A list cut for the log comes whole from the DEBUG line after it: the plan's JSON keeps
    // every name, its text the first and last few.
    const LogRecord* next = at + 1 < records.size() ? &records[at + 1] : nullptr;
    // A record is offered to read_cut_listing only when the next record is at debug level and
    // comes from the same logger.
    const auto cut = next && next->level == spdlog::level::debug && next->logger == record.logger
                         ? read_cut_listing(record.message, next->message)
                         : std::nullopt;
    if (cut) {
      outcome.notes.push_back(cut->before + literal(cut->names) + cut->after);
      outcome.outlines.push_back(cut->before + outlined_names(cut->names, cut->noun) + cut->after);
    } else {
      outcome.notes.push_back(record.message);
      outcome.outlines.push_back(record.message);
    }
  }
  return erred;
}

std::string summarise_names(const std::vector<std::string>& names, size_t keep) {
  if (names.size() <= keep) return fmt::format("{}", fmt::join(names, ", "));
  // A third of keep, rounded down, goes at the end and the rest at the start. With keep 9 and 20
  // names this shows 6 names, "...", 3 names, then "(20 in all)".
  const size_t head = keep - keep / 3, tail = keep / 3;
  std::vector<std::string> shown(names.begin(), names.begin() + static_cast<long>(head));
  shown.push_back("...");
  shown.insert(shown.end(), names.end() - static_cast<long>(tail), names.end());
  return fmt::format("{} ({} in all)", fmt::join(shown, ", "), names.size());
}

void print_plan(std::ostream& out, const std::vector<ActionOutcome>& actions, const Value& changes, int exit_status) {
  out << "Rehearsal plan\n\nActions:\n";
  if (actions.empty()) out << "  none was run\n";
  for (const auto& action : actions) {
    out << fmt::format("  Action ID {} \"{}\": {}\n", action.id, action.action, action.result);
    // Shows at most 8 lines per action, using the outline where there is one, and counts the rest.
    const size_t shown = std::min<size_t>(action.notes.size(), 8);
    for (size_t i = 0; i < shown; ++i)
      out << "      " << (i < action.outlines.size() ? action.outlines[i] : action.notes[i]) << "\n";
    if (action.notes.size() > shown) out << fmt::format("      ... {} more lines\n", action.notes.size() - shown);
  }
  out << "\nChanges to the cluster:\n";
  size_t groups = 0;
  // Empty groups print nothing and are not counted, so "none" appears only when every group is
  // empty.
  const auto group = [&](const std::string& title, const std::vector<std::string>& names) {
    if (names.empty()) return;
    ++groups;
    out << fmt::format("  {} ({}): {}\n", title, names.size(), summarise_names(names));
  };
  const auto plain = [](const Object& entry) { return field(entry, "index"); };
  group("indices deleted", entry_names(at(changes, {"indices", "deleted"}), plain));
  group("indices created", entry_names(at(changes, {"indices", "created"}), plain));
  group("indices closed", entry_names(at(changes, {"indices", "closed"}), plain));
  group("indices opened", entry_names(at(changes, {"indices", "opened"}), plain));
  group("indices shrunk", entry_names(at(changes, {"indices", "shrunk"}), [](const Object& e) {
          return field(e, "source") + " -> " + field(e, "target");
        }));
  group("indices reindexed", entry_names(at(changes, {"indices", "reindexed"}), [](const Object& e) {
          const Value* sources = e.if_contains("sources");
          if (!sources || !sources->is_array() || sources->as_array().empty()) return field(e, "index");
          std::vector<std::string> from;
          for (const auto& s : sources->as_array()) from.push_back(text_or(&s, "unset"));
          return fmt::format("{} -> {}", fmt::join(from, ","), field(e, "index"));
        }));
  const auto from_snapshot = [](const Object& e) {
    return fmt::format("{} (from {}/{})", field(e, "index"), field(e, "repository"), field(e, "snapshot"));
  };
  group("indices restored", entry_names(at(changes, {"indices", "restored"}), from_snapshot));
  group("indices mounted", entry_names(at(changes, {"indices", "mounted"}), from_snapshot));
  group("indices force-merged", entry_names(at(changes, {"indices", "forcemerged"}), plain));
  const auto alias_pair = [](const Object& e) { return field(e, "alias") + " -> " + field(e, "index"); };
  group("aliases added", entry_names(at(changes, {"aliases", "added"}), alias_pair));
  group("aliases removed", entry_names(at(changes, {"aliases", "removed"}), alias_pair));
  group("aliases changed", entry_names(at(changes, {"aliases", "changed"}), alias_pair));
  group("settings changed", entry_names(at(changes, {"settings"}), [](const Object& e) {
          return fmt::format("{} {}: {} -> {}", field(e, "index"), field(e, "setting"), field(e, "before"),
                             field(e, "after"));
        }));
  const auto snapshot_name = [](const Object& e) {
    std::string name = field(e, "repository") + "/" + field(e, "snapshot");
    if (e.contains("state")) name += " (" + field(e, "state") + ")";
    return name;
  };
  group("snapshots taken", entry_names(at(changes, {"snapshots", "taken"}), snapshot_name));
  group("snapshots deleted", entry_names(at(changes, {"snapshots", "deleted"}), snapshot_name));
  group("snapshots restored", entry_names(at(changes, {"snapshots", "restored"}), snapshot_name));
  group("repositories added", entry_names(at(changes, {"repositories", "added"}), plain));
  group("repositories removed", entry_names(at(changes, {"repositories", "removed"}), plain));
  group("cluster settings", entry_names(at(changes, {"cluster_settings"}), [](const Object& e) {
          return fmt::format("{} {}: {} -> {}", field(e, "scope"), field(e, "setting"), field(e, "before"),
                             field(e, "after"));
        }));
  if (groups == 0) out << "  none\n";
  out << fmt::format("\nExit status of the run: {}\n", exit_status);
}

// The notes go into the JSON instead of the outlines, so shortened lists appear whole. The changes
// are copied as given.
Value plan_json(const std::vector<ActionOutcome>& actions, const Value& changes, int exit_status) {
  Array listed;
  for (const auto& action : actions) {
    Array notes;
    for (const auto& note : action.notes) notes.emplace_back(note);
    listed.emplace_back(Object{{"id", action.id}, {"action", action.action}, {"result", action.result},
                               {"notes", std::move(notes)}});
  }
  return Object{{"actions", std::move(listed)}, {"changes", changes}, {"exit_status", exit_status}};
}

}  // namespace sorvak
