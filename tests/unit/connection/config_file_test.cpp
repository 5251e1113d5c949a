#include "sorvak/connection/config.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace sorvak {
namespace {

namespace fs = std::filesystem;

// A folder of its own for the configuration files one test writes.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("sorvak-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << content;
    return path.string();
  }

  // The context after the three steps, with `yaml` as the default configuration file
  // (none when null) and `params` as the command line.
  CommandContext run(const char* yaml, Object params = {}) {
    CommandContext ctx;
    ctx.params = std::move(params);
    if (yaml) ctx.default_config = write("sorvak.yml", yaml);
    get_config(ctx);
    generate_configdict(ctx);
    return ctx;
  }

  fs::path dir_;
};

Value at(const CommandContext& ctx, std::initializer_list<std::string_view> path) {
  const Value root = ctx.configdict;  // find_path points into the value it is given
  const Value* found = find_path(root, path);
  return found ? *found : Value("<absent>");
}

TEST_F(ConfigFiles, CommandLineOverridesFileOverridesDefaults) {
  const char* file = R"(
ivantrel:
  client:
    hosts: http://file-host:9200
    request_timeout: 120
    verify_certs: false
  other_settings:
    username: file-user
    password: file-pass
    master_only: true
logging:
  loglevel: warning
  logformat: json
)";
  struct Row {
    const char* yaml;
    const char* params;  // JSON
    std::initializer_list<std::string_view> path;
    const char* expected;  // JSON
  };
  const Row rows[] = {
      // defaults
      {nullptr, "{}", {"ivantrel", "client", "hosts"}, R"(["http://127.0.0.1:9200"])"},
      {nullptr, "{}", {"ivantrel", "client", "request_timeout"}, "30.0"},
      {nullptr, "{}", {"ivantrel", "client", "verify_certs"}, "true"},
      {nullptr, "{}", {"ivantrel", "other_settings", "master_only"}, "false"},
      {nullptr, "{}", {"ivantrel", "other_settings", "skip_version_test"}, "false"},
      {nullptr, "{}", {"logging", "loglevel"}, R"("INFO")"},
      {nullptr, "{}", {"logging", "logformat"}, R"("default")"},
      {nullptr, "{}", {"logging", "blacklist"}, "[]"},
      // the file over the defaults
      {file, "{}", {"ivantrel", "client", "hosts"}, R"(["http://file-host:9200"])"},
      {file, "{}", {"ivantrel", "client", "request_timeout"}, "120.0"},
      {file, "{}", {"ivantrel", "client", "verify_certs"}, "false"},
      {file, "{}", {"ivantrel", "other_settings", "username"}, R"("file-user")"},
      {file, "{}", {"logging", "loglevel"}, R"("WARNING")"},
      // a null on the command line never overrides
      {file, R"({"hosts": null, "verify_certs": null, "username": null, "loglevel": null})",
       {"ivantrel", "client", "verify_certs"}, "false"},
      {file, R"({"hosts": null})", {"ivantrel", "client", "hosts"}, R"(["http://file-host:9200"])"},
      // the command line over the file
      {file, R"({"hosts": ["http://cli:9201"]})", {"ivantrel", "client", "hosts"},
       R"(["http://cli:9201"])"},
      {file, R"({"request_timeout": 5.0})", {"ivantrel", "client", "request_timeout"}, "5.0"},
      {file, R"({"verify_certs": true})", {"ivantrel", "client", "verify_certs"}, "true"},
      {file, R"({"master_only": false})", {"ivantrel", "other_settings", "master_only"}, "false"},
      {file, R"({"password": "cli-pass"})", {"ivantrel", "other_settings", "password"},
       R"("cli-pass")"},
      {file, R"({"loglevel": "DEBUG"})", {"logging", "loglevel"}, R"("DEBUG")"},
      {file, R"({"id": "i", "api_key": "k"})", {"ivantrel", "other_settings", "api_key"},
       R"({"id": "i", "api_key": "k"})"},
      {file, R"({"api_token": "dG9r"})", {"ivantrel", "other_settings", "api_key", "token"},
       R"("dG9r")"},
      // a cloud id on the command line replaces the file's hosts
      {file, R"({"cloud_id": "prod:ZXhhbXBsZS5pbyRhYmMkZGVm"})", {"ivantrel", "client", "hosts"},
       R"("<absent>")"},
  };
  for (const auto& row : rows) {
    const CommandContext ctx = run(row.yaml, json::parse(row.params).as_object());
    EXPECT_EQ(at(ctx, row.path), json::parse(row.expected))
        << (row.yaml ? "file" : "no file") << " " << row.params << " " << literal(ctx.configdict);
  }
}

TEST_F(ConfigFiles, HostsMayBeOneTextOrASequence) {
  struct Row {
    const char* yaml;
    const char* expected;
  };
  const Row rows[] = {
      {"ivantrel: {client: {hosts: http://one:9200}}", R"(["http://one:9200"])"},
      {"ivantrel: {client: {hosts: [http://one:9200, 'https://two']}}",
       R"(["http://one:9200", "https://two:443"])"},
      {"ivantrel: {client: {hosts: []}}", R"(["http://127.0.0.1:9200"])"},
      {"ivantrel: {client: {hosts: }}", R"(["http://127.0.0.1:9200"])"},
      {"", R"(["http://127.0.0.1:9200"])"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(at(run(row.yaml), {"ivantrel", "client", "hosts"}), json::parse(row.expected))
        << row.yaml;
}

TEST_F(ConfigFiles, SettingsNoClientCouldUseAreConfigurationErrors) {
  struct Row {
    const char* yaml;
    const char* params;
    const char* fragment;
  };
  const Row rows[] = {
      {"ivantrel: {client: {hosts: 'localhost:9200'}}", "{}", "URL Schema invalid for localhost:9200"},
      {"", R"({"hosts": ["http://ok:9200", "ftp://bad"]})", "URL Schema invalid for ftp://bad"},
      {"ivantrel: {client: {hosts: http://a:9200, cloud_id: 'x:eQ=='}}", "{}", "cloud_id"},
      {"ivantrel: {other_settings: {username: ops}}", "{}", "password"},
      {"", R"({"password": "p"})", "username"},
      // The address with credentials says why it is refused, still without the password.
      {"ivantrel: {client: {hosts: 'http://ops:s3cret@host:9200'}}", "{}",
       "URL Schema invalid for http://host:9200: an address must not carry user information"},
      // Below a millisecond the time-out would be none at all.
      {"", R"({"request_timeout": 0.0004})",
       "Setting request_timeout must be a number of seconds of at least 0.001, not 0.0004"},
      // An unset variable once fell back to the default host, credentials and all.
      {"ivantrel: {client: {hosts: '${SORVAK_CONFIG_TEST_UNSET}'}, other_settings: "
       "{username: ops, password: s3cret}}",
       "{}", "environment variable SORVAK_CONFIG_TEST_UNSET is not set"},
  };
  ::unsetenv("SORVAK_CONFIG_TEST_UNSET");
  for (const auto& row : rows) {
    try {
      run(row.yaml, json::parse(row.params).as_object());
      ADD_FAILURE() << "accepted " << row.yaml << row.params;
    } catch (const ConfigurationError& e) {
      EXPECT_NE(std::string(e.what()).find(row.fragment), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ConfigFiles, BadFileContentNamesTheFileAndTheKey) {
  struct Row {
    const char* yaml;
    const char* key;
  };
  const Row rows[] = {
      {"ivantrel: {client: {hostz: http://a:9200}}", "hostz"},
      {"ivantrel: {clients: {}}", "clients"},
      {"logging: {loglevel: LOUD}", "loglevel"},
      {"logging: {logformat: xml}", "logformat"},
      {"ivantrel: {client: {request_timeout: soon}}", "request_timeout"},
      {"ivantrel: {client: {request_timeout: -1}}", "request_timeout"},
      {"ivantrel: {client: {request_timeout: 0.0004}}", "request_timeout"},
      {"ivantrel: {client: {verify_certs: maybe}}", "verify_certs"},
      {"ivantrel: {client: {hosts: {a: 1}}}", "hosts"},
      {"ivantrel: {other_settings: {master_only: [true]}}", "master_only"},
      {"ivantrel: [1, 2]", "ivantrel"},
      {"just text", "mapping"},
  };
  for (const auto& row : rows) {
    try {
      run(row.yaml);
      ADD_FAILURE() << "accepted " << row.yaml;
    } catch (const FailedValidation& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("sorvak.yml"), std::string::npos) << message;
      EXPECT_NE(message.find(row.key), std::string::npos) << message;
    }
  }
}

TEST_F(ConfigFiles, AWronglyTypedSecretIsNotShownInTheError) {
  try {
    run("ivantrel: {other_settings: {username: ops, password: 918273645}}");
    FAIL() << "accepted a numeric password";
  } catch (const FailedValidation& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("password"), std::string::npos) << message;
    EXPECT_EQ(message.find("918273645"), std::string::npos) << message;
  }
}

TEST_F(ConfigFiles, AMissingOrUnreadableFileIsNamed) {
  CommandContext missing;
  missing.params["config"] = (dir_ / "absent.yml").string();
  try {
    get_config(missing);
    FAIL() << "read a file that does not exist";
  } catch (const ConfigurationError& e) {
    EXPECT_NE(std::string(e.what()).find("absent.yml"), std::string::npos) << e.what();
  }

  CommandContext folder;
  folder.params["config"] = dir_.string();
  EXPECT_THROW(get_config(folder), ConfigurationError);

  if (::geteuid() != 0) {  // root reads everything
    const std::string locked = write("locked.yml", "logging: {loglevel: INFO}\n");
    fs::permissions(locked, fs::perms::none);
    CommandContext unreadable;
    unreadable.params["config"] = locked;
    try {
      get_config(unreadable);
      FAIL() << "read a file without permission";
    } catch (const ConfigurationError& e) {
      EXPECT_NE(std::string(e.what()).find("locked.yml"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ConfigFiles, TheConfigOptionWinsOverTheDefaultFile) {
  CommandContext ctx;
  ctx.default_config = write("sorvak.yml", "ivantrel: {client: {hosts: http://default:9200}}");
  ctx.params["config"] = write("other.yml", "ivantrel: {client: {hosts: http://named:9200}}");
  get_config(ctx);
  generate_configdict(ctx);
  EXPECT_EQ(at(ctx, {"ivantrel", "client", "hosts"}), json::parse(R"(["http://named:9200"])"));

  CommandContext none;  // no default file and no option: nothing is read
  get_config(none);
  EXPECT_TRUE(none.config.is_null());
}

TEST_F(ConfigFiles, LogSettingsTakeTheCommandLineOverTheFile) {
  CommandContext ctx;
  ctx.default_config =
      write("sorvak.yml", "logging: {loglevel: error, logfile: /tmp/x.log, blacklist: sorvak.cli}");
  get_config(ctx);
  LogSettings settings = log_settings(ctx);
  EXPECT_EQ(settings.loglevel, LogLevel::error);
  EXPECT_EQ(settings.logfile, "/tmp/x.log");
  EXPECT_EQ(settings.logformat, LogFormat::plain);
  EXPECT_EQ(settings.blacklist, std::vector<std::string>{"sorvak.cli"});

  ctx.params = json::parse(R"({"loglevel": "DEBUG", "logfile": null, "logformat": "ecs",
                               "blacklist": ["a", "b"]})").as_object();
  settings = log_settings(ctx);
  EXPECT_EQ(settings.loglevel, LogLevel::debug);
  EXPECT_EQ(settings.logfile, "/tmp/x.log");
  EXPECT_EQ(settings.logformat, LogFormat::ecs);
  EXPECT_EQ(settings.blacklist, (std::vector<std::string>{"a", "b"}));

  const LogSettings none = log_settings(CommandContext{});
  EXPECT_EQ(none.loglevel, LogLevel::info);
  EXPECT_TRUE(none.logfile.empty());
  EXPECT_TRUE(none.blacklist.empty());
}

TEST_F(ConfigFiles, TheMergedSettingsAreLoggedWithoutSecrets) {
  LogCapture capture;
  run("ivantrel: {other_settings: {username: ops, password: 'hunter2!', bearer_auth: b3arer}}",
      json::parse(R"({"api_token": "c2VjcmV0"})").as_object());
  EXPECT_TRUE(capture.contains("Client and logging configuration options"));
  for (const char* secret : {"hunter2!", "b3arer", "c2VjcmV0"})
    EXPECT_FALSE(capture.contains(secret)) << secret;
}

// The settings in effect, written as a configuration file, read back as the same settings:
// every key the reader knows is written, and the secrets, set or not, never appear.
TEST_F(ConfigFiles, TheSettingsInEffectReadBackAsTheSame) {
  const char* file = R"(
ivantrel:
  client:
    hosts: [http://one:9200, "https://two:9243"]
    request_timeout: 12.5
    ca_certs: /etc/ssl/ca.pem
    max_retries: 4
  other_settings:
    username: reader
    password: s3cret-file
    api_key: {id: key-id, api_key: s3cret-key}
logging:
  loglevel: WARNING
  blacklist: [sorvak.helpers.utils]
)";
  const CommandContext first =
      run(file, Object{{"password", "s3cret-line"}, {"opaque_id", "nightly \"job\": 1"}});
  const std::string written = effective_configuration(first.configdict);
  for (const char* secret : {"s3cret-file", "s3cret-line", "s3cret-key"})
    EXPECT_EQ(written.find(secret), std::string::npos) << written;
  for (const char* line : {"    password: REDACTED\n", "      api_key: REDACTED\n",
                           "      token: null\n", "    bearer_auth: null\n",
                           "    max_retries: 4\n", "  loglevel: \"WARNING\"\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;

  CommandContext again = run(written.c_str());
  Object expected = first.configdict;
  Object& other = expected["ivantrel"].as_object()["other_settings"].as_object();
  other["password"] = "REDACTED";
  other["api_key"].as_object()["api_key"] = "REDACTED";
  EXPECT_EQ(Value(again.configdict), Value(expected)) << written;
  EXPECT_EQ(effective_configuration(again.configdict), written);
}

}  // namespace
}  // namespace sorvak
