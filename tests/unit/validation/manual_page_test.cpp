// The option tables of sorvak-actions(5) are made from the action tables; the page in the
// tree must carry them as made, and the made tables must say what the schema checks.
#include "sorvak/actions/registry.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/validators/man_options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace sorvak {
namespace {

// Section -> the text between its marker lines in the page.
std::map<std::string, std::string> tables_in_page() {
  std::ifstream page(std::string(SORVAK_TEST_DATA) + "/../../docs/man/sorvak-actions.5.scd");
  std::map<std::string, std::string> out;
  std::string line, section;
  bool inside = false;
  const std::string start_prefix = "; options of ";
  while (std::getline(page, line)) {
    if (!inside && line.rfind(start_prefix, 0) == 0) {
      section = line.substr(start_prefix.size(), line.find(',') - start_prefix.size());
      EXPECT_EQ(line, man_table_start(section));
      inside = true;
      out[section];
    } else if (inside && line == man_table_end(section)) {
      inside = false;
    } else if (inside) {
      out[section] += line + "\n";
    }
  }
  EXPECT_FALSE(inside) << "no end marker for " << section;
  return out;
}

TEST(ManualPage, CarriesTheOptionTablesOfEveryAction) {
  const auto page = tables_in_page();
  const auto made = man_option_tables(action_catalogue());
  ASSERT_EQ(page.size(), made.size()) << "run scripts/gen-docs.sh";
  for (const auto& table : made) {
    SCOPED_TRACE(table.section);
    ASSERT_TRUE(page.count(table.section)) << "run scripts/gen-docs.sh";
    EXPECT_EQ(page.at(table.section), table.text) << "run scripts/gen-docs.sh";
  }
}

// A made-up pair of actions shows how a table reads each option: the kind and range from the
// schema, required or the default, then the text, and the selection limits on a list only.
TEST(ManualPage, TablesSayWhatTheSchemaChecks) {
  namespace o = option_defaults;
  using namespace schema;
  const ActionDescriptor tidy{
      "tidy",
      ActionInput::index_list,
      600,
      {{o::search_pattern(), "The indices listed first."},
       {o::wait_interval(7), "Seconds between checks."},
       {optional("label", text().or_null(), nullptr), "A label for the log."},
       {required("mode", text({"fast", "slow"})), "How it goes."}}};
  const ActionDescriptor ping{"ping", ActionInput::client, nullptr,
                              {{o::wait_for_completion(false), "Waits with true."}}};
  const ActionCatalogue actions({&tidy, &ping});
  const auto tables = man_option_tables(actions);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[1].section, "ping");
  EXPECT_EQ(tables[1].text,
            "*wait_for_completion*\n"
            "\tA boolean (true or false). Default: false.\n"
            "\tWaits with true.\n");
  EXPECT_EQ(tables[2].section, "tidy");
  EXPECT_EQ(tables[2].text,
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
