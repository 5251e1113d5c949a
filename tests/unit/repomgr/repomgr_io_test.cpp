// The prompt, the pretty printer and the help texts of vn_repo_mgr.
#include "sorvak/repomgr/confirm.hpp"
#include "sorvak/repomgr/pretty.hpp"
#include "sorvak/repomgr/repomgrcli.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace sorvak::repomgr {
namespace {

// Answers are trimmed and read in any letter case. An empty line or end of input means no. Any
// other word asks again, so "maybe" then end of input is no after two questions.
TEST(Confirm, ReadsYesNoDefaultAndEndOfInput) {
  struct Row {
    const char* typed;
    bool answer;
    int questions;  // how often the question was asked
  };
  const Row rows[] = {
      {"y\n", true, 1},       {"YES\n", true, 1},  {" no \n", false, 1}, {"\n", false, 1},
      {"", false, 1},         {"maybe\ny\n", true, 2}, {"maybe\n", false, 2},
  };
  for (const auto& row : rows) {
    std::istringstream in(row.typed);
    std::ostringstream out;
    EXPECT_EQ(confirm(in, out, "Are you sure you want to delete the repository?"), row.answer)
        << row.typed;
    const std::string shown = out.str();
    int questions = 0;
    // Counts the prompt's "[y/N]: " suffix. Searching again from at + 1 stops the same match from
    // being counted twice.
    for (size_t at = shown.find("[y/N]: "); at != std::string::npos;
         at = shown.find("[y/N]: ", at + 1))
      ++questions;
    EXPECT_EQ(questions, row.questions) << row.typed;
  }
}

// An object that fits stays on one line in Python-style literals (single quotes, True, None). The
// info object with its 40-character hash does not fit, so it breaks at every level with four
// spaces per level, while 'version' breaks only because its own line would also be too long.
TEST(Pretty, BreaksOnlyWhatDoesNotFit) {
  const Value info = Object{{"name", "node-1"},
                            {"version", Object{{"number", "8.13.4"}, {"build_flavor", "default"},
                                               {"build_hash", std::string(40, '0')}}},
                            {"tagline", "Search, at scale"}};
  EXPECT_EQ(pretty(info),
            "{\n"
            "    'name': 'node-1',\n"
            "    'version': {\n"
            "        'number': '8.13.4',\n"
            "        'build_flavor': 'default',\n"
            "        'build_hash': '0000000000000000000000000000000000000000'\n"
            "    },\n"
            "    'tagline': 'Search, at scale'\n"
            "}");
  EXPECT_EQ(pretty(Object{{"a", 1}, {"b", Array{true, nullptr}}}), "{'a': 1, 'b': [True, None]}");
}

struct Ran {
  int status;
  std::string out, err;
};

// The program name is put first as argv[0]. Standard input is empty, and output and errors are
// captured separately, so a test can check which stream got the text.
Ran run_cli(std::vector<const char*> args) {
  args.insert(args.begin(), "vn_repo_mgr");
  std::istringstream in;
  std::ostringstream out, err;
  const int status = repo_mgr_cli(static_cast<int>(args.size()), args.data(), {in, out, err});
  return {status, out.str(), err.str()};
}

// Only standard output is kept; the help texts below are written there.
std::string run(std::vector<const char*> args) { return run_cli(std::move(args)).out; }

// Every hidden option is absent from the group help and present in show-all-options. The group
// help points at show-all-options and the manual and never offers --blacklist.
TEST(RepoMgrHelp, GroupHidesWhatShowAllOptionsLists) {
  const std::string group = run({"--help"});
  const std::string all = run({"show-all-options"});
  for (const char* hidden :
       {"--bearer_auth", "--opaque_id", "--http_compress", "--ssl_assert_hostname",
        "--ssl_assert_fingerprint", "--ssl_version", "--master-only", "--skip_version_test"}) {
    EXPECT_EQ(group.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(all.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_NE(group.find("    vn_repo_mgr show-all-options"), std::string::npos);
  EXPECT_NE(group.find("Learn more: man vn_repo_mgr"), std::string::npos);
  EXPECT_EQ(group.find("--blacklist"), std::string::npos);
  // The group's options come in the documented order.
  EXPECT_LT(all.find("--password"), all.find("--bearer_auth"));
  // These pairs pin the documented order of the options in the full listing.
  EXPECT_LT(all.find("--ssl_version"), all.find("--master-only"));
  EXPECT_LT(all.find("--skip_version_test"), all.find("--dry-run"));
  EXPECT_LT(all.find("--dry-run"), all.find("--loglevel"));
}

TEST(RepoMgrHelp, CreateListsKindsByShortHelp) {
  const std::string create = run({"create", "--help"});
  EXPECT_NE(create.find("Shared Filesystem Repository"), std::string::npos);
  EXPECT_NE(create.find("Source-Only Repository"), std::string::npos);
  const std::string fs = run({"create", "fs", "--help"});
  EXPECT_NE(fs.find("Create a filesystem repository."), std::string::npos);
  EXPECT_NE(fs.find("--compress, --no-compress"), std::string::npos);
}

// Without its command (or without the kind of repository to create) nothing can run: the
// usage goes to standard error with the parser's status for a missing requirement, which a
// script can tell from success.
TEST(RepoMgrHelp, MissingCommandIsAUsageError) {
  struct Row {
    std::vector<const char*> args;
    const char* listed;  // a command the usage offers
  };
  const Row rows[] = {{{}, "show-all-options"},
                      {{"--loglevel", "DEBUG"}, "show-all-options"},
                      {{"create"}, "Shared Filesystem Repository"}};
  for (const auto& row : rows) {
    const Ran ran = run_cli(row.args);
    // Labels a failing row by its first argument, or "(none)" for the empty row.
    const std::string shown = row.args.empty() ? "(none)" : row.args.front();
    // 106 is the status the parser gives for a missing requirement; nothing goes to standard
    // output.
    EXPECT_EQ(ran.status, 106) << shown;
    EXPECT_EQ(ran.out, "") << shown;
    EXPECT_NE(ran.err.find("Usage: vn_repo_mgr"), std::string::npos) << shown << ran.err;
    EXPECT_NE(ran.err.find(row.listed), std::string::npos) << shown << ran.err;
  }
}

}  // namespace
}  // namespace sorvak::repomgr
