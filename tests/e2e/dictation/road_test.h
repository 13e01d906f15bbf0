#pragma once
// The fixture of the dictation road tests: skips outside scripts/with-test-session, and runs the
// rig (road_rig.h) with the options a test asks for.
#include <gtest/gtest.h>

#include <optional>

#include "e2e/dictation/road_rig.h"
#include "support/temp_dir.h"

namespace brindlex::road {

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("BRINDLEX_INSIDE_SESSION") == nullptr) {
      GTEST_SKIP() << "needs scripts/with-test-session (Xvfb, D-Bus, PulseAudio with vmic)";
    }
    for (const auto& program : {kProgram, kFakeProvider, kTargetWindow}) {
      ASSERT_TRUE(fs::exists(program)) << program;
    }
  }
  void TearDown() override {
    // Never leave keys down for the next test.
    if (rig_) run_command({"xdotool", "keyup", "space", "keyup", "ctrl+shift"});
    rig_.reset();
  }

  void start(RoadOptions options = {}) {
    rig_.emplace(dir_.path(), std::move(options));
    ASSERT_EQ(rig_->failure, "");
  }

  testing::TempDir dir_;
  std::optional<RoadRig> rig_;
};

}  // namespace brindlex::road
