// The debriefing run: open the result file, read it, print the report or one failure message.
#include "run.hpp"

#include <string_view>

#include "report.hpp"

namespace debrief {
namespace {

constexpr std::string_view resultFilePath = "dataxchg\\gameplay.out";

constexpr std::string_view unableToOpen = "\aUnable to open file dataxchg\\gameplay.out";
constexpr std::string_view incompleteFile = "\aIncomplete result file dataxchg\\gameplay.out";

constexpr int exitSuccess = 0;
constexpr int exitNoResult = 3;

// Ends the run with a message on standard error, after what standard output still holds.
int fail(host::Host& host, std::string_view message, int status) {
  host.flushOutput();
  host.writeError(message);
  host.writeError("\n");
  return status;
}

// The open result file, closed when the run leaves its scope on any path.
class OpenFile {
 public:
  OpenFile(host::Host& host, host::FileId id) : host_(host), id_(id) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (id_ != host::noFile) host_.close(id_);
  }
  host::FileId id() const { return id_; }

 private:
  host::Host& host_;
  host::FileId id_;
};

}  // namespace

int run(host::Host& host) {
  const OpenFile file(host, host.openFixed(resultFilePath));
  if (file.id() == host::noFile) return fail(host, unableToOpen, exitNoResult);

  const auto result = readMissionResult(host, file.id());
  if (!result) return fail(host, incompleteFile, exitNoResult);

  // Write errors on the report are not reported: the verdict was reached.
  const Report report = reportLines(*result);
  for (const ReportLine& line : report.lines()) {
    host.writeOutput(line.text());
    host.writeOutput("\n");
    host.flushOutput();
  }
  return exitSuccess;
}

}  // namespace debrief
