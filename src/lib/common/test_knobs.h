#pragma once
// The environment variables through which a test build's tests shorten a bound or redirect an
// address: all of them are named and read here. A release build reads none of them (every knob
// reads as unset there), so its behaviour never depends on the environment this way.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindlex {

enum class TestKnob {
  openai_base,              // BRINDLEX_TEST_OPENAI_BASE: the OpenAI API's base address
  groq_base,                // BRINDLEX_TEST_GROQ_BASE: the Groq API's base address
  ca_file,                  // BRINDLEX_TEST_CA_FILE: a certificate file trusted beside the system's
  stall_ms,                 // BRINDLEX_TEST_STALL_MS: how long a request may move (almost) nothing
  template_library_base,    // BRINDLEX_TEMPLATE_LIBRARY_BASE: the template packs' address
  support_report_endpoint,  // BRINDLEX_SUPPORT_REPORT_ENDPOINT: where reports are sent
  update_endpoint,          // BRINDLEX_TEST_UPDATE_ENDPOINT: the release manifest's address
  update_pubkey,            // BRINDLEX_TEST_UPDATE_PUBKEY: the key releases are checked against
  keyring_bound_ms,         // BRINDLEX_TEST_KEYRING_BOUND_MS: how long a keyring call may take
  trial_bound_ms,           // BRINDLEX_TEST_TRIAL_BOUND_MS: how long a new version may take to start
  recording_limit_ms,       // BRINDLEX_TEST_RECORDING_LIMIT_MS: "WARNING,GRACE" of the recording limit
  rename_step,              // BRINDLEX_TEST_RENAME_STEP: an install rename after which to stop
  control_socket,           // BRINDLEX_TEST_CONTROL: the end-to-end tests' control socket
};

// The variable's name.
std::string_view test_knob_variable(TestKnob knob);

// Reads one environment variable (the process environment, or a service standing in for it).
using EnvironmentRead = std::function<std::optional<std::string>(std::string_view name)>;

// The knob's text when set and not empty, in a test build only.
std::optional<std::string> test_knob(TestKnob knob);
std::optional<std::string> test_knob(TestKnob knob, const EnvironmentRead& read);

// `fallback`, or in a test build the positive whole number of milliseconds the knob holds.
std::chrono::milliseconds test_bound(TestKnob knob, std::chrono::milliseconds fallback);

}  // namespace brindlex
