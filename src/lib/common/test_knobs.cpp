/*
 * Maps each knob to its environment variable and reads it through a replaceable reader. The
 * test_bound overload goes through test_knob, so the build switch there decides for both whether
 * the environment counts.
 */
#include "common/test_knobs.h"

#include <cstdlib>

namespace brindlex {

std::string_view test_knob_variable(TestKnob knob) {
  // Without a default case, compilers that check enum switches can point out a new knob that has
  // no name here.
  switch (knob) {
    case TestKnob::openai_base:
      return "BRINDLEX_TEST_OPENAI_BASE";
    case TestKnob::groq_base:
      return "BRINDLEX_TEST_GROQ_BASE";
    case TestKnob::ca_file:
      return "BRINDLEX_TEST_CA_FILE";
    case TestKnob::stall_ms:
      return "BRINDLEX_TEST_STALL_MS";
    case TestKnob::template_library_base:
      return "BRINDLEX_TEMPLATE_LIBRARY_BASE";
    case TestKnob::support_report_endpoint:
      return "BRINDLEX_SUPPORT_REPORT_ENDPOINT";
    case TestKnob::update_endpoint:
      return "BRINDLEX_TEST_UPDATE_ENDPOINT";
    case TestKnob::update_pubkey:
      return "BRINDLEX_TEST_UPDATE_PUBKEY";
    case TestKnob::keyring_bound_ms:
      return "BRINDLEX_TEST_KEYRING_BOUND_MS";
    case TestKnob::trial_bound_ms:
      return "BRINDLEX_TEST_TRIAL_BOUND_MS";
    case TestKnob::recording_limit_ms:
      return "BRINDLEX_TEST_RECORDING_LIMIT_MS";
    case TestKnob::rename_step:
      return "BRINDLEX_TEST_RENAME_STEP";
    case TestKnob::control_socket:
      return "BRINDLEX_TEST_CONTROL";
  }
  return {};
}

std::optional<std::string> test_knob([[maybe_unused]] TestKnob knob, [[maybe_unused]] const EnvironmentRead& read) {
#ifdef BRINDLEX_TEST_HOOKS
  // An empty value counts as unset, so callers never see an empty text.
  if (auto value = read(test_knob_variable(knob)); value && !value->empty()) return value;
#endif
  return std::nullopt;
}

std::optional<std::string> test_knob(TestKnob knob) {
  return test_knob(knob, [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::chrono::milliseconds test_bound(TestKnob knob, std::chrono::milliseconds fallback) {
  const auto value = test_knob(knob);
  if (!value) return fallback;
  char* end = nullptr;
  const long ms = std::strtol(value->c_str(), &end, 10);
  // The whole text must be a number above zero: "250" gives 250 ms, while "250ms", "0" and "-5"
  // give the fallback.
  if (end != value->c_str() && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  return fallback;
}

}  // namespace brindlex
