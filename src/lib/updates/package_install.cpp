/*
 * Installs a .tar.gz package into a per-user folder and reports what was done. The package is
 * unpacked and synced in a folder of its own; then, under the install lock, it is renamed into
 * versions/, written to the install record, and `current` is set. That order matters: the record
 * names a folder only once it is in place, and the link is touched only after the record is
 * written. A version that already works stays the good one while the new one waits for its trial
 * start. The launcher and menu entry come last and may fail without failing the install, and the
 * command at the end wraps all this for a terminal.
 */
#include "updates/package_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "common/desktop_entry_text.h"
#include "common/identity.h"
#include "embedded_config/app_context.h"
#include "updates/install_files.h"
#include "updates/install_record.h"
#include "updates/program_check.h"
#include "updates/release_manifest.h"

namespace brindlex {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string errno_text(int error) { return std::strerror(error); }

// The path's parts with "." parts and a leading "./" dropped; nullopt when the path is absolute
// or climbs with "..".
std::optional<std::vector<std::string_view>> relative_parts(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  // The parts are views into `path`, so the caller's text must outlive them. "./bin//brindlex"
  // gives "bin" and "brindlex"; only a whole part of ".." is refused, so "a..b" passes.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// An empty list gives an empty string, which unpack_entries takes as the package's own top folder.
std::string join_parts(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

// Cuts line ends and spaces at the end only, so a version file ending in a line feed compares
// equal to the bare version.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

Status make_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("could not create " + folder.string() + ": " + error.message());
  return {};
}

std::string desktop_entry_text(const InstallLayout& layout, const fs::path& program) {
  // The icon path goes through `current`, so the entry need not be rewritten when another version
  // takes over.
  const fs::path icon = layout.current() / "share/icons/hicolor/32x32/apps" / (std::string(kIdentifier) + ".png");
  std::string text = "[Desktop Entry]\nType=Application\nName=Brindlex\nComment=Brindlex desktop voice typing app\n";
  text += "Exec=" + desktop_exec_line(program.string()) + "\n";
  text += "Icon=" + desktop_string_value(icon.string()) + "\n";
  text += "Terminal=false\nCategories=Utility;Accessibility;\nStartupNotify=false\n";
  return text;
}

// The optional parts after a switch: each failure is one sentence of its own.
std::vector<std::string> write_user_entries(const UserInstallPaths& paths) {
  // The two parts are tried independently: a launcher that cannot be written does not keep the
  // menu entry from being written.
  std::vector<std::string> left_undone;
  auto launcher = [&]() -> Status {
    if (std::string problem = foreign_launcher_problem(paths); !problem.empty()) return fail(problem);
    BRINDLEX_TRY_VOID(make_folders(paths.launcher.parent_path()));
    // The link leads to the program through `current`, so it follows a later switch of versions by
    // itself.
    return replace_link(paths.launcher, paths.layout.current_program().string());
  };
  auto menu_entry = [&]() -> Status {
    const fs::path program = entry_program(paths);
    BRINDLEX_TRY_VOID(make_folders(paths.desktop_entry.parent_path()));
    return write_file_atomically(paths.desktop_entry, desktop_entry_text(paths.layout, program), 0644);
  };
  // The launcher goes first because entry_program() may pick it for the menu entry, and does so
  // only when the link already exists.
  if (auto written = launcher(); !written) left_undone.push_back("the launcher was not written: " + written.error());
  if (auto written = menu_entry(); !written) {
    left_undone.push_back("the menu entry was not written: " + written.error());
  }
  return left_undone;
}

// Used to clean up after a failure; its own errors are dropped so that the caller reports the
// first one.
void remove_tree(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Copies the entries one by one from the reader to the disk, each checked before it is written.
// The first bad entry ends the work and leaves a partial tree behind, which unpack_package()
// removes.
Status unpack_entries(archive* reader, const fs::path& destination) {
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!writer) return fail("out of memory");
  // Paths are made absolute under the destination after archive_entry_problem() has checked them,
  // and links may only point downward, so nothing reached through a link leaves the folder.
  // An existing entry is unlinked before it is replaced, never written through.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK);
  std::size_t entries = 0;
  std::size_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int next = archive_read_next_header(reader, &entry);
    if (next == ARCHIVE_EOF) break;
    // Warnings are refused too: anything but ARCHIVE_OK counts as damage.
    if (next != ARCHIVE_OK) {
      const char* why = archive_error_string(reader);
      return fail(std::string("the package is damaged: ") + (why ? why : "unreadable entry"));
    }
    // Counted before the test, so exactly kMaxPackageEntries entries pass; the top folder "./"
    // counts as one.
    if (++entries > kMaxPackageEntries) return fail("the package has too many entries");
    const char* path_text = archive_entry_pathname(entry);
    // A missing name becomes an empty one, which archive_entry_problem() refuses.
    const std::string path = path_text ? path_text : "";
    // Stays '?' for types not named below, such as devices, and is then refused by
    // archive_entry_problem().
    char kind = '?';
    std::string link;
    // Asked before the file type, since a hard link entry can also carry the type of a regular
    // file and would then be taken for one.
    if (const char* hard = archive_entry_hardlink(entry)) {
      kind = 'h';
      link = hard;
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
          kind = 'f';
          break;
        case AE_IFDIR:
          kind = 'd';
          break;
        case AE_IFLNK:
          kind = 'l';
          if (const char* target = archive_entry_symlink(entry)) link = target;
          break;
        default:
          break;
      }
    }
    if (std::string problem = archive_entry_problem(kind, path, link); !problem.empty()) {
      return fail("the package holds an entry that may not be unpacked (" + problem + ")");
    }
    // relative_parts() has a value here, because archive_entry_problem() has already refused each
    // path for which it has none.
    const std::string relative = join_parts(*relative_parts(path));
    if (relative.empty()) continue;  // the tree's own top folder, "./"
    if (kind == 'f') {
      const la_int64_t size = archive_entry_size(entry);
      // Subtracting from the limit avoids the overflow that total + size could have, and total
      // never passes the limit, so the difference cannot wrap. With a limit of 100 and a total of
      // 70, a size of 30 passes and 31 is refused. Negative sizes are sorted out before the cast.
      if (size < 0 || static_cast<std::size_t>(size) > kMaxUnpackedBytes - total) {
        return fail("the package unpacks to more than 1 GiB");
      }
      total += static_cast<std::size_t>(size);
    }
    archive_entry_set_pathname(entry, (destination / relative).c_str());
    // A hard link's target is counted from the package's top, so it moves under the destination
    // like the path. A symbolic link's target is relative to its own folder and stays as it is.
    if (kind == 'h') archive_entry_set_hardlink(entry, (destination / join_parts(*relative_parts(link))).c_str());
    // Plain permissions only: no set-user-id, set-group-id or sticky bits, nothing writable by others.
    const mode_t perm = archive_entry_perm(entry) & 0755;
    // The owner's bits are added so that files can still be created in the folder and the tree can
    // be removed later: a folder of 0555 becomes 0755, a file of 0444 becomes 0644.
    archive_entry_set_perm(entry, kind == 'd' ? (perm | 0700) : (perm | 0600));
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      const char* why = archive_error_string(writer.get());
      return fail("could not unpack " + relative + ": " + (why ? why : "write failed"));
    }
    if (kind == 'f' && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        // The block belongs to the reader and holds only until the next read, so it is written out
        // at once, at the offset that came with it.
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) {
          const char* why = archive_error_string(reader);
          return fail(std::string("the package is damaged: ") + (why ? why : "unreadable data"));
        }
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
          const char* why = archive_error_string(writer.get());
          return fail("could not unpack " + relative + ": " + (why ? why : "write failed"));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      const char* why = archive_error_string(writer.get());
      return fail("could not unpack " + relative + ": " + (why ? why : "write failed"));
    }
  }
  // Folder times and permissions can be held back until their files are written and are then
  // applied on closing, so an error here still means a failed unpack.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    const char* why = archive_error_string(writer.get());
    return fail(std::string("could not finish unpacking: ") + (why ? why : "write failed"));
  }
  return {};
}

// Tells whether an unpacked tree is a usable package and which version it is. install_package()
// uses the returned text as the folder name under versions/.
Result<std::string> read_tree_version(const fs::path& tree) {
  const fs::path program = tree / std::string(kPackageProgram);
  struct stat info {};
  // lstat does not follow links, so a symbolic link in the program's place is refused, as is a
  // file its owner may not execute.
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return fail("the package holds no program (bin/brindlex)");
  }
  const fs::path version_file = tree / std::string(kPackageVersionFile);
  // The size limit comes before the read, so at most a short text is loaded; 256 bytes still pass.
  if (::lstat(version_file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 256) {
    return fail("the package names no version (share/brindlex/version)");
  }
  std::ifstream in(version_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text = trimmed(std::move(text));
  if (!parse_semantic_version(text)) return fail("the package's version \"" + text + "\" is not a version");
  return text;
}

}  // namespace

std::optional<UserInstallPaths> user_install_paths(
    const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  // A variable that is set but empty counts as not set.
  auto non_empty = [&](std::string_view name) -> std::optional<std::string> {
    auto value = getenv(name);
    if (value && !value->empty()) return value;
    return std::nullopt;
  };
  const auto home = non_empty("HOME");
  fs::path data_home;
  // A relative XDG_DATA_HOME is ignored and HOME decides: HOME=/home/u gives /home/u/.local/share.
  if (auto xdg = non_empty("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    data_home = *xdg;
  } else if (home) {
    data_home = fs::path(*home) / ".local/share";
  } else {
    return std::nullopt;
  }
  // HOME is needed even when XDG_DATA_HOME gave the data folder, because the launcher goes under
  // HOME.
  if (!home) return std::nullopt;
  UserInstallPaths paths;
  paths.layout.root = data_home / std::string(kIdentifier);
  paths.launcher = fs::path(*home) / ".local/bin/brindlex";
  paths.desktop_entry = data_home / "applications" / (std::string(kIdentifier) + ".desktop");
  return paths;
}

// Works upward by the folder names: /r/versions/1.2.0/bin/brindlex gives the root /r. The version
// folder may have any name.
std::optional<InstallLayout> install_of_program(const fs::path& program) {
  const fs::path bin = program.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path versions = version.parent_path();
  if (program.filename() != "brindlex" || bin.filename() != "bin" || versions.filename() != "versions") {
    return std::nullopt;
  }
  InstallLayout layout{versions.parent_path()};
  std::error_code error;
  // The names alone could fit by chance, so the root must also hold a `current` link; if that
  // cannot be looked up, there is no install either.
  if (!fs::is_symlink(layout.current(), error)) return std::nullopt;
  return layout;
}

// Returns an empty string when the entry may be unpacked, else a phrase that unpack_entries() puts
// in brackets in its error. `link` matters only for the kinds 'l' and 'h'.
std::string archive_entry_problem(char kind, std::string_view path, std::string_view link) {
  // Appended, not "\"" + std::string: GCC 12 warns falsely (-Wrestrict) at -O3.
  const std::string quoted = std::string("\"").append(path).append("\"");
  if (path.empty()) return "an entry without a name";
  // relative_parts() refuses absolute paths as well; this test comes first to give them a message
  // of their own.
  if (path.starts_with('/')) return quoted + " is an absolute path";
  auto parts = relative_parts(path);
  if (!parts) return quoted + " climbs out with \"..\"";
  switch (kind) {
    case 'f':
    case 'd':
      return {};
    case 'l': {
      // Links point downward from their own folder only: no absolute target, no "..".
      if (link.empty() || link.starts_with('/') || !relative_parts(link) || relative_parts(link)->empty()) {
        return quoted + " links outside the package (\"" + std::string(link) + "\")";
      }
      return {};
    }
    case 'h': {
      auto target = relative_parts(link);
      if (link.empty() || !target || target->empty()) {
        return quoted + " links outside the package (\"" + std::string(link) + "\")";
      }
      return {};
    }
    default:
      return quoted + " is a device, FIFO or socket";
  }
}

// The destination must not exist yet, but its parent must. On success the tree stays there and its
// version is returned; on a failure after the mkdir the folder is removed again.
Result<std::string> unpack_package(std::string_view package, const fs::path& destination) {
  // mkdir fails on an existing folder, so a tree that belongs to someone else is neither unpacked
  // into nor deleted by the cleanup below.
  if (::mkdir(destination.c_str(), 0755) != 0) {
    return fail("could not create " + destination.string() + ": " + errno_text(errno));
  }
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  if (!reader) {
    remove_tree(destination);
    return fail("out of memory");
  }
  // Only gzip and tar are switched on, so libarchive does not try its other formats on the
  // package.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  Status unpacked;
  // The reader works on the caller's bytes without copying them, so `package` must stay alive
  // until unpacking ends.
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    const char* why = archive_error_string(reader.get());
    unpacked = fail(std::string("the package is not a .tar.gz: ") + (why ? why : "unreadable"));
  } else {
    unpacked = unpack_entries(reader.get(), destination);
  }
  // The version is read only from a fully unpacked tree; otherwise the unpacking error is passed
  // on.
  Result<std::string> version = unpacked ? read_tree_version(destination) : Result<std::string>(fail(unpacked.error()));
  if (!version) remove_tree(destination);
  return version;
}

fs::path entry_program(const UserInstallPaths& paths) {
  const fs::path program = paths.layout.current_program();
  if (program.string().find('%') == std::string::npos) return program;
  // A path with a '%' can only be started through /bin/sh (desktop_exec_line): the launcher,
  // when its path holds none, makes the plainer entry.
  std::error_code error;
  // The launcher is taken only when it is a link that leads into this install; otherwise the entry
  // would start a program that is not ours. Failing that, the path with the '%' is used after all.
  if (paths.launcher.string().find('%') == std::string::npos && fs::is_symlink(paths.launcher, error) &&
      foreign_launcher_problem(paths).empty()) {
    return paths.launcher;
  }
  return program;
}

// An empty result means the launcher's place is free or already holds a link into this install, so
// it may be written.
std::string foreign_launcher_problem(const UserInstallPaths& paths) {
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link is still seen as a link.
  const auto status = fs::symlink_status(paths.launcher, error);
  if (error || status.type() == fs::file_type::not_found) return {};
  if (status.type() == fs::file_type::symlink) {
    const std::string target = fs::read_symlink(paths.launcher, error).string();
    // The closing slash keeps a sibling folder out: without it the root /d/app would also match
    // /d/app2/bin.
    const std::string root = paths.layout.root.string() + "/";
    if (!error && target.starts_with(root)) return {};
  }
  return paths.launcher.string() + " already exists and is not Brindlex's link; move it away and install again";
}

// With expected_version this is an offered update: the package must be that version and newer than
// what is there. Without it any version is placed, also the same or an older one. When stop_after
// returns true for a step, the install ends there with outcome.stopped set and leaves the files as
// they are.
Result<InstallOutcome> install_package(const UserInstallPaths& paths, std::string_view package,
                                       std::optional<std::string_view> expected_version,
                                       const std::function<bool(InstallStep)>& stop_after) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const InstallLayout& layout = paths.layout;
  auto stops = [&](InstallStep step) { return stop_after && stop_after(step); };
  InstallOutcome outcome;
  auto stopped = [&]() -> Result<InstallOutcome> {
    outcome.stopped = true;
    return outcome;
  };

  BRINDLEX_TRY_VOID(make_folders(layout.versions()));
  (void)remove_stale_folders(layout);  // only what ended processes left: no lock needed
  // Placed inside versions/ so that the later move into place is a rename within one folder, not a
  // copy that could be seen half done.
  const fs::path incoming = layout.versions() / (std::string(kIncomingPrefix) + unique_suffix());
  BRINDLEX_TRY(outcome.version, unpack_package(package, incoming));
  const auto unpacked = Clock::now();
  outcome.unpack_time = std::chrono::duration_cast<std::chrono::microseconds>(unpacked - started);
  // Compared as text, so even two spellings of an equal version count as different.
  if (expected_version && outcome.version != *expected_version) {
    remove_tree(incoming);
    return fail("the package is version " + outcome.version + ", not the offered " + std::string(*expected_version));
  }
  if (stops(InstallStep::unpacked)) return stopped();

  // The whole tree reaches the disk before anything names it: one syncfs for the file system.
  if (const int fd = ::open(incoming.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    const bool synced = ::syncfs(fd) == 0;
    // Saved before close(), which may change errno.
    const int error = errno;
    ::close(fd);
    if (!synced) {
      remove_tree(incoming);
      return fail("could not write the new version to disk: " + errno_text(error));
    }
  }
  outcome.sync_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - unpacked);
  if (stops(InstallStep::synced)) return stopped();

  // The work so far touched a folder of its own; from here on `current`, the record and the names
  // in versions/ are shared with other installs.
  auto lock = InstallLock::acquire(layout.root);
  if (!lock) {
    remove_tree(incoming);
    return fail(lock.error());
  }
  // Needs the lock: another install's folder is also unrecorded for a moment, between its rename
  // into place and the writing of its record.
  for (const std::string& name : remove_unrecorded_versions(layout)) {
    outcome.log_lines.push_back("updates: removed versions/" + name + ", left by an install that was ended");
  }
  // A `current` that is no link (a restore that followed links made it a folder) is moved
  // aside with the other half-made folders, and linked again below.
  std::error_code error;
  const auto current_type = fs::symlink_status(layout.current(), error).type();
  if (!error && current_type != fs::file_type::not_found && current_type != fs::file_type::symlink) {
    const fs::path aside = layout.versions() / (std::string(kSetAsidePrefix) + unique_suffix());
    if (rename_step(layout.current(), aside) != 0) {
      // Read before remove_tree(), whose calls may overwrite errno.
      const int why = errno;
      remove_tree(incoming);
      return fail("could not move " + layout.current().string() + " (not a link) aside: " + errno_text(why));
    }
    outcome.repaired =
        layout.current().string() + " was not a link; it was moved aside to versions/" + aside.filename().string();
  }
  InstallRecord record =
      load_install_record(layout, [&](std::string line) { outcome.log_lines.push_back(std::move(line)); });
  const std::string in_use = current_folder(layout);
  // The version to fall back to: the recorded good one, else the one `current` names.
  std::string good = is_usable_folder(layout, record.good) ? record.good : "";
  // A version still on trial has not proved that it starts, so it is not taken as the good one. If
  // `current` and record.trying both name 2.0.0 and no good version is usable, `good` stays empty
  // and this install is handled like a first one.
  if (good.empty() && is_usable_folder(layout, in_use) && in_use != record.trying) good = in_use;
  if (expected_version) {
    // Checked again here, under the lock: a newer version may have been installed since the offer.
    const auto offered = parse_semantic_version(outcome.version);
    const std::string pending = is_usable_folder(layout, record.trying) ? record.trying : "";
    // The offer must be newer than each of these. Offered 1.3.0 with 1.2.0 in use and 1.3.0
    // pending: the first comparison passes, the last finds the same version already waiting for
    // its trial. With 1.4.0 in use the offer is refused at once.
    for (const std::string& folder : {in_use, good, pending}) {
      const auto there = parse_semantic_version(folder_version(layout, folder));
      // A folder whose version cannot be read gives nothing to compare with and does not block the
      // update.
      if (!offered || !there) continue;
      const int order = compare_semantic_versions(*offered, *there);
      if (order > 0) continue;
      remove_tree(incoming);
      // Two presses of "Update now" at once: the other one placed this version first.
      if (order == 0 && folder == pending) return fail("the update to " + outcome.version + " is already under way");
      if (order == 0) return fail("Brindlex " + outcome.version + " is already installed");
      return fail("a newer version than " + outcome.version + " is already installed");
    }
  }

  // A folder of its own: the version's name when free, else the version with a unique suffix
  // (a reinstall of the version `current` names leaves that folder where it is).
  outcome.folder = outcome.version;
  // symlink_status also finds a dangling link, so a name taken by one counts as taken.
  if (fs::exists(fs::symlink_status(layout.versions() / outcome.folder))) {
    outcome.folder = outcome.version + "_" + unique_suffix();
  }
  const fs::path target = layout.versions() / outcome.folder;
  // RENAME_NOREPLACE makes the rename fail if the name has been taken since the test above,
  // instead of replacing what is there.
  if (rename_step(incoming, target, RENAME_NOREPLACE) != 0) {
    const int why = errno;
    remove_tree(incoming);
    return fail("could not move the new version into place: " + errno_text(why));
  }
  // Comes between the rename and the record, so that the record does not name a folder whose new
  // name could still be lost.
  sync_folder(layout.versions());
  if (stops(InstallStep::placed)) return stopped();

  // Recorded as the version to try, with the good one kept to fall back to. `current` moves to
  // it only when its own start confirms; with no good version to keep (a first install), it is
  // the good one at once, as there is nothing to fall back to.
  if (good.empty()) {
    // The refused version is the one thing carried over; all else in the old record speaks of
    // versions that can no longer be used.
    const std::string refused = record.refused;
    record = InstallRecord{};
    record.good = outcome.folder;
    record.refused = refused;
  } else {
    // The trial fields are reset together with record.trying; otherwise the attempts of an earlier
    // trial would count against the new version.
    record.good = good;
    record.trying = outcome.folder;
    record.attempted = false;
    record.retried = false;
    record.trial_pid = 0;
    record.ended.clear();
  }
  if (auto written = write_install_record(layout, record); !written) {
    // The record does not name the folder, so it would only be left over in versions/.
    remove_tree(target);
    return fail(written.error());
  }
  if (stops(InstallStep::recorded)) return stopped();

  // With 1.2.0 good and 1.3.0 new, `current` stays at or returns to 1.2.0 while the record holds
  // 1.3.0 to try. On a first install it goes straight to 1.3.0.
  const std::string link_to = good.empty() ? outcome.folder : good;
  if (in_use != link_to) {
    // The target is relative to the install root, where both `current` and versions/ lie, so it
    // holds no absolute path.
    if (auto switched = replace_link(layout.current(), "versions/" + link_to); !switched) {
      if (good.empty()) remove_tree(target);
      return fail(switched.error());
    }
  }
  // Tells whether `current` names the new version, not whether the link was rewritten: relinking
  // it to the good version leaves this false.
  outcome.switched = good.empty();
  outcome.good = good;
  if (stops(InstallStep::switched)) return stopped();
  // Comes after the link is set, as both entries lead through `current`. What fails here is listed
  // for the user and the install still counts as done.
  outcome.left_undone = write_user_entries(paths);
  outcome.total_time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  return outcome;
}

// Returns the exit status: 1 when nothing could be installed, 0 once the version is in place, even
// if a warning or an optional part left undone is printed.
int install_package_command(const fs::path& package_file) {
  std::ifstream in(package_file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "brindlex: cannot read %s\n", package_file.c_str());
    return 1;
  }
  std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paths = user_install_paths([](std::string_view name) -> std::optional<std::string> {
    // The copy adds the closing zero that std::getenv needs and a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
  if (!paths) {
    std::fprintf(stderr, "brindlex: HOME is not set; cannot find the per-user install folder\n");
    return 1;
  }
  // Asked before any work, so here a foreign launcher stops the install; inside install_package()
  // it would only leave the launcher undone.
  if (std::string problem = foreign_launcher_problem(*paths); !problem.empty()) {
    std::fprintf(stderr, "brindlex: nothing was installed: %s\n", problem.c_str());
    return 1;
  }
  // No expected version, so a reinstall or a step back to an older version is possible by hand.
  auto installed = install_package(*paths, package, std::nullopt);
  if (!installed) {
    std::fprintf(stderr, "brindlex: the install failed: %s\n", installed.error().c_str());
    return 1;
  }
  for (const std::string& line : installed->log_lines) std::printf("%s\n", line.c_str());
  // The version kept as good may be the one that no longer starts (the reason to install again):
  // the new one then takes its place at once instead of at the next start, which could not run.
  if (!installed->switched) {
    auto replaced = replace_unstartable_good(paths->layout, installed->folder,
                                             [](const fs::path& program) { return program_self_check(program); });
    // Three results: an error is only a warning, as the new version is already in place; an empty
    // text means nothing was replaced; any other text tells what was repaired.
    if (!replaced) {
      std::printf("Warning: %s\n", replaced.error().c_str());
    } else if (!replaced->empty()) {
      std::printf("Repaired: %s\n", replaced->c_str());
      // Makes the report below say that `current` names the new folder, instead of announcing a
      // switch at the next start.
      installed->switched = true;
    }
  }
  if (!installed->repaired.empty()) std::printf("Repaired: %s\n", installed->repaired.c_str());
  // Where `current` stands first: that holds whatever happens to the optional parts after it.
  if (installed->switched) {
    std::printf("Brindlex %s installed in %s (current -> versions/%s)\n", installed->version.c_str(),
                paths->layout.root.c_str(), installed->folder.c_str());
  } else {
    std::printf(
        "Brindlex %s installed in %s (versions/%s); the next start runs it, and current -> versions/%s "
        "until it has started\n",
        installed->version.c_str(), paths->layout.root.c_str(), installed->folder.c_str(), installed->good.c_str());
  }
  for (const std::string& undone : installed->left_undone) std::printf("Not done: %s\n", undone.c_str());
  // Shown only when both optional parts were written, since the launcher may be the one that is
  // missing.
  if (installed->left_undone.empty()) std::printf("Start it with: %s\n", paths->launcher.c_str());
  // The counts are microseconds: 12345 prints as 12.3 ms. The total was taken at the end of
  // install_package(), so a replacement of the good version above is not in it.
  std::printf("Install time: %.1f ms (unpack %.1f ms, sync to disk %.1f ms)\n",
              static_cast<double>(installed->total_time.count()) / 1000.0,
              static_cast<double>(installed->unpack_time.count()) / 1000.0,
              static_cast<double>(installed->sync_time.count()) / 1000.0);
  return 0;
}

}  // namespace brindlex
