/*
 * Holds the fixed records of the two windows in one constant array, which both lookup functions
 * read; fields that make_main and make_hud leave alone keep the struct's defaults.
 */
#include "embedded_config/window_definition.h"

#include <array>

namespace brindlex {
namespace {

constexpr WindowDefinition make_main() {
  WindowDefinition w;
  w.label = kMainWindowLabel;
  w.url = "index.html";
  w.title = "Brindlex";
  w.width = 980;
  w.height = 700;
  w.min_width = 840;
  w.min_height = 560;
  return w;
}

// Created hidden and unfocused, so it appears only once something shows it.
constexpr WindowDefinition make_hud() {
  WindowDefinition w;
  w.label = kHudWindowLabel;
  w.url = "hud.html";
  w.title = "Brindlex listening";
  w.width = 220;
  w.height = 64;
  w.visible = false;
  w.focus = false;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

const std::array<WindowDefinition, 2> kWindows = {make_main(), make_hud()};

}  // namespace

std::span<const WindowDefinition> window_definitions() { return kWindows; }

// The pointer leads into the constant array and must not be freed; labels are compared exactly.
const WindowDefinition* find_window_definition(std::string_view label) {
  for (const WindowDefinition& w : kWindows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace brindlex
