// Builds the page set and the asset table compiled into the program.
//
//   brindlex_asset_gen --ui DIR --dist DIR --source FILE --manifest FILE [--icon PNG]
//
// 1. Page build: every file under DIR/assets/ gets a content-hashed name (entry name, "-", eight
//    characters of url-safe base64 of its SHA-256, extension). References to it — "/assets/NAME" in
//    the pages and "./NAME" in the scripts — are rewritten to the hashed name before the referring
//    file is hashed, so a change anywhere renames every file that depends on it. The result is
//    written to the dist folder (emptied first), pages at its root and the rest under assets/.
// 2. Table: every file of dist, brotli-compressed, placed by a perfect hash (SipHash-1-3 128-bit
//    with key halves 0 and the table key, displacement pairs, slot = (d2 + f1*d1 + f2) mod 2^32
//    mod n), written as C++ source defining brindlex::EMBEDDED_ASSETS.
// 3. Window icon: the PNG, when it exists, decoded to 32 x 32 straight-alpha RGBA rows.
// 4. Manifest: JSON naming every source file's built path and every entry's slot and sizes, for the
//    tests.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded_config/asset_table.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "brindlex_asset_gen: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) die("cannot write " + tmp.string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::array<unsigned char, 32> sha256(const std::string& data) {
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) || len != 32) {
    die("SHA-256 failed");
  }
  return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Eight characters of letters, digits, "-" and "_".
std::string content_hash(const std::string& data) {
  const auto digest = sha256(data);
  std::string b = base64(digest.data(), 6);  // 6 bytes → 8 characters, no padding
  for (char& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return b;
}

std::string brotli(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("brotli compression failed");
  }
  out.resize(size);
  return out;
}

struct Hashes {
  std::uint32_t g, f1, f2;
};

Hashes hash_path(std::uint64_t key, const std::string& path) {
  // The same hash the program's lookup uses, so slots agree by construction.
  const brindlex::SipHash128 h = brindlex::siphash13_128(0, key, path);
  return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

struct PerfectHash {
  std::uint64_t key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<std::size_t> slot_of;  // per input path
};

std::optional<PerfectHash> try_key(std::uint64_t key, const std::vector<std::string>& paths) {
  const std::size_t n = paths.size();
  if (n == 0) return PerfectHash{key, {}, {}};
  const std::size_t buckets = (n + 4) / 5;
  std::vector<Hashes> hashes;
  for (const std::string& p : paths) hashes.push_back(hash_path(key, p));
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) members[hashes[i].g % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
  PerfectHash result{key, std::vector<std::pair<std::uint32_t, std::uint32_t>>(buckets), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::size_t> slots;
        bool ok = true;
        for (std::size_t i : members[b]) {
          const std::uint32_t mixed = d2 + hashes[i].f1 * d1 + hashes[i].f2;
          const std::size_t slot = mixed % n;
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            ok = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < slots.size(); ++k) {
          taken[slots[k]] = true;
          result.slot_of[members[b][k]] = slots[k];
        }
        result.pairs[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

PerfectHash build_perfect_hash(const std::vector<std::string>& paths) {
  std::uint64_t state = 0x6272696e646c6578ull;  // fixed seed: the same pages give the same table
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (auto h = try_key(splitmix64(state), paths)) return *h;
  }
  die("no perfect hash found");
}

struct SourceAsset {
  std::string name;  // "main.js"
  std::string stem;  // "main"
  std::string ext;   // ".js"
  std::string content;
  std::set<std::string> deps;  // other asset names it references
  std::string built;           // "main-XXXXXXXX.js"
};

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Rewrites quoted references "/assets/NAME" and "./NAME" (single or double quotes).
void rewrite_refs(std::string& s, const std::map<std::string, std::string>& built) {
  for (const auto& [name, hashed] : built) {
    for (const char* q : {"\"", "'"}) {
      replace_all(s, std::string(q) + "/assets/" + name + q, std::string(q) + "/assets/" + hashed + q);
      replace_all(s, std::string(q) + "./" + name + q, std::string(q) + "./" + hashed + q);
    }
  }
}

bool references(const std::string& s, const std::string& name) {
  for (const char* q : {"\"", "'"}) {
    if (s.find(std::string(q) + "./" + name + q) != std::string::npos) return true;
    if (s.find(std::string(q) + "/assets/" + name + q) != std::string::npos) return true;
  }
  return false;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// 32 x 32 RGBA, straight alpha, rows top to bottom; empty when the file is missing or unreadable.
std::vector<unsigned char> decode_icon(const std::string& path) {
  if (path.empty() || !fs::exists(path)) return {};
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!loaded) {
    std::cerr << "brindlex_asset_gen: cannot decode " << path << ": " << (error ? error->message : "?") << "\n";
    if (error) g_error_free(error);
    return {};
  }
  GdkPixbuf* sized = (gdk_pixbuf_get_width(loaded) == 32 && gdk_pixbuf_get_height(loaded) == 32)
                         ? GDK_PIXBUF(g_object_ref(loaded))
                         : gdk_pixbuf_scale_simple(loaded, 32, 32, GDK_INTERP_BILINEAR);
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(sized, FALSE, 0, 0, 0);
  std::vector<unsigned char> out;
  if (rgba && gdk_pixbuf_get_n_channels(rgba) == 4 && gdk_pixbuf_get_bits_per_sample(rgba) == 8) {
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    for (int y = 0; y < 32; ++y) out.insert(out.end(), pixels + y * stride, pixels + y * stride + 32 * 4);
  }
  if (rgba) g_object_unref(rgba);
  g_object_unref(sized);
  g_object_unref(loaded);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* required : {"--ui", "--dist", "--source", "--manifest"}) {
    if (!opt.contains(required)) die(std::string("missing ") + required);
  }
  const fs::path ui = opt["--ui"], dist = opt["--dist"];

  // Sources: pages at the root of ui/, everything else under ui/assets/.
  std::vector<SourceAsset> assets;
  std::vector<std::pair<std::string, std::string>> pages;  // name, content
  for (const auto& e : fs::directory_iterator(ui)) {
    if (e.is_regular_file() && e.path().extension() == ".html") {
      pages.emplace_back(e.path().filename().string(), read_file(e.path()));
    }
  }
  if (fs::exists(ui / "assets")) {
    for (const auto& e : fs::directory_iterator(ui / "assets")) {
      if (!e.is_regular_file()) continue;
      SourceAsset a;
      a.name = e.path().filename().string();
      a.stem = e.path().stem().string();
      a.ext = e.path().extension().string();
      a.content = read_file(e.path());
      assets.push_back(std::move(a));
    }
  }
  std::sort(pages.begin(), pages.end());
  std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& a : assets) {
    for (const auto& b : assets) {
      if (a.name != b.name && references(a.content, b.name)) a.deps.insert(b.name);
    }
  }

  // Name the assets in dependency order.
  std::map<std::string, std::string> built;  // source name → hashed name
  while (built.size() < assets.size()) {
    bool progress = false;
    for (auto& a : assets) {
      if (built.contains(a.name)) continue;
      if (!std::all_of(a.deps.begin(), a.deps.end(), [&](const std::string& d) { return built.contains(d); })) {
        continue;
      }
      rewrite_refs(a.content, built);
      a.built = a.stem + "-" + content_hash(a.content) + a.ext;
      built[a.name] = a.built;
      progress = true;
    }
    if (!progress) {
      std::string stuck;
      for (const auto& a : assets) {
        if (!built.contains(a.name)) stuck += " " + a.name;
      }
      // A hashed name depends on the names it references, so references can never form a loop.
      die("the page assets reference each other in a cycle (among:" + stuck +
          "); modules must not import one another in a loop");
    }
  }
  for (auto& [name, content] : pages) rewrite_refs(content, built);

  // Write dist afresh.
  fs::remove_all(dist);
  fs::create_directories(dist / "assets");
  struct Entry {
    std::string path, plain, stored;
  };
  std::vector<Entry> entries;
  for (const auto& [name, content] : pages) {
    write_file(dist / name, content);
    entries.push_back({"/" + name, content, brotli(content)});
  }
  for (const auto& a : assets) {
    write_file(dist / "assets" / a.built, a.content);
    entries.push_back({"/assets/" + a.built, a.content, brotli(a.content)});
  }
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  const PerfectHash ph = build_perfect_hash(paths);
  std::vector<std::size_t> by_slot(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) by_slot[ph.slot_of[i]] = i;

  std::vector<std::string> digests;
  for (const auto& e : entries) {
    if (e.path.ends_with(".js")) {
      const auto d = sha256(e.plain);
      digests.push_back("'sha256-" + base64(d.data(), d.size()) + "'");
    }
  }

  std::ostringstream src;
  src << "// Generated by brindlex_asset_gen from ui/. Do not edit.\n"
         "#include \"embedded_config/embedded_assets.h\"\n\n"
         "namespace brindlex {\nnamespace {\n\n";
  for (std::size_t s = 0; s < by_slot.size(); ++s) {
    const Entry& e = entries[by_slot[s]];
    src << "// " << e.path << ": " << e.plain.size() << " bytes, " << e.stored.size() << " stored\n";
    src << "const unsigned char kData" << s << "[] = {";
    for (std::size_t i = 0; i < e.stored.size(); ++i) {
      if (i % 24 == 0) src << "\n   ";
      src << " " << static_cast<unsigned>(static_cast<unsigned char>(e.stored[i])) << ",";
    }
    src << "\n};\n\n";
  }
  src << "const AssetEntry kEntries[] = {\n";
  for (std::size_t s = 0; s < by_slot.size(); ++s) {
    src << "    {" << cpp_string(entries[by_slot[s]].path) << ", kData" << s << "},\n";
  }
  src << "};\n\nconst DisplacementPair kDisplacements[] = {\n";
  for (const auto& [d1, d2] : ph.pairs) src << "    {" << d1 << "u, " << d2 << "u},\n";
  src << "};\n\nconst std::string_view kScriptDigests[] = {\n";
  for (const auto& d : digests) src << "    " << cpp_string(d) << ",\n";
  char key[32];
  std::snprintf(key, sizeof key, "0x%016llx", static_cast<unsigned long long>(ph.key));
  src << "};\n\n}  // namespace\n\n"
      << "constinit const AssetTable EMBEDDED_ASSETS{" << key
      << "ull, kDisplacements, kEntries, kScriptDigests, {}};\n\n"
         "WindowIcon embedded_window_icon() {\n";
  const std::vector<unsigned char> icon = decode_icon(opt.contains("--icon") ? opt["--icon"] : "");
  if (icon.empty()) {
    src << "  return {};\n";
  } else {
    src << "  static const unsigned char kIcon[] = {";
    for (std::size_t i = 0; i < icon.size(); ++i) {
      if (i % 24 == 0) src << "\n     ";
      src << " " << static_cast<unsigned>(icon[i]) << ",";
    }
    src << "\n  };\n  return WindowIcon{32, 32, std::vector<std::uint8_t>(std::begin(kIcon), std::end(kIcon))};\n";
  }
  src << "}\n\n}  // namespace brindlex\n";
  write_file(opt["--source"], src.str());

  nlohmann::json manifest;
  manifest["dist"] = fs::absolute(dist).string();
  manifest["hash_key"] = key;
  manifest["displacements"] = nlohmann::json::array();
  for (const auto& [d1, d2] : ph.pairs) manifest["displacements"].push_back({d1, d2});
  manifest["files"] = nlohmann::json::object();
  for (const auto& [name, content] : pages) manifest["files"][name] = "/" + name;
  for (const auto& a : assets) manifest["files"][a.name] = "/assets/" + a.built;
  manifest["entries"] = nlohmann::json::array();
  for (std::size_t s = 0; s < by_slot.size(); ++s) {
    const Entry& e = entries[by_slot[s]];
    manifest["entries"].push_back(
        {{"slot", s}, {"path", e.path}, {"plain_bytes", e.plain.size()}, {"stored_bytes", e.stored.size()}});
  }
  manifest["script_digests"] = digests;
  manifest["window_icon"] = icon.empty() ? "" : opt["--icon"];
  write_file(opt["--manifest"], manifest.dump(2) + "\n");
  return 0;
}
