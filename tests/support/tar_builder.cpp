/*
 * Builds gzip-compressed tar archives in memory, with libarchive writing through append() into a
 * string. make_tar_gz() passes on paths, modes and link targets without checking them, so tests
 * can craft unusual archives; package_tree() supplies the entries of an ordinary one.
 */
#include "support/tar_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace brindlex::testing {

namespace {

struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// `data` is the string given to archive_write_open. Returning the full length tells libarchive
// that all bytes were taken.
la_ssize_t append(archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  // Declared before `writer` so that it outlives it: freeing a writer left open by an exception
  // can still send bytes here.
  std::string out;
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_new());
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_add_filter_gzip(writer.get());
  // A last block of 1 byte means no padding after the end of the gzip stream.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open(writer.get(), &out, nullptr, &append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("could not start the archive");
  }
  for (const TarEntry& item : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    switch (item.kind) {
      case 'd':
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.content.c_str());
        break;
      case 'h':
        // In libarchive the link target, not a file type, makes an entry a hard link, so the type
        // stays regular and no data follows.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.content.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdev(entry.get(), 0x0103);
        break;
      case 'p':
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
      default:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The header carries the size and is written before the data, so the size must be known
        // here.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error("bad entry");
    if (item.kind == 'f' && !item.content.empty()) {
      archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
  }
  // Writes the end-of-archive marker and flushes the compressor; `out` is not complete before
  // this.
  archive_write_close(writer.get());
  return out;
}

// Folders come before what they contain. Version "1.2.3" puts "1.2.3" and a newline in the version
// file.
std::vector<TarEntry> package_tree(std::string_view version) {
  return {
      {'d', "bin", {}, 0755},
      {'f', "bin/brindlex", "#!/bin/sh\necho brindlex\n", 0755},
      {'d', "share", {}, 0755},
      {'d', "share/brindlex", {}, 0755},
      {'f', "share/brindlex/version", std::string(version) + "\n", 0644},
  };
}

}  // namespace brindlex::testing
