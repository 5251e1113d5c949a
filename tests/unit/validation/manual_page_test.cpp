// The action sections of sorvak-actions(5) are made from the action tables; the page in the
// tree must carry them as made, and the made tables must say what the schema checks.
#include "sorvak/actions/registry.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/validators/man_options.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace sorvak {
namespace {

// "kind name" -> the text between the block's marker lines in the page.
std::map<std::string, std::string> blocks_in_page() {
  std::ifstream page(std::string(SORVAK_TEST_DATA) + "/../../docs/man/sorvak-actions.5.scd");
  std::map<std::string, std::string> out;
  std::string line, end_marker, key;
  while (std::getline(page, line)) {
    if (end_marker.empty()) {
      for (const char* kind : {"options", "action"}) {
        const std::string begin = fmt::format("; {}-begin ", kind);
        if (line.rfind(begin, 0) != 0) continue;
        const std::string name = line.substr(begin.size());
        key = fmt::format("{} {}", kind, name);
        end_marker = fmt::format("; {}-end {}", kind, name);
        EXPECT_FALSE(out.count(key)) << "two blocks " << key;
        out[key];
      }
    } else if (line == end_marker) {
      end_marker.clear();
    } else {
      out[key] += line + "\n";
    }
  }
  EXPECT_TRUE(end_marker.empty()) << "no end marker for " << key;
  return out;
}

TEST(ManualPage, CarriesTheSectionOfEveryAction) {
  const auto page = blocks_in_page();
  const auto made = man_blocks(action_catalogue());
  ASSERT_EQ(page.size(), made.size()) << "run scripts/gen-docs.sh";
  for (const auto& block : made) {
    const std::string key = block.kind + " " + block.name;
    SCOPED_TRACE(key);
    ASSERT_TRUE(page.count(key)) << "run scripts/gen-docs.sh";
    EXPECT_EQ(page.at(key), block.text) << "run scripts/gen-docs.sh";
  }
}

// Every action's example is an action file of the tree (and so is run by the examples' tests).
TEST(ManualPage, ExamplesNamedByTheTablesExist) {
  for (const ActionDescriptor* action : action_catalogue().descriptors()) {
    SCOPED_TRACE(action->name);
    EXPECT_FALSE(action->example.empty());
    EXPECT_TRUE(std::ifstream(std::string(SORVAK_TEST_DATA) + "/../../examples/" + action->example))
        << action->example;
  }
}

// A made-up pair of actions shows how a table reads each option: the kind and range from the
// schema, required or the default, then the text, and the selection limits on a list only.
TEST(ManualPage, TablesSayWhatTheSchemaChecks) {
  namespace o = option_defaults;
  using namespace schema;
  const ActionDescriptor tidy{
      "tidy",
      "Tidies each selected index.",
      "",
      ActionInput::index_list,
      600,
      {{o::search_pattern(), "The indices listed first."},
       {o::wait_interval(7), "Seconds between checks."},
       {optional("label", text().or_null(), nullptr), "A label for the log."},
       {required("mode", text({"fast", "slow"})), "How it goes."}},
      nullptr};
  const ActionDescriptor ping{"ping", "Pings the cluster.", "ping_now.yml", ActionInput::client,
                              nullptr,
                              {{o::wait_for_completion(false), "Waits with true."}},
                              nullptr};
  const ActionCatalogue actions({&tidy, &ping});
  const auto tables = man_blocks(actions);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[1].name, "ping");
  EXPECT_EQ(tables[1].text,
            "## ping\n"
            "\n"
            "Pings the cluster.\n"
            "\n"
            "*wait_for_completion*\n"
            "\tA boolean (true or false). Default: false.\n"
            "\tWaits with true.\n"
            "\n"
            "Example: /usr/share/doc/sorvak/examples/ping\\_now.yml\n");
  EXPECT_EQ(tables[2].name, "tidy");
  EXPECT_EQ(tables[2].text,
            "## tidy\n"
            "\n"
            "Tidies each selected index.\n"
            "\n"
            "*search_pattern*\n"
            "\tA text. Default: \"\\*\".\n"
            "\tThe indices listed first.\n"
            "\n"
            "*wait_interval*\n"
            "\tA whole number from 1 to 30. Default: 7.\n"
            "\tSeconds between checks.\n"
            "\n"
            "*label*\n"
            "\tA text.\n"
            "\tA label for the log.\n"
            "\n"
            "*mode*\n"
            "\tOne of 'fast', 'slow'. Required.\n"
            "\tHow it goes.\n"
            "\n"
            "*max_selected*\n"
            "\tA whole number of at least 0.\n"
            "\tSee SELECTION LIMITS.\n"
            "\n"
            "*max_selected_percent*\n"
            "\tA whole number from 1 to 100.\n"
            "\tSee SELECTION LIMITS.\n");
  // The common table gives each action's own time-out.
  EXPECT_NE(tables[0].text.find("Default: 600 for tidy, none for the others."),
            std::string::npos)
      << tables[0].text;
}

}  // namespace
}  // namespace sorvak
