// TempDirTest: per-test directories and byte-exact comparison of program runs.
#include "temp_dir.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "process.hpp"

namespace kittest {
namespace fs = std::filesystem;

std::string comparedName(std::string name) {
  if (dosHost) {
    // tolower is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// Resolves one component at a time, so each directory is matched before its contents are searched:
// with SUB on disk, sub/new.txt leads to SUB/new.txt. A component without a match keeps the
// spelling given, which lets writeFile create it.
fs::path TempDirTest::path(const std::string& name) const {
  fs::path found = dir_;
  for (const fs::path& part : pathFromUtf8(name)) {
    fs::path next = found / part;
    std::error_code error;
    // An exact match wins, and the directory is searched only when there is none.
    if (dosHost && !fs::exists(next, error) && fs::is_directory(found, error)) {
      for (const auto& entry : fs::directory_iterator(found, error)) {
        if (comparedName(pathText(entry.path().filename())) == comparedName(pathText(part))) {
          next = entry.path();
          break;
        }
      }
    }
    found = next;
  }
  return found;
}

void TempDirTest::SetUp() {
  // Tells apart directories within one process, for example when the same test is repeated.
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name) {
    // Names of typed and parameterized tests contain slashes, which would otherwise create nested
    // directories: Suite/0 becomes Suite_0.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  }
  // The process id tells apart the directories of test programs that run at the same time.
  root_ = fs::temp_directory_path() / ("kit-" + name + "-" + std::to_string(detail::processId()) +
                                       "-" + std::to_string(counter++));
  dir_ = root_ / "dir";
  scratch_ = root_ / "streams";
  // A directory kept by an earlier failure can have the same name if the process id is reused, and
  // its files must not leak into this test.
  fs::remove_all(root_);
  fs::create_directories(dir_);
  fs::create_directories(scratch_);
}

void TempDirTest::TearDown() {
  if (HasFailure()) {
    std::printf("kept test directory %s\n", pathText(root_).c_str());
    return;
  }
  std::error_code ignored;
  // The error code overload keeps a file that cannot be removed from throwing out of a test that
  // passed.
  fs::remove_all(root_, ignored);
}

void TempDirTest::writeFile(const std::string& name, const std::string& content) const {
  fs::path target = path(name);
  fs::create_directories(target.parent_path());
  // Binary mode keeps Windows from turning line feeds into CR LF.
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing brings a failed write to light here, where it can still be reported; the destructor
  // would swallow it. A failed open ends up here as well.
  if (!file.flush()) throw std::runtime_error("cannot write " + pathText(target));
}

std::optional<std::string> TempDirTest::readFile(const std::string& name) const {
  std::ifstream file(path(name), std::ios::binary);
  // Only a file that cannot be opened gives nothing. An empty one gives an empty string.
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool TempDirTest::exists(const std::string& name) const {
  // symlink_status does not follow links, so a link whose target is missing still counts as
  // existing.
  return fs::exists(fs::symlink_status(path(name)));
}

std::string TempDirTest::listing() const {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    text += "  " + pathText(fs::relative(entry.path(), dir_));
    // A three-byte file shows as "a.txt (3 bytes)" and a directory with a trailing slash; anything
    // else is listed by name alone.
    if (entry.is_regular_file())
      text += " (" + std::to_string(entry.file_size()) + " bytes)";
    else if (entry.is_directory())
      text += "/";
    text += "\n";
  }
  return text.empty() ? "  (empty)\n" : text;
}

RunRequest TempDirTest::request(const fs::path& program, const std::vector<std::string>& args,
                                const std::string& input) const {
  RunRequest request;
  request.program = program;
  request.args = args;
  request.input = input;
  request.workingDirectory = dir_;
  request.scratchDirectory = scratch_;
  return request;
}

RunResult TempDirTest::run(const fs::path& program, const std::vector<std::string>& args,
                           const std::string& input) {
  return runProgram(request(program, args, input));
}

RunResult TempDirTest::runMerged(const fs::path& program, const std::vector<std::string>& args,
                                 const std::string& input) {
  RunRequest merged = request(program, args, input);
  merged.mergeErrors = true;
  return runProgram(merged);
}

::testing::AssertionResult TempDirTest::sameRun(const RunResult& actual, int exitStatus,
                                                const std::string& out,
                                                const std::string& err) const {
  // A timeout fails the comparison even if the status and both streams match.
  if (actual.exitStatus == exitStatus && actual.out == out && actual.err == err &&
      !actual.timedOut) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure();
  failure << "command: " << actual.command << "\n";
  if (actual.timedOut) failure << "killed: it did not end in time\n";
  if (actual.exitStatus != exitStatus) {
    failure << "exit status " << actual.exitStatus << ", expected " << exitStatus << "\n";
  }
  if (actual.out != out) {
    failure << "stdout:   \"" << visible(actual.out) << "\"\nexpected: \"" << visible(out)
            << "\"\n";
  }
  if (actual.err != err) {
    failure << "stderr:   \"" << visible(actual.err) << "\"\nexpected: \"" << visible(err)
            << "\"\n";
  }
  failure << "files:\n" << listing();
  return failure;
}

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  // push_back stores zero bytes like any other, and 255 becomes the single byte 0xff.
  for (int value : values) text.push_back(static_cast<char>(value));
  return text;
}

std::string console(const std::string& text) {
#if defined(_WIN32) || defined(KIT_DOS_TESTS)
  std::string converted;
  for (char c : text) {
    // Every line feed gets a carriage return, even one that already has it, so pass text with
    // plain line feeds: "a\n" becomes "a\r\n".
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
#else
  return text;
#endif
}

std::string visible(const std::string& text) {
  std::string shown;
  // Going through unsigned char keeps high bytes positive, both for the range check and for
  // two-digit hex output.
  for (unsigned char c : text) {
    switch (c) {
      case '\a': shown += "\\a"; break;
      case '\r': shown += "\\r"; break;
      // The escape is followed by a real line break, so that long output stays readable line by
      // line.
      case '\n': shown += "\\n\n"; break;
      case '\t': shown += "\\t"; break;
      // Doubled, so that a backslash and an n in the text cannot be mistaken for a line feed.
      case '\\': shown += "\\\\"; break;
      default:
        // Bytes from 127 up are escaped one by one, so a UTF-8 é shows as \xc3\xa9.
        if (c < 32 || c >= 127) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          shown += hex;
        } else {
          shown += static_cast<char>(c);
        }
    }
  }
  return shown;
}

}  // namespace kittest
