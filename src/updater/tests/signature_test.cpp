// Package signatures: the decoding and verification table, and the minisign tool both ways.

#include <filesystem>

#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "tls_fixture.hpp"
#include "updater/error.hpp"
#include "updater/signature.hpp"

namespace {

using namespace pelmora::updater;
using namespace pelmora::updater::testing;
namespace fs = std::filesystem;

// Holds control bytes but no NUL, because construction from a literal stops at the first NUL.
const std::string package = "the package bytes \x01\x02\x03 and more";

// The base64 of the four lines with line 2 or 4 replaced.
std::string with_line(const std::string &file, std::size_t index, const std::string &line) {
  // The index counts from zero: 1 is the signature record, 2 the trusted comment, 3 the global
  // signature. The result is plain text, which the callers encode themselves.
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last newline is not collected, so the input has to end in one.
  for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(file.substr(start, nl - start));
  // at() throws when the file has too few lines, instead of writing out of bounds.
  lines.at(index) = line;
  std::string out;
  for (const auto &l : lines)
    out += l + "\n";
  return out;
}

// nothing: verifies; else the kind.
std::optional<ErrorKind> outcome(std::string_view data, const std::string &pubkey,
                                 const std::string &signature, std::string *text = nullptr) {
  // Only the updater's Error is turned into a result; another exception leaves the function and
  // fails the test. When the package verifies, *text keeps its earlier value.
  try {
    verify_package(data, pubkey, signature);
    return std::nullopt;
  } catch (const Error &e) {
    if (text)
      *text = e.display();
    return e.kind();
  }
}

// Runs each damaged input through verify_package and compares the error kind, then checks the
// display texts for some of them. Most rows change one thing in an otherwise valid set, so the
// kind shows which check refused it.
TEST(Signature, Table) {
  const KeyPair key = KeyPair::make();
  const KeyPair other = KeyPair::make();
  KeyPair same_id = KeyPair::make();
  // A different key under our id gets past the id comparison, so only the signature check itself
  // can refuse it.
  same_id.key_id = key.key_id;
  const std::string pub = key.pubkey_setting();
  const std::string legacy = sign_file(key, package, false);
  const std::string prehashed = sign_file(key, package, true);

  std::string crlf;
  // Turns each newline into CR LF to show that line endings do not matter to the decoder.
  for (char c : prehashed)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string tampered = package;
  // Flips the lowest bit of the last byte: "more" becomes "mord", with the length unchanged.
  tampered.back() ^= 1;
  // One byte short of the 74 a signature record has.
  std::string record73(73, 'x');
  // The length is the correct 74 bytes, so the refusal comes from the algorithm letters and not
  // from the size.
  std::string odd_algorithm = "Xd" + std::string(72, '\0');

  struct Case {
    const char *name;
    std::string data, pubkey, signature;
    std::optional<ErrorKind> want;
  };
  const Case cases[] = {
      {"legacy", package, pub, base64(legacy), std::nullopt},
      {"prehashed", package, pub, base64(prehashed), std::nullopt},
      {"CRLF lines", package, pub, base64(crlf), std::nullopt},
      {"last byte changed", tampered, pub, base64(legacy), ErrorKind::minisign_verification},
      {"last byte changed, prehashed", tampered, pub, base64(prehashed),
       ErrorKind::minisign_verification},
      {"trusted comment edited", package, pub,
       base64(with_line(legacy, 2, "trusted comment: timestamp:1800000000")),
       ErrorKind::minisign_verification},
      {"another key", package, pub, base64(sign_file(other, package, true)),
       ErrorKind::minisign_key_id},
      {"another key with our id", package, pub, base64(sign_file(same_id, package, false)),
       ErrorKind::minisign_verification},
      {"empty package", "", pub, base64(legacy), ErrorKind::minisign_verification},
      {"signature of 73 bytes", package, pub, base64(with_line(legacy, 1, base64(record73))),
       ErrorKind::minisign_encoding},
      {"global signature too short", package, pub,
       base64(with_line(legacy, 3, base64(std::string(63, 'g')))), ErrorKind::minisign_encoding},
      {"inner base64 broken", package, pub, base64(with_line(legacy, 1, "@@@@")),
       ErrorKind::minisign_encoding},
      {"no trusted comment prefix", package, pub,
       base64(with_line(legacy, 2, "comment: timestamp:1700000000")), ErrorKind::minisign_encoding},
      {"three lines", package, pub, base64(legacy.substr(0, legacy.rfind('\n', legacy.size() - 2))),
       ErrorKind::minisign_encoding},
      {"unknown algorithm", package, pub, base64(with_line(legacy, 1, base64(odd_algorithm))),
       ErrorKind::minisign_algorithm},
      {"signature not base64", package, pub, "not base64!", ErrorKind::base64},
      {"signature base64 without padding", package, pub, base64(legacy).substr(0, 10) + "A",
       ErrorKind::base64},
      {"signature not UTF-8", package, pub, base64("\xff\xfe\n"), ErrorKind::not_utf8},
      {"key not base64", package, "####", base64(legacy), ErrorKind::base64},
      {"key of 41 bytes", package,
       base64("untrusted comment: k\n" + base64(std::string(41, 'E')) + "\n"), base64(legacy),
       ErrorKind::minisign_encoding},
      {"key of another algorithm", package,
       base64("untrusted comment: k\n" + base64("Ex" + std::string(40, '\0')) + "\n"),
       base64(legacy), ErrorKind::minisign_algorithm},
      {"key of one line", package, base64("untrusted comment: k\n"), base64(legacy),
       ErrorKind::minisign_encoding},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name is printed with it.
  for (const auto &c : cases)
    EXPECT_EQ(outcome(c.data, c.pubkey, c.signature), c.want) << c.name;

  // Reused by the calls below. The expected texts differ from one call to the next, so a stale one
  // would not match.
  std::string text;
  outcome(tampered, pub, base64(legacy), &text);
  EXPECT_EQ(text, "The signature verification failed");
  outcome(package, pub, base64(sign_file(other, package, true)), &text);
  EXPECT_EQ(text, "The signature was created with a different key than the one provided");
  outcome(package, pub, base64(with_line(legacy, 1, base64(record73))), &text);
  EXPECT_EQ(text, "Invalid encoding in minisign data");
  outcome(package, pub, base64(with_line(legacy, 1, base64(odd_algorithm))), &text);
  EXPECT_EQ(text, "This signature algorithm is not supported by this implementation");
  outcome(package, pub, base64("\xff\xfe\n"), &text);
  // The message must quote the setting as it was given, here "//4K", and not the undecodable
  // bytes.
  EXPECT_NE(text.find("\"" + base64("\xff\xfe\n") + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("not decodable as the base64 of a signature file"), std::string::npos);
}

// Checks the fixture's formats and the verifier against the real minisign program, which has to be
// on the shell's path. GoogleTest builds a new fixture for each test, so each has its own key and
// directory.
class MinisignTool : public ::testing::Test {
protected:
  // Must stay ahead of file, whose initialiser uses it; members are initialised in order of
  // declaration.
  TempDir dir;
  KeyPair key = KeyPair::make();
  fs::path file = dir.path() / "package.tar.gz";
  // Puts the package and both key files where the commands below expect them. The paths go into
  // single quotes, so they must not contain one.
  void SetUp() override {
    write_file(file, package);
    write_file(dir.path() / "key.pub", key.public_key_file());
    write_file(dir.path() / "key.sec", key.secret_key_file());
  }
};

TEST_F(MinisignTool, ItsSignaturesVerifyHereInBothAlgorithms) {
  // Without -l the tool makes a prehashed signature, with it a legacy one. -W tells it that the
  // secret key has no password, which matches secret_key_file.
  for (bool legacy : {false, true}) {
    const auto sig = dir.path() / (legacy ? "legacy.minisig" : "prehashed.minisig");
    auto made = run_command("minisign -S -W -s '" + (dir.path() / "key.sec").string() + "'" +
                            (legacy ? " -l" : "") + " -t 'file:package' -m '" + file.string() +
                            "' -x '" + sig.string() + "'");
    // Stops the test here, since without a signature file the steps below have nothing to read.
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string text = read_file(sig);
    ASSERT_NE(text.find('\n'), std::string::npos);
    EXPECT_EQ(outcome(package, key.pubkey_setting(), base64(text)), std::nullopt) << legacy;
    // One added byte has to be refused, which shows that the success above depended on the
    // content.
    std::string tampered = package + "x";
    EXPECT_EQ(outcome(tampered, key.pubkey_setting(), base64(text)),
              ErrorKind::minisign_verification);
  }
}

TEST_F(MinisignTool, OurSignaturesVerifyWithIt) {
  // The order matters: the prehashed signature is written last and stays in ours.minisig for the
  // refusal check after the loop.
  for (bool prehashed : {false, true}) {
    const auto sig = dir.path() / "ours.minisig";
    write_file(sig, sign_file(key, package, prehashed));
    auto checked = run_command("minisign -V -p '" + (dir.path() / "key.pub").string() + "' -m '" +
                               file.string() + "' -x '" + sig.string() + "'");
    EXPECT_EQ(checked.status, 0) << checked.output;
    // The wording shows that the tool accepted the trusted comment's signature as well as the one
    // over the data.
    EXPECT_NE(checked.output.find("Signature and comment signature verified"), std::string::npos)
        << checked.output;
  }
  // Only the package changes; key and signature are still the ones the tool has just accepted.
  write_file(file, package + "changed");
  auto refused =
      run_command("minisign -V -p '" + (dir.path() / "key.pub").string() + "' -m '" +
                  file.string() + "' -x '" + (dir.path() / "ours.minisig").string() + "'");
  EXPECT_NE(refused.status, 0) << refused.output;
}

} // namespace
