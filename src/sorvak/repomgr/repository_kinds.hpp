// The six kinds of snapshot repository that `vn_repo_mgr create` makes: the options each kind
// takes (in the order its help lists them), their defaults and choices, and the settings keys
// they fill (in the order the creation request carries them).
//
//   const RepositoryKind& fs = repository_kind("fs");
//   Object values = option_defaults(fs);           // then the parsed command line over it
//   values["name"] = "backups"; values["location"] = "/mnt/backups";
//   Object request = create_request(fs, values);   // {'type': 'fs', 'settings': {...}}
#pragma once

#include "sorvak/core/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak::repomgr {

enum class RepoOptionKind {
  Text,      // one text
  Number,    // a whole number within [minimum, maximum]
  Choice,    // one of `choices`, spelled exactly
  Flag,      // off unless given
  FlagPair,  // --name / --no-name
};

struct RepoOption {
  std::string name;  // as the command line spells it after "--"
  RepoOptionKind kind = RepoOptionKind::Text;
  std::string help;
  Value default_value = nullptr;  // null: sent as null when not given
  bool show_default = false;
  bool required = false;
  std::vector<std::string> choices{};
  int64_t minimum = 0;
  int64_t maximum = 0;
};

// One settings key and the option that fills it.
struct SettingKey {
  std::string key;
  std::string option;
};

struct RepositoryKind {
  std::string type;        // "azure", "gcs", "s3", "fs", "url", "source"
  std::string short_help;  // shown in the list of `create`
  std::string help;        // shown by `create <kind> --help`
  std::vector<RepoOption> options;
  std::vector<SettingKey> settings;
};

// The kinds in the order `create` lists them.
const std::vector<RepositoryKind>& repository_kinds();

// The kind named `type`; InvalidValueError for any other name.
const RepositoryKind& repository_kind(std::string_view type);

// Every option of the kind with its default (null where it has none), keyed by option name
// with underscores ("max_snapshots").
Object option_defaults(const RepositoryKind& kind);

// The request of `snapshot.create_repository`: {type, settings}, every settings key present
// and in the kind's order. An empty --buffer_size travels as null like an unset --chunk_size:
// the cluster cannot read an empty text as a size and refuses the whole request.
Object create_request(const RepositoryKind& kind, const Object& values);

}  // namespace sorvak::repomgr
