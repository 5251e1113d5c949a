/*
 * Defines the six snapshot-repository kinds as data. For each kind it gives the command-line
 * options with their defaults, limits and choices, plus the list of settings keys those options
 * fill. The table is built once on first use and lent out by reference. option_defaults turns a
 * kind into the starting values object that parsing then overwrites. create_request walks the
 * kind's settings list to build the type/settings request from those values, and small builder
 * functions keep the shared options identical across kinds.
 */
#include "sorvak/repomgr/repository_kinds.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak::repomgr {
namespace {

// The cluster keeps the snapshot count in a signed 32-bit field.
constexpr int64_t MAX_SNAPSHOTS = 2147483647;

// Required and without a default, so its seeded value is null until the command line gives one. It
// appears in no kind's settings.
RepoOption name_option() {
  return {.name = "name", .help = "Repository name", .required = true};
}
// No default, so an unset chunk size stays null in the request.
RepoOption chunk_size() {
  return {.name = "chunk_size", .help = "Chunk size, e.g. 1g, 10m, 5k. [unbounded]"};
}
// A FlagPair defaulting to true: metadata compression is on unless --no-compress is given, and
// help shows [default: on].
RepoOption compress() {
  return {.name = "compress", .kind = RepoOptionKind::FlagPair,
          .help = "Enable/Disable metadata compression.", .default_value = true,
          .show_default = true};
}
RepoOption max_restore_rate() {
  return {.name = "max_restore_rate", .help = "Throttles per node restore rate (per second).",
          .default_value = "20mb", .show_default = true};
}
RepoOption max_snapshot_rate() {
  return {.name = "max_snapshot_rate", .help = "Throttles per node snapshot rate (per second).",
          .default_value = "20mb", .show_default = true};
}
// Plain flags default to false and can only be turned on, since there is no --no- form.
RepoOption readonly() {
  return {.name = "readonly", .kind = RepoOptionKind::Flag,
          .help = "If set, the repository is read-only.", .default_value = false};
}
// The default equals the upper bound, so an unset max_snapshots sends 2147483647. The lower bound
// of 1 refuses zero and negatives.
RepoOption max_snapshots() {
  return {.name = "max_snapshots", .kind = RepoOptionKind::Number,
          .help = "Maximum number of snapshots the repository can contain. Defaults to "
                  "Integer.MAX_VALUE, which is 2147483647.",
          .default_value = MAX_SNAPSHOTS, .minimum = 1, .maximum = MAX_SNAPSHOTS};
}
// verify is an option of every kind but appears in no settings list, so create_request never sends
// it.
RepoOption verify() {
  return {.name = "verify", .kind = RepoOptionKind::Flag,
          .help = "Verify repository after creation.", .default_value = false};
}
// The default is null unless given, and show_default decides whether help prints it.
RepoOption text(std::string name, std::string help, Value default_value = nullptr,
                bool show_default = false) {
  return {.name = std::move(name), .help = std::move(help),
          .default_value = std::move(default_value), .show_default = show_default};
}
// No default: parsing refuses the command when this option is missing.
RepoOption required_text(std::string name, std::string help) {
  return {.name = std::move(name), .help = std::move(help), .required = true};
}
// The default is not checked against the choices here.
RepoOption choice(std::string name, std::string help, std::vector<std::string> choices,
                  Value default_value, bool required = false) {
  return {.name = std::move(name), .kind = RepoOptionKind::Choice, .help = std::move(help),
          .default_value = std::move(default_value), .required = required,
          .choices = std::move(choices)};
}

// These three settings keys differ from their option names. For example, --max_restore_rate 40mb
// becomes the setting max_restore_bytes_per_sec: "40mb".
const SettingKey RESTORE_RATE{"max_restore_bytes_per_sec", "max_restore_rate"};
const SettingKey SNAPSHOT_RATE{"max_snapshot_bytes_per_sec", "max_snapshot_rate"};
const SettingKey SNAPSHOT_COUNT{"max_number_of_snapshots", "max_snapshots"};

// Kinds are pushed in the order create lists them. Within a kind, options are in help order and
// settings in request order.
std::vector<RepositoryKind> make_kinds() {
  std::vector<RepositoryKind> kinds;
  // azure: every settings key has a default except chunk_size. A bare create azure --name x sends
  // client "default", container "ivantrel-snapshots", base_path "" and location_mode
  // "primary_only".
  kinds.push_back(
      {.type = "azure",
       .short_help = "Azure Repository",
       .help = "Create an Azure repository.",
       .options = {name_option(), text("client", "Azure named client to use.", "default", true),
                   text("container",
                        "Container name. You must create the Azure container before creating "
                        "the repository.",
                        "ivantrel-snapshots", true),
                   text("base_path",
                        "Specifies the path within container to repository data. Defaults to "
                        "empty (root directory).",
                        "", true),
                   chunk_size(), compress(), max_restore_rate(), max_snapshot_rate(), readonly(),
                   choice("location_mode",
                          "Note that if you set it to secondary_only, it will force readonly "
                          "to true.",
                          {"primary_only", "secondary_only"}, "primary_only"),
                   verify()},
       .settings = {{"client", "client"}, {"container", "container"}, {"base_path", "base_path"},
                    {"chunk_size", "chunk_size"}, {"compress", "compress"}, RESTORE_RATE,
                    SNAPSHOT_RATE, {"readonly", "readonly"},
                    {"location_mode", "location_mode"}}});
  // gcs: bucket is required and leads the settings; unlike azure, there is no location_mode.
  kinds.push_back(
      {.type = "gcs",
       .short_help = "Google Cloud Storage Repository",
       .help = "Create a Google Cloud Storage repository.",
       .options = {name_option(),
                   required_text("bucket", "The name of the bucket to be used for snapshots."),
                   text("client",
                        "The name of the client to use to connect to Google Cloud Storage.",
                        "default", true),
                   text("base_path",
                        "Specifies the path within bucket to repository data. Defaults to the "
                        "root of the bucket.",
                        "", true),
                   chunk_size(), compress(), max_restore_rate(), max_snapshot_rate(), readonly(),
                   verify()},
       .settings = {{"bucket", "bucket"}, {"client", "client"}, {"base_path", "base_path"},
                    {"chunk_size", "chunk_size"}, {"compress", "compress"}, RESTORE_RATE,
                    SNAPSHOT_RATE, {"readonly", "readonly"}}});
  // s3: buffer_size defaults to an empty text, which create_request turns into null. base_path's
  // empty default is sent as "", because only buffer_size gets that treatment.
  kinds.push_back(
      {.type = "s3",
       .short_help = "S3 Repository",
       .help = "Create an S3 repository.",
       .options =
           {name_option(),
            required_text("bucket",
                          "The bucket name must adhere to Amazon\u2019s S3 bucket naming rules."),
            text("client", "The name of the S3 client to use to connect to S3.", "default", true),
            text("base_path",
                 "Specifies the path to the repository data within its bucket. Defaults to an "
                 "empty string, meaning that the repository is at the root of the bucket. The "
                 "value of this setting should not start or end with a /.",
                 "", true),
            chunk_size(), compress(), max_restore_rate(), max_snapshot_rate(), readonly(),
            {.name = "server_side_encryption", .kind = RepoOptionKind::Flag,
             .help = "If set, files are encrypted on server side using AES256 algorithm.",
             .default_value = false},
            text("buffer_size",
                 "Minimum threshold below which the chunk is uploaded using a single request. "
                 "Must be between 5mb and 5gb.",
                 ""),
            choice("canned_acl",
                   "When the S3 repository creates buckets and objects, it adds the canned ACL "
                   "into the buckets and objects.",
                   {"private", "public-read", "public-read-write", "authenticated-read",
                    "log-delivery-write", "bucket-owner-read", "bucket-owner-full-control"},
                   "private"),
            choice("storage_class",
                   "Sets the S3 storage class for objects stored in the snapshot repository.",
                   {"standard", "reduced_redundancy", "standard_ia", "onezone_ia",
                    "intelligent_tiering"},
                   "standard"),
            verify()},
       .settings = {{"bucket", "bucket"}, {"client", "client"}, {"base_path", "base_path"},
                    {"chunk_size", "chunk_size"}, {"compress", "compress"}, RESTORE_RATE,
                    SNAPSHOT_RATE, {"readonly", "readonly"},
                    {"server_side_encryption", "server_side_encryption"},
                    {"buffer_size", "buffer_size"}, {"canned_acl", "canned_acl"},
                    {"storage_class", "storage_class"}}});
  // fs: location is required, and max_snapshots fills max_number_of_snapshots through
  // SNAPSHOT_COUNT.
  kinds.push_back(
      {.type = "fs",
       .short_help = "Shared Filesystem Repository",
       .help = "Create a filesystem repository.",
       .options = {name_option(),
                   required_text("location",
                                 "Shared file-system location. Must match remote path, & be "
                                 "accessible to all master & data nodes"),
                   compress(), chunk_size(), max_snapshots(), max_restore_rate(),
                   max_snapshot_rate(), readonly(), verify()},
       .settings = {{"location", "location"}, {"compress", "compress"},
                    {"chunk_size", "chunk_size"}, SNAPSHOT_COUNT, RESTORE_RATE, SNAPSHOT_RATE,
                    {"readonly", "readonly"}}});
  // url: the settings key "url" is filled from the shared_filesystem_url option. This kind has
  // neither max_snapshot_rate nor readonly, and http_max_retries accepts 0 and defaults to 5.
  kinds.push_back(
      {.type = "url",
       .short_help = "Read-only URL Repository",
       .help = "Create a read-only url repository.",
       .options = {name_option(), chunk_size(),
                   {.name = "http_max_retries", .kind = RepoOptionKind::Number,
                    .help = "Maximum number of retries for http and https", .default_value = 5,
                    .show_default = true, .minimum = 0, .maximum = MAX_SNAPSHOTS},
                   text("http_socket_timeout",
                        "Maximum wait time for data transfers over a connection.", "50s", true),
                   compress(), max_snapshots(), max_restore_rate(),
                   required_text("shared_filesystem_url",
                                 "URL location of the root of the shared filesystem repository."),
                   verify()},
       .settings = {{"chunk_size", "chunk_size"}, {"http_max_retries", "http_max_retries"},
                    {"http_socket_timeout", "http_socket_timeout"}, {"compress", "compress"},
                    SNAPSHOT_COUNT, RESTORE_RATE, {"url", "shared_filesystem_url"}}});
  // source: delegate_type has no default and is required, so its null default never reaches a
  // request. location names the delegated repository.
  kinds.push_back(
      {.type = "source",
       .short_help = "Source-Only Repository",
       .help = "Create a source-only repository.",
       .options = {name_option(),
                   choice("delegate_type", "Delegated repository type.",
                          {"azure", "gcs", "s3", "fs"}, nullptr, true),
                   required_text("location",
                                 "For Source-Only, specify the delegated repository name here"),
                   compress(), chunk_size(), max_snapshots(), max_restore_rate(),
                   max_snapshot_rate(), readonly(), verify()},
       .settings = {{"chunk_size", "chunk_size"}, {"compress", "compress"},
                    {"delegate_type", "delegate_type"}, {"location", "location"}, SNAPSHOT_COUNT,
                    RESTORE_RATE, SNAPSHOT_RATE, {"readonly", "readonly"}}});
  return kinds;
}

}  // namespace

// A function-local static, built once on the first call with thread-safe initialization and never
// moved afterwards. Callers may therefore hold references and pointers into it for the life of the
// program.
const std::vector<RepositoryKind>& repository_kinds() {
  static const std::vector<RepositoryKind> kinds = make_kinds();
  return kinds;
}

// Linear search with an exact, case-sensitive match on type, so "FS" is unknown and throws.
const RepositoryKind& repository_kind(std::string_view type) {
  const auto& kinds = repository_kinds();
  const auto found = std::find_if(kinds.begin(), kinds.end(),
                                  [&](const RepositoryKind& k) { return k.type == type; });
  if (found == kinds.end())
    throw InvalidValueError(fmt::format("Unknown repository kind: {}", type));
  return *found;
}

// Keyed by option name, not settings key. No kind in the table repeats an option name, so nothing
// is overwritten.
Object option_defaults(const RepositoryKind& kind) {
  Object values;
  for (const auto& option : kind.options) values[option.name] = option.default_value;
  return values;
}

// Walks the kind's settings rather than the values, so the request carries exactly those keys in
// that order and ignores extras such as name and verify. A key whose option is absent from values
// is sent as null.
Object create_request(const RepositoryKind& kind, const Object& values) {
  Object settings;
  for (const auto& [key, option] : kind.settings) {
    const Value* given = values.if_contains(option);
    Value value = given ? *given : Value(nullptr);
    if (option == "buffer_size" && value.is_string() && value.get_string().empty())
      value = nullptr;
    settings[key] = std::move(value);
  }
  // For fs with only name and location "/mnt/backups" given, the settings are: location
  // "/mnt/backups", compress true, chunk_size null, max_number_of_snapshots 2147483647, both rates
  // "20mb", and readonly false.
  return Object{{"type", kind.type}, {"settings", std::move(settings)}};
}

}  // namespace sorvak::repomgr
