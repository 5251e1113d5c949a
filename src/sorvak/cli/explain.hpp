// What --explain prints: for each action, the funnel from the search to the selection (each
// filter with its counts), every item a filter took out with the values it compared, the items
// that remain, and the dry run's own lines. As text for an operator, or as one JSON object per
// line (action, item, step, verdict, reason, values) for scripts.
#pragma once

#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/selection_observer.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

struct ExplainSettings {
  bool json = false;
  // List every removed and selected item; otherwise the first and last `shown_ends` of each.
  bool all = false;
  size_t shown_ends = 20;
};

class ExplainReport final : public SelectionObserver {
 public:
  ExplainReport(std::ostream& out, ExplainSettings settings) : out_(out), settings_(settings) {}

  void begin_action(std::string action_id, std::string action);
  // The items a list holds once its filters ran; `label` names the list when an action has
  // two (the alias action's "remove" and "add").
  void selected(std::string_view label, const std::vector<std::string>& items);
  // The lines the action's dry run logged.
  void dry_run(const std::vector<LogRecord>& lines);
  // Closes the action; `failure` says why it ended early (empty when it did not). Printing
  // the text report happens here; a second call for the same action does nothing.
  void end_action(std::string_view failure = {});

  void listed(std::string_view search, size_t found) override;
  void step_started(std::string_view step) override;
  void removed(const std::string& item, Verdict why) override;
  void step_ended(size_t in, size_t out) override;

 private:
  // Lines kept for the text report: all of them, or the first and last few with a count.
  class Excerpt {
   public:
    explicit Excerpt(const ExplainSettings& settings) : all_(settings.all), ends_(settings.shown_ends) {}
    void add(std::string line);
    size_t size() const { return total_; }
    void print(std::ostream& out, std::string_view indent) const;

   private:
    bool all_;
    size_t ends_;
    size_t total_ = 0;
    std::vector<std::string> head_;
    std::deque<std::string> tail_;
  };

  struct Step {
    std::string description;
    std::optional<size_t> in, out;  // absent for removals outside a filter
    Excerpt removed;
  };
  struct Selection {
    std::string label;
    Excerpt items;
  };

  void json_line(std::string_view item, std::string_view step, std::string_view verdict,
                 std::string_view reason, Object values);
  Step& current_step();
  void print_text(std::string_view failure);

  std::ostream& out_;
  ExplainSettings settings_;
  bool open_ = false;
  std::string action_id_, action_;
  std::vector<std::string> funnel_;
  std::vector<Step> steps_;
  bool in_step_ = false;
  std::vector<Selection> selections_;
  std::optional<Excerpt> dry_run_;
};

}  // namespace sorvak
