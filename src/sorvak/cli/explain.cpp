/*
 * Reports what each action's selection went through, either writing every event at once as a JSON
 * line or gathering the funnel, removals, selections and dry-run lines and printing them as one
 * text block when the action closes. begin_action resets the per-action state. The observer
 * callbacks (listed, step_started, removed, step_ended) arrive while the list's filters run, then
 * selected and dry_run follow, and end_action closes the action. Long lists are held in Excerpts,
 * which keep only the first and last shown_ends lines and count the rest.
 */
#include "sorvak/cli/explain.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>

namespace sorvak {

// Fills the head first, then keeps a sliding tail of at most ends_ lines; with ends_ 2 and lines a
// to e, the head holds a and b and the tail ends as d and e.
void ExplainReport::Excerpt::add(std::string line) {
  ++total_;
  if (all_ || head_.size() < ends_) {
    head_.push_back(std::move(line));
    return;
  }
  tail_.push_back(std::move(line));
  if (tail_.size() > ends_) tail_.pop_front();
}

void ExplainReport::Excerpt::print(std::ostream& out, std::string_view indent) const {
  for (const auto& line : head_) out << indent << line << '\n';
  // The middle count is the total minus what was kept: five lines with two kept at each end print
  // one "... 1 more" line.
  const size_t skipped = total_ - head_.size() - tail_.size();
  if (skipped > 0) out << indent << "... " << grouped(skipped) << " more\n";
  for (const auto& line : tail_) out << indent << line << '\n';
}

void ExplainReport::begin_action(std::string action_id, std::string action) {
  // Closing first means an action that was never closed still gets its report before its state is
  // wiped.
  end_action();
  open_ = true;
  action_id_ = std::move(action_id);
  action_ = std::move(action);
  funnel_.clear();
  steps_.clear();
  in_step_ = false;
  selections_.clear();
  dry_run_.reset();
}

void ExplainReport::json_line(std::string_view item, std::string_view step,
                              std::string_view verdict, std::string_view reason, Object values) {
  Object line;
  line["action"] = action_id_;
  // An empty item or step is written as JSON null, not as an empty string.
  line["item"] = item.empty() ? Value(nullptr) : Value(item);
  line["step"] = step.empty() ? Value(nullptr) : Value(step);
  line["verdict"] = verdict;
  line["reason"] = reason;
  line["values"] = std::move(values);
  out_ << boost::json::serialize(line) << '\n';
}

void ExplainReport::listed(std::string_view search, size_t found) {
  if (settings_.json) {
    json_line({}, search, "listed", fmt::format("{} found", grouped(found)),
              Object{{"action", action_}, {"found", found}});
    return;
  }
  funnel_.push_back(fmt::format("{}: {} found", search, grouped(found)));
}

void ExplainReport::step_started(std::string_view step) {
  in_step_ = true;
  if (settings_.json) {
    // JSON lines are written as events happen, so only the current step's name is needed later;
    // text mode keeps every step for the report.
    steps_.assign(1, Step{std::string(step), {}, {}, Excerpt(settings_)});
    return;
  }
  steps_.push_back(Step{std::string(step), {}, {}, Excerpt(settings_)});
}

ExplainReport::Step& ExplainReport::current_step() {
  // Removals made outside a filter reuse one unnamed step while it is the last, and start a new
  // one after a named step.
  if (!in_step_ && (steps_.empty() || !steps_.back().description.empty())) {
    // Taken out outside any filter: an index that vanished while the action read it.
    steps_.push_back(Step{std::string(), {}, {}, Excerpt(settings_)});
  }
  return steps_.back();
}

void ExplainReport::removed(const std::string& item, Verdict why) {
  Step& step = current_step();
  if (settings_.json) {
    json_line(item, step.description, "removed", why.reason, std::move(why.values));
    return;
  }
  step.removed.add(fmt::format("{}: {}", item, why.reason));
}

void ExplainReport::step_ended(size_t in, size_t out) {
  in_step_ = false;
  // Relies on the step opened by step_started still being last in steps_.
  Step& step = steps_.back();
  step.in = in;
  step.out = out;
  if (settings_.json) {
    json_line({}, step.description, "step", fmt::format("{} -> {}", grouped(in), grouped(out)),
              Object{{"in", in}, {"out", out}});
    return;
  }
  funnel_.push_back(fmt::format("{}: {} -> {}", step.description, grouped(in), grouped(out)));
}

void ExplainReport::selected(std::string_view label, const std::vector<std::string>& items) {
  if (settings_.json) {
    for (const auto& item : items) json_line(item, label, "selected", "", Object{});
    return;
  }
  // Each call adds its own selection, so the alias action's remove and add lists print separately.
  selections_.push_back(Selection{std::string(label), Excerpt(settings_)});
  for (const auto& item : items) selections_.back().items.add(item);
}

void ExplainReport::dry_run(const std::vector<LogRecord>& lines) {
  // Replacing the excerpt means the text report keeps only the latest dry run's lines.
  if (!settings_.json) dry_run_.emplace(settings_);
  for (const auto& line : lines) {
    // What the dry run says, not how it got there.
    if (line.level < spdlog::level::info) continue;
    if (settings_.json) {
      json_line({}, {}, "dry_run", line.message, Object{{"level", level_name(line.level)}});
      continue;
    }
    // Info lines appear bare; warnings and anything higher carry their level name in front.
    dry_run_->add(line.level == spdlog::level::info
                      ? line.message
                      : fmt::format("{} {}", level_name(line.level), line.message));
  }
}

void ExplainReport::end_action(std::string_view failure) {
  if (!open_) return;
  open_ = false;
  if (settings_.json) {
    // In JSON mode every other event was already written, so only a failure adds a line here.
    if (!failure.empty()) json_line({}, {}, "failed", failure, Object{});
  } else {
    print_text(failure);
  }
  out_.flush();
}

void ExplainReport::print_text(std::string_view failure) {
  out_ << fmt::format("Action {}: {}\n", action_id_, action_);
  for (const auto& line : funnel_) out_ << "  " << line << '\n';
  for (const auto& step : steps_) {
    // Steps that removed nothing show up only in the funnel counts.
    if (step.removed.size() == 0) continue;
    const std::string_view name =
        step.description.empty() ? std::string_view("the action's own reading") : step.description;
    out_ << fmt::format("  Removed by {} ({}):\n", name, grouped(step.removed.size()));
    step.removed.print(out_, "    ");
  }
  for (const auto& selection : selections_) {
    out_ << fmt::format("  Selected{} ({}):\n",
                        selection.label.empty() ? std::string() : " for " + selection.label,
                        grouped(selection.items.size()));
    selection.items.print(out_, "    ");
  }
  if (dry_run_) {
    out_ << "  Dry run:\n";
    dry_run_->print(out_, "    ");
  }
  if (!failure.empty()) out_ << "  Ended: " << failure << '\n';
  // A blank line separates one action's report from the next.
  out_ << '\n';
}

}  // namespace sorvak
