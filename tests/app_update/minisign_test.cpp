// Keys and signatures come from the real minisign program at run time; no secret key is kept.
#include "app_update/minisign.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/temp_dir.h"
#include "support/update_kit.h"
#include "util/encoding.h"
#include "util/process.h"

namespace ms = app_update::minisign;
using testkit::TempDir;

namespace {

// Puts the minisign program in front, so args[1] is the first flag of the call ("-G" or "-S"),
// which a failed run's message names.
void run_minisign(std::vector<std::string> args) {
  args.insert(args.begin(), testkit::minisign_program());
  auto status = util::run_quiet(args);
  ASSERT_TRUE(status.ok()) << status.error();
  ASSERT_TRUE(status->success()) << args[1];
}

// A key pair without a password in its own folder, and files signed with it.
class KeyPair {
 public:
  // Generates the key pair into this pair's own temporary folder: "-W" for no password, "-p" for
  // the public key file, "-s" for the secret key file.
  KeyPair() { run_minisign({"-G", "-W", "-p", path("pub"), "-s", path("sec")}); }

  std::string key_file() const { return testkit::slurp(dir_ / "pub"); }
  // The Base64 of the whole public key file, one of the three key forms that the first test passes
  // to verify.
  std::string configured_key() const { return util::base64_encode(key_file()); }
  // Drops the first line, the untrusted comment, and keeps the second line without its newline; a
  // text with no newline stays whole, since npos + 1 wraps to 0.
  std::string key_line() const {
    std::string text = key_file();
    text = text.substr(text.find('\n') + 1);
    return text.substr(0, text.find('\n'));
  }

  // Signs `bytes` as the file `name`; the signature file's text.
  std::string sign(const std::string& name, const std::string& bytes, bool legacy = false) {
    // The bytes must be on disk, because minisign signs a file and writes the signature beside it
    // as name + ".minisig".
    testkit::write_file(dir_ / name, bytes);
    // Every signature made here carries the trusted comment "build 42", which the first test reads
    // back.
    std::vector<std::string> args = {"-S", "-s", path("sec"), "-m", path(name), "-t", "build 42"};
    // "-l" goes straight after "-S", so the legacy form is asked for on the same command.
    if (legacy) args.insert(args.begin() + 1, "-l");
    run_minisign(args);
    return testkit::slurp(dir_ / (name + ".minisig"));
  }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

 private:
  // argv takes strings, so each path inside the pair's folder is turned into one here.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

// Ends every line with "\n", so a rebuilt signature always has a final newline; an empty list
// gives "".
std::string as_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// getline drops each '\n' but keeps a '\r', and a final newline adds no empty last line, so four
// signature lines give four entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Copies any byte container, such as the key id or signature arrays, into a string for Base64.
std::string bytes_of(const auto& array) { return std::string(array.begin(), array.end()); }

// The signature line rebuilt from parts, to change one of them.
std::string signature_line(const std::string& algorithm, const ms::Signature& sig) {
  // Because the three parts are simply joined before encoding, swapping only the two-letter
  // algorithm ("ED" or "Ed") or one field changes just that part of the line.
  return util::base64_encode(algorithm + bytes_of(sig.key_id) + bytes_of(sig.signature));
}

// 14 bytes of text plus 1000 bytes of 0x01 give 1014 bytes, so a cut or extra byte is easy to
// make.
const std::string kPackage = "package bytes\n" + std::string(1000, '\x01');

}  // namespace

TEST(Minisign, ValidSignaturesOfTheRealProgramPass) {
  KeyPair keys;
  // Larger than one read block, so the streamed prehash joins blocks.
  const std::string big(600 * 1024 + 5, 'z');
  const std::string sig = keys.sign("pkg", kPackage);
  const std::string big_sig = keys.sign("big", big);
  const auto parsed = ms::read_signature(sig);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->trusted_comment, "build 42");

  // The same signature must pass with each key form: Base64 of the key file, the file itself and
  // its bare key line.
  for (const std::string& key : {keys.configured_key(), keys.key_file(), keys.key_line()}) {
    EXPECT_TRUE(ms::verify(key, sig, kPackage).ok()) << key;
    EXPECT_TRUE(ms::verify_file(key, sig, keys.file("pkg")).ok()) << key;
    EXPECT_TRUE(ms::verify_file(key, big_sig, keys.file("big")).ok()) << key;
  }
  // The forms a signature may travel in: Base64 of the file, CR LF lines, no final newline.
  const std::string key = keys.configured_key();
  std::string crlf;
  for (const auto& line : lines_of(sig)) crlf += line + "\r\n";
  // The signature ends with '\n', so substr(0, size - 1) gives the form with no final newline.
  for (const std::string& form : {util::base64_encode(sig), crlf, sig.substr(0, sig.size() - 1)})
    EXPECT_TRUE(ms::verify(key, form, kPackage).ok()) << form;
  // The untrusted comment is not signed: changing it changes nothing.
  auto lines = lines_of(sig);
  lines[0] = "untrusted comment: anything at all";
  EXPECT_TRUE(ms::verify(key, as_text(lines), kPackage).ok());
}

TEST(Minisign, EveryTamperingFails) {
  KeyPair keys;
  KeyPair stranger;
  const std::string key = keys.configured_key();
  const std::string hashed = keys.sign("pkg", kPackage);
  const std::string legacy = keys.sign("old", kPackage, true);
  const auto hashed_sig = *ms::read_signature(hashed);
  const auto lines = lines_of(hashed);
  auto with_line = [&](size_t index, const std::string& line) {
    auto changed = lines;
    changed[index] = line;
    return as_text(changed);
  };
  // Takes the array by value and flips the low bit of byte 10, so the signature it was given stays
  // unchanged.
  auto flipped = [](ms::Ed25519Signature sig) {
    sig[10] ^= 1;
    return sig;
  };
  // other_id changes only the first key id byte, and bad_sig only the signature, so each case has
  // a single difference.
  ms::Signature other_id = hashed_sig;
  other_id.key_id[0] ^= 1;
  ms::Signature bad_sig = hashed_sig;
  bad_sig.signature = flipped(bad_sig.signature);

  struct Case {
    const char* what;
    std::string signature;
    std::string package;
    const char* error;
  };
  // Expected error texts, compared exactly, so any change to the library's wording must be made
  // here too.
  const std::string mismatch = "Подпись обновления не сходится";
  const std::string comment = "Доверенный комментарий подписи обновления не сходится";
  const std::string legacy_form = "Подпись обновления старого вида (без предварительного хеша) не принимается";
  const std::vector<Case> cases = {
      {"package changed", hashed, kPackage + "x", mismatch.c_str()},
      {"package cut", hashed, kPackage.substr(1), mismatch.c_str()},
      // The legacy form needs the whole package in memory: it is not taken, even when valid.
      {"legacy form", legacy, kPackage, legacy_form.c_str()},
      {"legacy package changed", legacy, "P" + kPackage.substr(1), legacy_form.c_str()},
      {"empty package", hashed, "", mismatch.c_str()},
      {"trusted comment changed", with_line(2, "trusted comment: build 43"), kPackage,
       comment.c_str()},
      {"trusted comment dropped", with_line(2, "trusted comment: "), kPackage, comment.c_str()},
      {"global signature changed",
       with_line(3, util::base64_encode(bytes_of(flipped(hashed_sig.global_signature)))), kPackage,
       comment.c_str()},
      // The global signature covers the signature, so a changed one fails there first.
      {"signature changed", with_line(1, signature_line("ED", bad_sig)), kPackage, comment.c_str()},
      {"prehashed read as legacy", with_line(1, signature_line("Ed", hashed_sig)), kPackage,
       legacy_form.c_str()},
      {"legacy read as prehashed",
       [&] {
         // The first Base64 quad holds "Ed" and the key id's first byte: "Ed" becomes "ED".
         auto l = lines_of(legacy);
         // Four Base64 digits hold 24 bits, three bytes: 'E', 'd' and the key id's first byte,
         // which the low 8 bits keep.
         unsigned quad = 0;
         for (int i = 0; i < 4; ++i) quad = (quad << 6) | static_cast<unsigned>(util::base64_value(l[1][i]));
         const std::string head = {'E', 'D', static_cast<char>(quad & 0xff)};
         // Re-encoding three bytes gives exactly four digits, so the rest of the line stays
         // aligned and only the algorithm changes.
         l[1] = util::base64_encode(head) + l[1].substr(4);
         return as_text(l);
       }(),
       kPackage, mismatch.c_str()},
      {"other key", stranger.sign("pkg", kPackage), kPackage, "Обновление подписано другим ключом"},
      {"key id changed", with_line(1, signature_line("ED", other_id)), kPackage,
       "Обновление подписано другим ключом"},
      {"unknown algorithm", with_line(1, signature_line("EX", hashed_sig)), kPackage,
       "Подпись обновления сделана неизвестным способом"},
  };
  // Each case goes through both the in-memory verify and the streamed verify_file, which must
  // answer with the same error text.
  for (const auto& c : cases) {
    const auto status = ms::verify(key, c.signature, c.package);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.error(), c.error) << c.what;
    EXPECT_EQ(status.kind(), util::ErrorKind::BadInput) << c.what;
    // The package is rewritten to the same "case" file for each case, so verify_file reads this
    // case's bytes.
    testkit::write_file(keys.file("case"), c.package);
    const auto from_file = ms::verify_file(key, c.signature, keys.file("case"));
    EXPECT_EQ(from_file.ok() ? "" : from_file.error(), c.error) << c.what;
  }
}

TEST(Minisign, MalformedSignaturesAndKeysAreRefused) {
  KeyPair keys;
  const std::string key = keys.configured_key();
  const std::string sig = keys.sign("pkg", kPackage);
  const auto lines = lines_of(sig);
  const auto parsed = *ms::read_signature(sig);
  const std::string sig_line = lines[1];

  // A 74-byte signature line is 100 digits: 24 full quads for 72 bytes, then 2 bytes in three
  // digits and one "=". Keeping 98 digits and adding "9=" (value 61, low bits 01) sets the spare
  // bits.
  const std::vector<std::pair<const char*, std::string>> signatures = {
      {"empty", ""},
      {"blank", " \n\n"},
      {"no untrusted comment", as_text({lines[1], lines[2], lines[3]})},
      {"no trusted comment line", as_text({lines[0], lines[1], lines[3]})},
      {"no global signature", as_text({lines[0], lines[1], lines[2]})},
      {"trusted prefix without its space", as_text({lines[0], lines[1], "trusted comment:x", lines[3]})},
      {"a fifth line", sig + "extra\n"},
      {"short signature line", as_text({lines[0], sig_line.substr(0, sig_line.size() - 4), lines[2], lines[3]})},
      {"long signature line", as_text({lines[0], sig_line + "AAAA", lines[2], lines[3]})},
      {"short global signature", as_text({lines[0], lines[1], lines[2], lines[3].substr(4)})},
      {"not Base64", as_text({lines[0], "*" + sig_line.substr(1), lines[2], lines[3]})},
      {"inner white space", as_text({lines[0], sig_line.substr(0, 8) + " " + sig_line.substr(9), lines[2], lines[3]})},
      {"no padding", as_text({lines[0], sig_line.substr(0, sig_line.find('=')), lines[2], lines[3]})},
      {"unused bits set",  // the last digit before "=" carries bits past the 74 bytes
       as_text({lines[0], signature_line("ED", parsed).substr(0, 98) + "9=", lines[2], lines[3]})},
      {"Base64 of garbage", util::base64_encode(std::string("hello"))},
      {"garbage", "untrusted comment"},
  };
  // All malformed texts must give the one damaged-signature error, and read_signature must refuse
  // them too.
  for (const auto& [what, text] : signatures) {
    const auto status = ms::verify(key, text, kPackage);
    // A case that wrongly passes shows as an empty text instead of calling error() on a success.
    EXPECT_EQ(status.ok() ? "" : status.error(), "Подпись обновления повреждена") << what;
    EXPECT_EQ(ms::read_signature(text).ok(), false) << what;
    if (!status.ok()) {
      EXPECT_EQ(status.kind(), util::ErrorKind::BadInput) << what;
    }
  }

  const std::string key_line = keys.key_line();
  const std::string key_file = keys.key_file();
  const std::vector<std::pair<const char*, std::string>> bad_keys = {
      {"empty", ""},
      {"comment only", "untrusted comment: minisign public key 1\n"},
      {"key line without comment line as a file", util::base64_encode(key_line + "\n" + key_line)},
      {"short key", key_line.substr(0, key_line.size() - 4)},
      {"not Base64", "%" + key_line.substr(1)},
      {"not an Ed key", util::base64_encode("Xd" + std::string(40, 'k'))},
      {"three lines", key_file + "more\n"},
      {"Base64 of a broken file", util::base64_encode(std::string("untrusted comment: x\nAAAA\n"))},
  };
  // Here the key is bad and the signature good, so only the damaged-key error may come back.
  for (const auto& [what, text] : bad_keys) {
    const auto status = ms::verify(text, sig, kPackage);
    EXPECT_EQ(status.ok() ? "" : status.error(), "Ключ проверки обновлений повреждён") << what;
    if (!status.ok()) {
      EXPECT_EQ(status.kind(), util::ErrorKind::BadInput) << what;
    }
  }
}

TEST(Minisign, AnUnreadablePackageIsAnIoFailure) {
  KeyPair keys;
  const std::string key = keys.configured_key();
  const std::string sig = keys.sign("pkg", kPackage);
  // keys.file("") names the key pair's folder itself, a directory, which cannot be read as a
  // package.
  for (const auto& path : {keys.file("missing"), keys.file("")}) {  // absent; a directory
    const auto status = ms::verify_file(key, sig, path);
    ASSERT_FALSE(status.ok());
    // A file that cannot be read is reported as an Io failure, not BadInput, so it is kept apart
    // from a bad signature.
    EXPECT_EQ(status.kind(), util::ErrorKind::Io);
    EXPECT_EQ(status.error(), "Не удалось прочитать пакет обновления");
  }
}
