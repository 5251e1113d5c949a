// Feeds arbitrary bytes to the action-file reader and, when they read as YAML, to the whole
// validation pass and to the structural filter schema. Every refusal must be one of the
// program's own error kinds; anything else (a crash, a foreign exception, a hang) is a fault.
//
//   ./fuzz_action_file -max_len=4096 -timeout=5 <new-corpus-dir> ../tests/fuzz/corpus/actions
#include "sorvak/actions/registry.hpp"
#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/yaml.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/action_validation.hpp"
#include "sorvak/validators/filter_functions.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    sorvak::configure_logging(sorvak::LogSettings{sorvak::LogLevel::critical, "", sorvak::LogFormat::plain, {}});
    return true;
  }();
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sorvak::Value document;
  try {
    document = sorvak::parse_yaml(text, "fuzz.yml");
  } catch (const sorvak::ConfigurationError&) {
    return 0;
  }
  try {
    sorvak::validate_actions(sorvak::action_catalogue(), document);
  } catch (const sorvak::FailedValidation&) {
  } catch (const sorvak::ConfigurationError&) {
  }
  try {
    sorvak::SchemaCheck(document, sorvak::filterstructure(), "filter", "fuzz").result();
  } catch (const sorvak::FailedValidation&) {
  }
  return 0;
}
