#pragma once
// Helpers of the add and commit tests: an archive written by the archiver checked by every
// peer (their own test, then their extraction compared byte for byte and mode for mode).
#include <string>
#include <vector>

#include "unit_archiver_fixture.h"

namespace committest {

using archivertest::ModeOf;
using archivertest::Snapshot;
using ziptest::Quote;

// A folder's files and folders with their permission bits.
inline std::map<std::string, std::string> SnapshotWithModes(const std::string& root) {
  auto snap = Snapshot(root);
  for (auto& [name, value] : snap) {
    if (value != "d") value += "|mode " + std::to_string(ModeOf(root + "/" + name) & 0777);
  }
  return snap;
}

inline std::string Describe(const std::map<std::string, std::string>& s) {
  std::string out;
  for (const auto& [name, value] : s) {
    const auto bar = value.rfind("|mode ");
    out += name + (value == "d" ? " (d)" : " [" + std::to_string(value.size()) + "]" +
                                               (bar == std::string::npos ? "" : value.substr(bar)));
    out += "\n";
  }
  return out;
}

// What went wrong when each peer tests and extracts archive; empty when all agree with
// expected (a folder tree). Unix modes are compared when modes is set.
inline std::vector<std::string> PeerProblems(const std::string& archive, const std::string& expected,
                                             const std::string& work, const std::string& password = "",
                                             bool modes = true) {
  std::vector<std::string> problems;
  const std::string a = Quote(archive);
  struct Peer {
    std::string name, test, extract;
  };
  const std::string pw = password;
  const std::vector<Peer> peers = {
      {"unzip", "unzip -tq " + (pw.empty() ? "" : "-P " + Quote(pw) + " ") + a,
       "unzip -q " + (pw.empty() ? "" : "-P " + Quote(pw) + " ") + a + " -d "},
      {"7zz", "7zz t -bd " + (pw.empty() ? "" : "-p" + Quote(pw) + " ") + a,
       "7zz x -y -bd " + (pw.empty() ? "" : "-p" + Quote(pw) + " ") + a + " -o"},
      {"bsdtar", "bsdtar -tf " + a, "bsdtar " + (pw.empty() ? "" : "--passphrase " + Quote(pw) + " ") + "-xf " + a + " -C "},
      {"python", "", ""},
  };
  auto want = modes ? SnapshotWithModes(expected) : Snapshot(expected);
  for (const Peer& p : peers) {
    const std::string out = work + "/" + p.name;
    ziptest::Run("rm -rf " + Quote(out) + " && mkdir -p " + Quote(out));
    if (!p.test.empty()) {
      auto t = ziptest::Run(p.test);
      if (t.exitCode != 0) problems.push_back(p.name + " test failed: " + t.output);
    }
    ziptest::CommandResult x;
    if (p.name == "python") {
      x = archivertest::Peers("extract " + a + " " + Quote(out) + (pw.empty() ? "" : " " + Quote(pw)));
    } else {
      x = ziptest::Run(p.extract + Quote(out));
    }
    if (x.exitCode != 0) problems.push_back(p.name + " extraction failed: " + x.output);
    auto got = modes ? SnapshotWithModes(out) : Snapshot(out);
    if (got != want)
      problems.push_back(p.name + " extracted:\n" + Describe(got) + "expected:\n" + Describe(want));
  }
  return problems;
}

inline std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

}  // namespace committest
