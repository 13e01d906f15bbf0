#pragma once
// The per-user install of release packages. A package is a .tar.gz of a relocatable install tree
// (bin/brindlex, share/brindlex/version, the desktop entry and icons). Each version is unpacked
// into a folder of its own and one link names the version in use:
//
//   <root>/versions/<version>/...     <root> = $XDG_DATA_HOME/app.brindlex.desktop
//   <root>/current -> versions/<version>    (else ~/.local/share/app.brindlex.desktop)
//   ~/.local/bin/brindlex -> <root>/current/bin/brindlex
//   $XDG_DATA_HOME/applications/app.brindlex.desktop.desktop
//
// The same step serves the first install from a package file and the updater.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brindlex {

inline constexpr std::string_view kPackageProgram = "bin/brindlex";
inline constexpr std::string_view kPackageVersionFile = "share/brindlex/version";
inline constexpr std::size_t kMaxUnpackedBytes = std::size_t{1} << 30;  // 1 GiB
inline constexpr std::size_t kMaxPackageEntries = 100000;

struct InstallLayout {
  std::filesystem::path root;
  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  std::filesystem::path current_program() const { return current() / std::string(kPackageProgram); }
};

struct UserInstallPaths {
  InstallLayout layout;
  std::filesystem::path launcher;       // ~/.local/bin/brindlex
  std::filesystem::path desktop_entry;  // <data home>/applications/app.brindlex.desktop.desktop
};

// The places of a per-user install, from XDG_DATA_HOME and HOME as `getenv` answers them;
// nullopt when neither is set.
std::optional<UserInstallPaths> user_install_paths(
    const std::function<std::optional<std::string>(std::string_view)>& getenv);

// The install the program file runs from: `program` (a resolved path) is
// <root>/versions/<version>/bin/brindlex and <root>/current is a link. nullopt otherwise (a
// build folder, for one).
std::optional<InstallLayout> install_of_program(const std::filesystem::path& program);

// Why an archive entry may not be unpacked, or empty when it may. `kind` is the entry's file
// type: 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, anything else (device, FIFO,
// socket) is refused. Paths are the archive's; `link` is the link's target.
std::string archive_entry_problem(char kind, std::string_view path, std::string_view link);

// Unpacks a .tar.gz held in memory into `destination`, which must not exist yet. Any refused
// entry or error removes the half-made folder. Answers the version named by the tree's
// share/brindlex/version file; a tree without bin/brindlex or that file is refused.
Result<std::string> unpack_package(std::string_view package, const std::filesystem::path& destination);

// The steps of an install, in order; a test seam may stop the install right after one, as a
// kill at that point would.
enum class InstallStep { unpacked, synced, placed, recorded, switched };

struct InstallOutcome {
  std::string version;
  std::string folder;                    // under versions/
  bool switched = false;                 // `current` names it already (nothing else had started)
  std::string good;                      // otherwise the version `current` keeps until it has started
  std::string repaired;                  // what was wrong with `current` and was put right
  std::vector<std::string> log_lines;    // a damaged record that was set aside
  std::vector<std::string> left_undone;  // optional parts that failed (launcher, menu entry)
  std::chrono::microseconds unpack_time{}, sync_time{}, total_time{};
  bool stopped = false;  // the test seam stopped it
};

// Installs a package: unpacked into a folder of its own under versions/ (the folder `current`
// names is never moved or replaced), synced to disk, then, under the install lock, placed and
// recorded as the version to try (see install_record.h); `current` switches to it at once only
// when no version that has started is there to keep. A `current` that is no link is moved aside
// and linked again. After that the launcher and menu entry are written, and their failures are
// reported apart. With `expected_version` (an update), a tree of another version is refused, and
// so is one not newer than every version installed, checked under the lock. A failure leaves
// `current` and the versions already there untouched. Leftovers of ended installs go first.
Result<InstallOutcome> install_package(const UserInstallPaths& paths, std::string_view package,
                                       std::optional<std::string_view> expected_version,
                                       const std::function<bool(InstallStep)>& stop_after = {});

// Why the launcher may not be written: it exists and is not a link into this install. Empty
// when it may.
std::string foreign_launcher_problem(const UserInstallPaths& paths);

// The program a menu or login entry names: the install's `current` program, else, when that path
// holds a '%' (which an entry can only start through /bin/sh), the launcher if it is ours and
// holds none.
std::filesystem::path entry_program(const UserInstallPaths& paths);

// The command line's "--install FILE": installs a package file for this user. Prints what it did
// (or why it failed) and answers the process's exit status.
int install_package_command(const std::filesystem::path& package_file);

}  // namespace brindlex
