/*
 * Checks verify_minisign with signatures it must accept, prehashed and legacy, and with inputs it
 * must refuse. MinisignFixture supplies a data file and two keys; a test signs the file, then
 * hands the same bytes, the signature and a public key to the verifier. with_line and line_of take
 * the signature file apart, so a case can spoil one line and keep the rest.
 */
#include <gtest/gtest.h>

#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "updates/minisign.h"

namespace brindlex {
namespace {

using testing::from_base64;
using testing::MinisignKey;
using testing::read_file;
using testing::TempDir;
using testing::to_base64;
using testing::write_file;

// One line of a signature file replaced (0: untrusted comment, 1: signature, 2: trusted comment, 3: global).
std::string with_line(const std::string& signature_base64, std::size_t index, const std::string& line) {
  // The signature is base64 of the whole file, so it is decoded before lines are counted. The
  // requested line must exist: a failed find gives npos, and npos + 1 wraps to 0, back to the
  // first line.
  std::string file = from_base64(signature_base64);
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  const std::size_t end = file.find('\n', start);
  file.replace(start, end - start, line);
  return to_base64(file);
}

std::string line_of(const std::string& signature_base64, std::size_t index) {
  const std::string file = from_base64(signature_base64);
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

// Member order matters: dir is built before the keys and the path that use it, and destroyed after
// them.
struct MinisignFixture {
  TempDir dir;
  MinisignKey key{dir / "key"};
  MinisignKey other{dir / "other"};
  std::string data = "package bytes\n" + std::string(5000, 'x');
  std::filesystem::path file = dir / "package.tar.gz";
  MinisignFixture() { write_file(file, data); }
};

TEST(UpdateMinisign, SignaturesOfTheMinisignTool) {
  MinisignFixture f;
  const std::string prehashed = f.key.sign(f.file, false, "brindlex 0.4.8");
  const std::string legacy = f.key.sign(f.file, true);
  // Two base64 characters hold the first 12 bits: 0x45 0x44 gives 17 and 20, R and U, while 0x45
  // 0x64 gives 17 and 22, R and W.
  ASSERT_EQ(line_of(prehashed, 1).substr(0, 2), "RU");  // "ED"
  ASSERT_EQ(line_of(legacy, 1).substr(0, 2), "RW");     // "Ed"

  auto verified = verify_minisign(f.data, prehashed, f.key.public_key_base64());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->trusted_comment, "brindlex 0.4.8");
  auto legacy_verified = verify_minisign(f.data, legacy, f.key.public_key_base64());
  ASSERT_TRUE(legacy_verified) << legacy_verified.error();
}

TEST(UpdateMinisign, Refusals) {
  MinisignFixture f;
  const std::string good = f.key.sign(f.file);
  const std::string legacy = f.key.sign(f.file, true);
  const std::string key = f.key.public_key_base64();
  std::string flipped = f.data;
  flipped[7] ^= 0x01;
  std::string signature_line = from_base64(line_of(good, 1));
  // The decoded line is 2 algorithm bytes, 8 key id bytes and 64 signature bytes, so byte 40
  // spoils the signature alone.
  signature_line[40] ^= 0x01;

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    std::string key;
  };
  // Edited signature files are encoded again, so their outer base64 stays valid and the refusal
  // has to come from the contents.
  const Case cases[] = {
      {"another key", f.data, good, f.other.public_key_base64()},
      {"made by another key", f.data, f.other.sign(f.file), key},
      {"a flipped byte in the data", flipped, good, key},
      {"a flipped byte in the data (legacy)", flipped, legacy, key},
      {"truncated data", f.data.substr(0, f.data.size() - 1), good, key},
      {"a flipped byte in the signature", f.data, with_line(good, 1, to_base64(signature_line)), key},
      {"a changed trusted comment", f.data, with_line(good, 2, "trusted comment: brindlex 9.9.9"), key},
      {"no trusted comment", f.data, with_line(good, 2, "comment: x"), key},
      {"another global signature", f.data, with_line(good, 3, line_of(legacy, 3)), key},
      {"an unknown algorithm", f.data, with_line(good, 1, to_base64("Xx" + from_base64(line_of(good, 1)).substr(2))),
       key},
      {"a truncated signature file", f.data, to_base64(from_base64(good).substr(0, 60)), key},
      {"a signature that is no base64", f.data, "not base64!", key},
      {"a key that is no base64", f.data, good, "%%%"},
      {"a key that is no minisign key", f.data, good, to_base64("untrusted comment: x\nAAAA\n")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(verify_minisign(c.data, c.signature, c.key)) << c.what;
  }
}

}  // namespace
}  // namespace brindlex
