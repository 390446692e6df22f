#pragma once
// Helpers of the archiver tests: the peer fixture script, folder trees compared byte for byte,
// and an archiver that records its events.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support_engine.h"
#include "toolkit/dialogs.h"
#include "zip/archiver.h"

namespace archivertest {

namespace fs = std::filesystem;

inline ziptest::CommandResult Peers(const std::string& args) {
  return ziptest::Run(ziptest::Python() + " " + ziptest::Quote(ziptest::FixtureScript("archiver_peers.py")) + " " +
                      args);
}

// Every entry below root: "d" for a folder, "f:" + contents for a file, "l" for a link.
inline std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "l";
    else if (it->is_directory()) out[rel] = "d";
    else out[rel] = "f:" + ziptest::ReadFile(it->path().string());
  }
  return out;
}

inline std::uint32_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Event log of one archiver: one line per event.
struct Recorder {
  std::vector<std::string> log;
  std::vector<std::string> failures;  // "name:native"
  zip::TZipAction failureAnswer = zip::fxaIgnore;

  void Attach(zip::TZipBaseArchiver& a) {
    a.OnOverallProgress = [this](zip::TZipBaseArchiver*, double p, zip::TZipProcessOperation, zip::TZipProgressPhase ph,
                                 bool&) {
      if (ph != zip::ppProcess) log.push_back("overall " + std::to_string(int(p)) + " " + Phase(ph));
    };
    a.OnFileProgress = [this](zip::TZipBaseArchiver*, const std::string& name, double p, zip::TZipProcessOperation,
                              zip::TZipProgressPhase ph, bool&) {
      if (ph != zip::ppProcess) log.push_back("file " + name + " " + std::to_string(int(p)) + " " + Phase(ph));
    };
    a.OnConfirmProcessFile = [this](zip::TZipBaseArchiver*, const std::string& name, zip::TZipProcessOperation,
                                    bool&) { log.push_back("confirm " + name); };
    a.OnProcessFileFailure = [this](zip::TZipBaseArchiver*, const std::string& name, zip::TZipProcessOperation,
                                    int native, int, const std::string&, zip::TZipAction& action) {
      failures.push_back(name + ":" + std::to_string(native));
      log.push_back("failure " + name + " " + std::to_string(native));
      action = failureAnswer;
    };
  }
  static std::string Phase(zip::TZipProgressPhase p) {
    return p == zip::ppStart ? "start" : p == zip::ppEnd ? "end" : "process";
  }
};

// Answers every dialog with the results given in turn (then mrNone) and records them.
class DialogScript {
 public:
  explicit DialogScript(std::vector<int> answers = {}) : answers_(std::move(answers)) {
    previous_ = toolkit::SetDialogResponder([this](toolkit::DialogRequest& r) {
      shown.push_back(r.text.empty() ? r.caption : r.text);
      captions.push_back(r.caption);
      if (next_ < answers_.size()) {
        if (r.kind == toolkit::DialogKind::InputQuery && next_ < values.size()) r.value = values[next_];
        return answers_[next_++];
      }
      return toolkit::mrNone;
    });
  }
  ~DialogScript() { toolkit::SetDialogResponder(previous_); }
  std::vector<std::string> shown, captions;
  std::vector<std::string> values;  // typed into input boxes, by answer index

 private:
  std::vector<int> answers_;
  std::size_t next_ = 0;
  toolkit::DialogResponder previous_;
};

}  // namespace archivertest
