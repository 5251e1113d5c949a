/*
 * Checks how a YAML actions file becomes ActionDef entries: run-control options turn into
 * attributes, the class slots follow the action kind, each slot can be instantiated only once, ids
 * keep their written form and file order, and the logged configuration leaves out passwords. load
 * writes the text to a ScratchFile and parses it from that path, and only_action picks the single
 * entry most tests expect.
 */
#include "sorvak/cli/classdef.hpp"

#include "run_fixture.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

namespace sorvak::testing {
namespace {

ActionsFile load(const std::string& content) {
  // The ActionsFile is built while the scratch file is still in scope, so all parsing must finish
  // inside its constructor.
  ScratchFile file(content);
  return ActionsFile(file.path());
}

const ActionDef& only_action(const ActionsFile& file) {
  // EXPECT rather than ASSERT lets the test go on, but at(0) still throws std::out_of_range when
  // the file holds no action.
  EXPECT_EQ(file.actions.size(), 1u);
  return file.actions.at(0).second;
}

TEST(ActionDefTest, RunControlOptionsBecomeAttributesAndNeverReachTheAction) {
  ActionsFile file = load(
      "actions:\n  1:\n    action: close\n    description: nightly close\n    options:\n"
      "      disable_action: false\n      continue_if_exception: 'yes'\n"
      "      ignore_empty_list: true\n      allow_ilm_indices: true\n      delete_aliases: true\n");
  const ActionDef& def = only_action(file);
  EXPECT_EQ(def.action, "close");
  EXPECT_EQ(def.description, "nightly close");
  EXPECT_FALSE(def.disabled);
  EXPECT_TRUE(def.cif);
  EXPECT_TRUE(def.iel);
  EXPECT_TRUE(def.allow_ilm);
  EXPECT_EQ(def.timeout_override, 180);  // close's own default
  // None of the run-control keys stays in options, while search_pattern and include_hidden show up
  // although the file never set them, so defaults are filled in.
  for (const char* key : {"disable_action", "continue_if_exception", "ignore_empty_list",
                          "allow_ilm_indices", "timeout_override"})
    EXPECT_FALSE(def.options.contains(key)) << key;
  EXPECT_TRUE(def.options.contains("delete_aliases"));
  EXPECT_TRUE(def.options.contains("search_pattern"));
  EXPECT_TRUE(def.options.contains("include_hidden"));  // goes to the list, taken out later
  ASSERT_TRUE(def.filters.is_array());
  // A file with no filters gets a single none filter.
  EXPECT_EQ(literal(def.filters), "[{'filtertype': 'none'}]");
}

TEST(ActionDefTest, AllowIlmIndicesWarnsWhileTheFileLoads) {
  LogCapture capture;
  // Only the first of the two open actions sets allow_ilm_indices, so exactly one warning must
  // appear, and it must come from the ActionDef logger.
  load("actions:\n  1:\n    action: open\n    options: {allow_ilm_indices: true}\n"
       "  2:\n    action: open\n");
  size_t warnings = 0;
  for (const auto& r : capture.records())
    if (r.level == spdlog::level::warn &&
        r.message == "Permitting operation on indices with an ILM policy") {
      EXPECT_EQ(r.logger, "sorvak.cli.ActionDef");
      ++warnings;
    }
  EXPECT_EQ(warnings, 1u);
}

TEST(ActionDefTest, SlotsFollowTheActionKind) {
  struct Row {
    const char* file;
    const char* action_cls;
    const char* list_obj;
    const char* alias_lists;  // kind held by alias_adds and alias_removes
  };
  // For each action kind, the rows give the class names the action and list slots must hold.
  // alias_adds and alias_removes hold a Wrapper only for alias and None for every other kind.
  const Row rows[] = {
      {"actions:\n  1:\n    action: delete_indices\n", "DeleteIndices", "IndexList", "None"},
      {"actions:\n  1:\n    action: delete_snapshots\n    options: {repository: r}\n",
       "DeleteSnapshots", "SnapshotList", "None"},
      {"actions:\n  1:\n    action: restore\n    options: {repository: r}\n", "Restore",
       "SnapshotList", "None"},
      {"actions:\n  1:\n    action: alias\n    options: {name: a}\n    add:\n      filters: "
       "[{filtertype: none}]\n",
       "Alias", "IndexList", "Wrapper"},
      {"actions:\n  1:\n    action: create_index\n    options: {name: a}\n", "CreateIndex",
       "IndexList", "None"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    ActionsFile file = load(row.file);
    const ActionDef& def = only_action(file);
    ASSERT_TRUE(def.action_cls.wrapper());
    EXPECT_EQ(def.action_cls.wrapper()->class_object.name, row.action_cls);
    ASSERT_TRUE(def.list_obj.wrapper());
    EXPECT_EQ(def.list_obj.wrapper()->class_object.name, row.list_obj);
    EXPECT_EQ(def.alias_adds.kind(), row.alias_lists);
    EXPECT_EQ(def.alias_removes.kind(), row.alias_lists);
  }
}

TEST(ActionDefTest, InstantiateReplacesTheSlotOnceAndRefusesAgain) {
  FakeCluster cluster;
  cluster.indices = {{"logs-1", ""}};
  ActionsFile file = load("actions:\n  1:\n    action: delete_indices\n");
  ActionDef def = file.actions.at(0).second;
  ClassArgs args;
  args.client = cluster.make_client();
  // With a client, list_obj becomes an IndexList of the fake cluster's indices, and that list is
  // then passed on to build action_cls.
  def.instantiate("list_obj", args);
  ASSERT_NE(def.list_obj.index_list(), nullptr);
  EXPECT_EQ(def.list_obj.index_list()->indices(), std::vector<std::string>{"logs-1"});

  args.index_list = def.list_obj.index_list();
  def.instantiate("action_cls", args);
  EXPECT_NE(def.action_cls.action(), nullptr);

  struct Row {
    const char* field;
    const char* message;
  };
  const Row refused[] = {
      {"action_cls", "sorvak.classdef was passed wrapper which was of type DeleteIndices"},
      {"list_obj", "sorvak.classdef was passed wrapper which was of type IndexList"},
      {"alias_adds", "sorvak.classdef was passed wrapper which was of type None"},
  };
  // A second instantiate is refused for every slot, even alias_adds, which never held a class. The
  // message names the type the slot held before it was instantiated.
  for (const auto& row : refused) {
    SCOPED_TRACE(row.field);
    try {
      def.instantiate(row.field, args);
      ADD_FAILURE() << "instantiate went on";
    } catch (const ConfigurationError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

TEST(ActionDefTest, InstantiateOfAnUnknownFieldIsNotAConfigurationFault) {
  ActionsFile file = load("actions:\n  1:\n    action: delete_indices\n");
  ActionDef def = file.actions.at(0).second;
  try {
    def.instantiate("index_lst", ClassArgs{});
    FAIL() << "instantiate went on";
  } catch (const SorvakException&) {
    FAIL() << "a wrong field name is not a SorvakException";
  } catch (const std::exception& e) {
    // A misspelled field must throw a std::exception outside the SorvakException hierarchy. rfind
    // at position 0 is a prefix test on its message.
    EXPECT_EQ(std::string(e.what()).rfind("Bad Attribute: index_lst. Exception: ", 0), 0u)
        << e.what();
  }
}

TEST(ActionsFileTest, KeepsIdsAsWrittenInFileOrder) {
  ActionsFile file = load(
      "actions:\n  10:\n    action: open\n  2:\n    action: open\n  0x03:\n    action: open\n");
  std::vector<ActionId> ids;
  for (const auto& [id, def] : file.actions) ids.push_back(id);
  // Ids stay in file order, not sorted, so 10 comes before 2. The key 0x03 is read as the hex
  // integer 3.
  EXPECT_EQ(ids, (std::vector<ActionId>{int64_t{10}, int64_t{2}, int64_t{3}}));

  // Keys that are not numbers stay strings, and the quoted '01' stays the string "01" instead of
  // becoming 1.
  ActionsFile texts = load("actions:\n  nightly:\n    action: open\n  '01':\n    action: open\n");
  ASSERT_EQ(texts.actions.size(), 2u);
  EXPECT_EQ(texts.actions[0].first, ActionId{std::string("nightly")});
  EXPECT_EQ(texts.actions[1].first, ActionId{std::string("01")});
}

TEST(ActionsFileTest, LoadedDocumentIsLoggedWithoutPasswords) {
  LogCapture capture;
  load("actions:\n  1:\n    action: reindex\n    options:\n      request_body:\n"
       "        source:\n          index: logs\n          remote:\n"
       "            host: https://other:9200\n            username: copier\n"
       "            password: s3cr3t-Pass\n        dest:\n          index: copy\n");
  // The configuration is logged with the remote username visible, but no record may contain the
  // password value.
  EXPECT_TRUE(capture.contains("Action Configuration: "));
  EXPECT_TRUE(capture.contains("copier"));
  for (const auto& r : capture.records())
    EXPECT_EQ(r.message.find("s3cr3t-Pass"), std::string::npos) << r.logger << ": " << r.message;
}

}  // namespace
}  // namespace sorvak::testing
