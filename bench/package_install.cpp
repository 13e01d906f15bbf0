// Figures of the per-user install of a release-sized package (a 64 MiB program and 200 small
// files): unpack, the sync of the unpacked tree to disk before `current` is switched, and the
// whole install, for a first install and for updates beside it. Prints figures; never fails.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/tar_builder.h"
#include "support/temp_dir.h"
#include "updates/package_install.h"

namespace {

double ms(std::chrono::microseconds time) { return static_cast<double>(time.count()) / 1000.0; }

}  // namespace

int main() {
  using namespace brindlex;
  testing::TempDir dir;
  const auto paths = user_install_paths([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return (dir / "home").string();
    if (name == "XDG_DATA_HOME") return (dir / "data").string();
    return std::nullopt;
  });
  if (!paths) return 0;
  std::mt19937 random(7);
  std::string program(std::size_t{64} << 20, '\0');
  for (std::size_t i = 0; i < program.size(); i += 4) {
    const auto word = random();
    for (std::size_t j = 0; j < 4 && i + j < program.size(); ++j) program[i + j] = static_cast<char>(word >> (8 * j));
  }
  std::printf("package install (64 MiB program + 200 files)\n");
  for (const char* version : {"0.4.7", "0.4.8", "0.4.9"}) {
    auto entries = testing::package_tree(version);
    entries[1].content = program;
    for (int i = 0; i < 200; ++i)
      entries.push_back({'f', "share/brindlex/page-" + std::to_string(i), std::string(4096, 'p')});
    const std::string package = testing::make_tar_gz(entries);
    auto installed = install_package(*paths, package, std::nullopt);
    if (!installed) {
      std::printf("  %s: failed: %s\n", version, installed.error().c_str());
      continue;
    }
    std::printf("  %s: total %.1f ms, unpack %.1f ms, sync to disk %.1f ms\n", version, ms(installed->total_time),
                ms(installed->unpack_time), ms(installed->sync_time));
  }
  return 0;
}
