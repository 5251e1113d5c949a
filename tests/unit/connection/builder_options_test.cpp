#include "sorvak/connection/cli_options.hpp"

#include "sorvak/core/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvak {
namespace {

// Parses `args` with the whole option table and gives the params mapping.
Object parse(std::vector<std::string> args) {
  Object params;
  CLI::App app{"test"};
  context_settings(app);
  options_from_dict(app, params);
  args.insert(args.begin(), "sorvak");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  app.parse(static_cast<int>(argv.size()), argv.data());
  return params;
}

TEST(BuilderOptions, TableListsTheOptionsInCommandOrder) {
  const std::vector<std::string> expected = {
      "config", "hosts", "cloud_id", "api_token", "id", "api_key", "username", "password",
      "bearer_auth", "opaque_id", "request_timeout", "http_compress", "verify_certs", "ca_certs",
      "client_cert", "client_key", "ssl_assert_hostname", "ssl_assert_fingerprint", "ssl_version",
      "master_only", "skip_version_test", "loglevel", "logfile", "logformat", "blacklist"};
  std::vector<std::string> names;
  for (const auto& spec : OPTION_DEFAULTS) names.push_back(spec.name);
  EXPECT_EQ(names, expected);
}

TEST(BuilderOptions, OptionsNotGivenAreNull) {
  const Object params = parse({});
  EXPECT_EQ(params.size(), OPTION_DEFAULTS.size());
  for (const auto& kv : params) EXPECT_TRUE(kv.value().is_null()) << kv.key();
}

TEST(BuilderOptions, ParsedValuesHaveTheirKinds) {
  struct Row {
    std::vector<std::string> args;
    const char* key;
    const char* expected;  // JSON
  };
  const Row rows[] = {
      {{"--hosts", "http://a:9200"}, "hosts", R"(["http://a:9200"])"},
      {{"--hosts", "http://a:9200", "--hosts", "http://b:9200"}, "hosts",
       R"(["http://a:9200", "http://b:9200"])"},
      {{"--request_timeout", "90"}, "request_timeout", "90.0"},
      {{"--request_timeout", "1.5", "--request_timeout", "7"}, "request_timeout", "7.0"},
      {{"--verify_certs"}, "verify_certs", "true"},
      {{"--no-verify_certs"}, "verify_certs", "false"},
      {{"--verify_certs", "--no-verify_certs"}, "verify_certs", "false"},
      {{"--no-master_only", "--master_only"}, "master_only", "true"},
      {{"--skip_version_test"}, "skip_version_test", "true"},
      {{"--loglevel", "debug"}, "loglevel", R"("DEBUG")"},
      {{"--logformat", "JSON"}, "logformat", R"("json")"},
      {{"--ssl_assert_hostname", "no"}, "ssl_assert_hostname", "false"},
      {{"--blacklist", "sorvak.cli", "--blacklist", "sorvak.indexlist"}, "blacklist",
       R"(["sorvak.cli", "sorvak.indexlist"])"},
      {{"--password", "p w"}, "password", R"("p w")"},
  };
  for (const auto& row : rows) {
    const Object params = parse(row.args);
    EXPECT_EQ(params.at(row.key), json::parse(row.expected)) << row.args.front();
  }
}

TEST(BuilderOptions, BadValuesAreUsageErrors) {
  const std::vector<std::vector<std::string>> rows = {
      {"--request_timeout", "soon"},
      {"--loglevel", "LOUD"},
      {"--logformat", "xml"},
      {"--ssl_assert_hostname", "maybe"},
      {"--hosts"},
      {"--unknown"},
  };
  for (const auto& args : rows) EXPECT_THROW(parse(args), CLI::ParseError) << args.front();
}

TEST(BuilderOptions, HiddenOptionsAreLeftOutOfHelpUnlessShown) {
  Object params;
  CLI::App app{"test"};
  context_settings(app);
  options_from_dict(app, params);
  const std::string help = app.help();
  EXPECT_NE(help.find("--verify_certs, --no-verify_certs"), std::string::npos) << help;
  EXPECT_NE(help.find("--hosts URL"), std::string::npos) << help;
  for (const char* hidden : {"--bearer_auth", "--opaque_id", "--http_compress", "--master_only",
                             "--skip_version_test", "--ssl_version"})
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;

  Object all_params;
  CLI::App all{"all"};
  context_settings(all);
  options_from_dict(all, all_params, OPTION_DEFAULTS, SHOW_OPTION);
  const std::string full = all.help();
  EXPECT_NE(full.find("--master_only, --no-master_only"), std::string::npos) << full;
  EXPECT_NE(full.find("--bearer_auth"), std::string::npos) << full;
}

TEST(BuilderOptions, OptionWrapperKeepsTheSpellingAskedFor) {
  const OptionTable dry_run = {
      {.name = "dry-run", .kind = OptionKind::Flag, .help = "Do not perform any changes."}};
  const auto parse_with = [&](std::vector<std::string> args) {
    Object params;
    CLI::App app{"repo"};
    auto option = option_wrapper(app, params);
    option("master-only", nullptr, OnOff{});
    option("dry-run", &dry_run);
    option("loglevel", &LOGGING_SETTINGS);
    args.insert(args.begin(), "vn_repo_mgr");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    app.parse(static_cast<int>(argv.size()), argv.data());
    return params;
  };
  const Object none = parse_with({});
  EXPECT_EQ(Value(none), json::parse(R"({"master_only": null, "dry_run": false, "loglevel": null})"));
  const Object all = parse_with({"--master-only", "--dry-run", "--loglevel", "Info"});
  EXPECT_EQ(Value(all), json::parse(R"({"master_only": true, "dry_run": true, "loglevel": "INFO"})"));
  EXPECT_EQ(parse_with({"--no-master-only"}).at("master_only"), false);

  EXPECT_THROW(cli_opts("compress"), SorvakException);
  EXPECT_THROW(cli_opts("hosts", &dry_run), SorvakException);
}

}  // namespace
}  // namespace sorvak
