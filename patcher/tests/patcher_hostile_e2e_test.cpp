// patcher on a machine that fails it: closed and broken streams, limits, a full disk, odd journal
// ends, runs at once and a directory that cannot be listed; never a corrupted file or journal.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "patcher_transcripts.hpp"
#include "temp_dir.hpp"
#ifndef _WIN32
#include "hostile_posix.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using kittest::console;
using kittest::RunRequest;
using kittest::RunResult;
using kittest::Stream;
using Files = std::map<std::string, std::string>;

// No run of these tests may take long; a hang is a failure, not a stuck CI.
constexpr auto runTimeout = std::chrono::seconds(30);

using kittest::transcript::banner;
using kittest::transcript::journalWarning;
using kittest::transcript::question;
using kittest::transcript::waiting;

int marksFor(long long count) { return static_cast<int>((count + 9999) / 10000); }

// Standard output up to the replacement line, as a run that found the template writes it.
std::string runUpToReplacement(const std::string& templ, const std::string& searched,
                               long long offset, int size, const std::string& replacement) {
  return banner + "\nLoading template " + templ + "\n\nLooking for template " + templ +
         " inside file " + searched + "\n" + std::string(marksFor(offset + size), '.') +
         "\nFound template " + templ + " at offset " + std::to_string(offset) +
         "\n\nReplacement: " + replacement + "\n";
}

std::string completedRun(const std::string& templ, const std::string& searched, long long offset,
                         int size, const std::string& replacement) {
  return runUpToReplacement(templ, searched, offset, size, replacement) +
         std::string(marksFor(size), '.') + "\n\nPatch completed\n";
}

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// One whole journal record of a run, its date in the journal's form.
std::regex recordOf(const std::string& name, const std::string& file, const std::string& templ,
                    long long offset, const std::string& replacement, int size) {
  return std::regex(
      escaped(kittest::transcript::recordBeforeDate(name, file, templ, offset, replacement, size)) +
      kittest::transcript::dateLines(kittest::transcript::datePattern));
}

// The journal cut after every record's two empty lines; a torn tail stays a piece of its own.
std::vector<std::string> journalBlocks(const std::string& journal) {
  std::vector<std::string> blocks;
  std::size_t start = 0;
  for (std::size_t end; (end = journal.find("\r\n\r\n\r\n", start)) != std::string::npos;) {
    blocks.push_back(journal.substr(start, end + 6 - start));
    start = end + 6;
  }
  if (start < journal.size()) blocks.push_back(journal.substr(start));
  return blocks;
}

// Bytes that look random, so a long template occurs nowhere by chance.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string text(size, '\0');
  for (char& c : text) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return text;
}

// The standard game: template ABCD at offset 5 of game.exe, replaced by wxyz in place.
const std::string gameBytes = "xABxAABCDyz";
const std::string patchedGame = "xABxAwxyzyz";
const std::vector<std::string> standardArgs{"tmpl.bin", "game.exe", "4",
                                            "game.exe", "repl.bin", "fix1"};
Files standardFiles() {
  return {{"game.exe", gameBytes}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}};
}
const std::string standardOut = completedRun("tmpl.bin", "game.exe", 5, 4, "repl.bin");
const std::regex standardRecord = recordOf("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4);

class Hostile : public kittest::TempDirTest {
 protected:
  RunRequest patcher(const std::vector<std::string>& args, const std::string& input = {},
                     const fs::path& where = {}) const {
    RunRequest request = this->request(PATCHER_PROGRAM, args, input);
    if (!where.empty()) request.workingDirectory = where;
    request.timeout = runTimeout;
    return request;
  }
  void lay(const Files& files) const {
    for (const auto& [name, content] : files) writeFile(name, content);
  }
  // Every file under the directory with its bytes.
  Files snapshot() const {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir())) {
      if (!entry.is_regular_file()) continue;
      const std::string name = kittest::pathText(fs::relative(entry.path(), dir()));
      files[name] = *readFile(name);
    }
    return files;
  }
  // The journal holds exactly the text before and then one whole record.
  void expectRecordAppended(const std::string& before, const std::regex& record,
                            const std::string& journal = "patch.log") const {
    const std::string text = readFile(journal).value_or("");
    ASSERT_EQ(text.substr(0, before.size()), before) << kittest::visible(text);
    EXPECT_TRUE(std::regex_match(text.substr(before.size()), record)) << kittest::visible(text);
  }
};

// ---------------------------------------------------------------------------------------------
// A closed standard stream: the run's files are changed exactly as by a run with all three open.

enum class Closed { Input, Output, Error };
enum class Scenario { Applies, ShortReplacement, Refused };

class ClosedStreams : public Hostile,
                      public testing::WithParamInterface<std::tuple<Closed, Scenario>> {};

TEST_P(ClosedStreams, FilesChangeAsInANormalRun) {
  if (kittest::dosHost)
    GTEST_SKIP() << "the DOS runner gives every program its three standard handles";
  const auto [closed, scenario] = GetParam();
  Files files = standardFiles();
  std::string out = standardOut, err;
  int status = 0;
  if (scenario == Scenario::ShortReplacement) {
    files["repl.bin"] = "w";
    out = runUpToReplacement("tmpl.bin", "game.exe", 5, 4, "repl.bin");
    err = "short replacement file repl.bin\n";
    status = 2;
  } else if (scenario == Scenario::Refused) {
    files["patch.log"] = "[fix1=YES]\r\n";
    out = banner + question;
    status = 3;
  }
  lay(files);
  RunRequest request = patcher(standardArgs, "n\n");
  if (closed == Closed::Input) request.inputMode = Stream::Closed;
  if (closed == Closed::Output) {
    request.outputMode = Stream::Closed;
    out.clear();
  }
  if (closed == Closed::Error) {
    request.errorMode = Stream::Closed;
    err.clear();
  }
  EXPECT_TRUE(sameRun(run(request), status, console(out), console(err)));
  if (scenario != Scenario::Applies) {
    EXPECT_EQ(snapshot(), files);
    return;
  }
  EXPECT_EQ(readFile("game.exe"), patchedGame);
  expectRecordAppended("", standardRecord);
}

std::string closedCaseName(const testing::TestParamInfo<std::tuple<Closed, Scenario>>& info) {
  static const char* const streams[] = {"Input", "Output", "Error"};
  static const char* const scenarios[] = {"Applies", "ShortReplacement", "Refused"};
  return std::string(streams[static_cast<int>(std::get<0>(info.param))]) + "Closed" +
         scenarios[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreams,
    testing::Combine(testing::Values(Closed::Input, Closed::Output, Closed::Error),
                     testing::Values(Scenario::Applies, Scenario::ShortReplacement,
                                     Scenario::Refused)),
    closedCaseName);

// ---------------------------------------------------------------------------------------------
// A reader that quits early (`patcher ... | grep -m1 Replacement`): the run still ends with the
// patch written whole and recorded.

enum class Quits { AtOnce, AfterBanner, AfterReplacementLine };

struct PipeCase {
  const char* name;
  Quits quits;
  int size;                 // template and replacement length
  bool errorPipe;           // standard error is the broken pipe, standard output a file
  bool journalIsDirectory;  // so the run ends with the journal warning
};

const PipeCase pipeCases[] = {
    {"ReaderGoneAtOnce", Quits::AtOnce, 4, false, false},
    {"ReaderTakesBanner", Quits::AfterBanner, 4, false, false},
    {"ReaderTakesUpToReplacement", Quits::AfterReplacementLine, 4, false, false},
    {"LongReplacementReaderGone", Quits::AtOnce, 20000, false, false},
    {"LongReplacementReaderTakesUpToReplacement", Quits::AfterReplacementLine, 20000, false, false},
    {"WarningToGoneReader", Quits::AtOnce, 4, true, true},
};

void PrintTo(const PipeCase& row, std::ostream* os) { *os << row.name; }

class BrokenPipes : public Hostile, public testing::WithParamInterface<PipeCase> {};

TEST_P(BrokenPipes, RunGoesOnToItsRecord) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS has neither pipes nor signals";
  const PipeCase& row = GetParam();
  // A long search first, so that the reader has long gone when the patch is written.
  const std::size_t lead = 4 << 20;
  std::string templ = noise(static_cast<std::size_t>(row.size), 1);
  templ[0] = 'A';
  const std::string replacement = noise(static_cast<std::size_t>(row.size), 2);
  std::string game = std::string(lead, '\0') + templ + std::string(100, '\0');
  lay({{"game.exe", game}, {"tmpl.bin", templ}, {"repl.bin", replacement}});
  if (row.journalIsDirectory) fs::create_directory(path("patch.log"));
  const std::string size = std::to_string(row.size);
  RunRequest request = patcher({"tmpl.bin", "game.exe", size, "game.exe", "repl.bin", "fix1"});
  // Console bytes, since the reader counts what the program writes.
  const std::string out = console(completedRun("tmpl.bin", "game.exe", lead, row.size, "repl.bin"));
  const std::size_t limits[] = {
      0, console(banner).size(),
      console(runUpToReplacement("tmpl.bin", "game.exe", lead, row.size, "repl.bin")).size()};
  request.pipeReadLimit = limits[static_cast<int>(row.quits)];
  (row.errorPipe ? request.errorMode : request.outputMode) = Stream::Pipe;

  const RunResult result = run(request);
  EXPECT_TRUE(sameRun(result, 0, row.errorPipe ? out : out.substr(0, request.pipeReadLimit), ""));
  game.replace(lead, replacement.size(), replacement);
  EXPECT_TRUE(readFile("game.exe") == game) << "the patch is not whole";
  if (row.journalIsDirectory) {
    EXPECT_TRUE(fs::is_empty(path("patch.log")));
  } else {
    expectRecordAppended("", recordOf("fix1", "game.exe", "tmpl.bin", lead, "repl.bin", row.size));
  }
}

INSTANTIATE_TEST_SUITE_P(Pipes, BrokenPipes, testing::ValuesIn(pipeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Journal text that ends without a line end or in Ctrl-Z bytes: the record is appended where the
// reader finds it, so the next run of the same patch asks.

struct JournalEndCase {
  const char* name;
  std::string journal;
  std::string keptText;  // what stays ahead of the record
};

const JournalEndCase journalEndCases[] = {
    {"NoFinalLineEnd", "notes", "notes\r\n"},
    {"LineFeedOnly", "notes\n", "notes\n"},
    {"CtrlZAfterLineEnd", "notes\r\n\x1a", "notes\r\n"},
    {"SeveralCtrlZ", "notes\r\n\x1a\x1a\x1a", "notes\r\n"},
    {"CtrlZAfterText", "notes\x1a", "notes\r\n"},
    {"OnlyCtrlZ", "\x1a", ""},
};

void PrintTo(const JournalEndCase& row, std::ostream* os) { *os << row.name; }

class JournalEnds : public Hostile, public testing::WithParamInterface<JournalEndCase> {};

TEST_P(JournalEnds, SecondRunAsks) {
  const JournalEndCase& row = GetParam();
  Files files = standardFiles();
  files["patch.log"] = row.journal;
  lay(files);
  EXPECT_TRUE(sameRun(run(patcher(standardArgs)), 0, console(standardOut), ""));
  expectRecordAppended(row.keptText, standardRecord);

  const Files before = snapshot();
  EXPECT_TRUE(sameRun(run(patcher(standardArgs, "n\n")), 3, console(banner + question), ""));
  EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Ends, JournalEnds, testing::ValuesIn(journalEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Runs at once in one directory take turns on the journal.

class RunsAtOnce : public Hostile {
 protected:
  // A searched file long enough that runs started together overlap.
  static constexpr long long lead = 2 << 20;
  // The game files in a directory under the test's, "" for its own.
  void layGame(const std::string& where) const {
    lay({{where + "game.dat", std::string(lead, '\0') + "ABCD"},
         {where + "tmpl.bin", "ABCD"},
         {where + "repl.bin", "wxyz"}});
  }
  RunRequest patchRun(const std::string& where, const std::string& target, const std::string& name,
                      const std::string& input = {}) const {
    return patcher({"tmpl.bin", "game.dat", "4", target, "repl.bin", name}, input, path(where));
  }
  // A file that the run created and patched at the offset, all zero bytes before it.
  void expectPatchedTarget(const std::string& name) const {
    ASSERT_TRUE(exists(name));
    EXPECT_EQ(fs::file_size(path(name)), static_cast<std::uintmax_t>(lead + 4));
    EXPECT_EQ(readFile(name)->substr(lead), "wxyz");
  }
  // The lock leaves no file of its own in the directory.
  void expectOnlyFiles(const std::string& where, std::set<std::string> targets) const {
    targets.insert({"game.dat", "tmpl.bin", "repl.bin", "patch.log"});
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(where))) {
      names.insert(kittest::pathText(entry.path().filename()));
    }
    EXPECT_EQ(names, targets);
  }
  // Standard error holds at most the wait, then the warning of a run that made its target.
  static void expectWaitedAtMostOnce(const RunResult& result, const std::string& created = {}) {
    const std::string made =
        created.empty() ? "" : console("warning: " + created + " did not exist and was created\n");
    EXPECT_TRUE(result.err == made || result.err == console(waiting) + made)
        << kittest::visible(result.err);
  }
  void tenPatchesAtOnce(const std::string& where);
};

// Ten runs of different patches started together in one directory.
void RunsAtOnce::tenPatchesAtOnce(const std::string& where) {
  layGame(where);
  std::vector<RunRequest> requests;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    requests.push_back(patchRun(where, "t" + n + ".bin", "fix" + n));
  }
  const std::string out = completedRun("tmpl.bin", "game.dat", lead, 4, "repl.bin");
  const std::vector<RunResult> results = kittest::runTogether(requests);
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_FALSE(results[i].timedOut);
    EXPECT_EQ(results[i].exitStatus, 0) << results[i].command;
    EXPECT_EQ(results[i].out, console(out));
    expectWaitedAtMostOnce(results[i], "t" + std::to_string(i) + ".bin");
  }
  std::set<int> recorded;
  for (const std::string& block : journalBlocks(readFile(where + "patch.log").value_or(""))) {
    int found = -1;
    for (int i = 0; i < 10 && found < 0; ++i) {
      const std::string n = std::to_string(i);
      const auto record = recordOf("fix" + n, "t" + n + ".bin", "tmpl.bin", lead, "repl.bin", 4);
      if (std::regex_match(block, record)) found = i;
    }
    if (found < 0) {
      ADD_FAILURE() << "not a whole record: " << kittest::visible(block);
    } else {
      EXPECT_TRUE(recorded.insert(found).second) << "recorded twice: fix" << found;
    }
  }
  EXPECT_EQ(recorded.size(), 10u);
  std::set<std::string> targets;
  for (int i = 0; i < 10; ++i) targets.insert("t" + std::to_string(i) + ".bin");
  for (const std::string& target : targets) expectPatchedTarget(where + target);
  expectOnlyFiles(where, targets);
}

// Whether runs that do not take turns tear each other's records depends on timing: three
// rounds, each in a directory of its own.
TEST_F(RunsAtOnce, TenPatchesGiveTenWholeRecords) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS runs one program at a time";
  for (const char* round : {"round1/", "round2/", "round3/"}) {
    SCOPED_TRACE(round);
    tenPatchesAtOnce(round);
  }
}

TEST_F(RunsAtOnce, SamePatchTwiceIsAppliedOnce) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS runs one program at a time";
  layGame("");
  const RunRequest request = patchRun("", "t.bin", "fix1", "n\n");
  std::vector<RunResult> results = kittest::runTogether({request, request});
  std::sort(results.begin(), results.end(),
            [](const RunResult& a, const RunResult& b) { return a.exitStatus < b.exitStatus; });
  const std::string applied = completedRun("tmpl.bin", "game.dat", lead, 4, "repl.bin");
  EXPECT_EQ(results[0].exitStatus, 0) << results[0].command;
  EXPECT_EQ(results[0].out, console(applied));
  EXPECT_EQ(results[1].exitStatus, 3) << "both applied the patch";
  EXPECT_EQ(results[1].out, console(banner + question)) << "the second run did not ask";
  EXPECT_FALSE(results[0].timedOut);
  EXPECT_FALSE(results[1].timedOut);
  expectWaitedAtMostOnce(results[0], "t.bin");
  expectWaitedAtMostOnce(results[1]);
  expectRecordAppended("", recordOf("fix1", "t.bin", "tmpl.bin", lead, "repl.bin", 4));
  expectPatchedTarget("t.bin");
  expectOnlyFiles("", {"t.bin"});
}

#ifndef _WIN32

// Journal text of exactly size bytes, lines of notes ending in CR LF.
std::string notes(std::size_t size) {
  std::string text(size % 10, 'n');
  while (text.size() < size) text += "notes....\r\n";
  text.resize(size);
  text[size - 2] = '\r';
  text[size - 1] = '\n';
  return text;
}

// ---------------------------------------------------------------------------------------------
// A file-size limit (`ulimit -f`) is a write error or the journal warning, never a kill.

struct FileSizeCase {
  const char* name;
  Files files;
  std::vector<std::string> args;
  std::uint64_t limit;
  int status;
  std::string out;
  std::string err;
  Files after;  // every file of the directory after the run
};

const std::string farGame = std::string(5000, 'x') + "ABCD" + std::string(100, 'x');

const FileSizeCase fileSizeCases[] = {
    {"OnTheFileToPatch",
     {{"game.exe", farGame}, {"save.dat", ""}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}},
     {"tmpl.bin", "game.exe", "4", "save.dat", "repl.bin", "fix1"},
     4096,
     2,
     runUpToReplacement("tmpl.bin", "game.exe", 5000, 4, "repl.bin") + ".",
     "write error save.dat\n",
     {{"game.exe", farGame}, {"save.dat", ""}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}}},
    {"OnTheJournal",
     {{"game.exe", gameBytes},
      {"tmpl.bin", "ABCD"},
      {"repl.bin", "wxyz"},
      {"patch.log", notes(4000)}},
     standardArgs,
     4096,
     0,
     standardOut,
     journalWarning,
     {{"game.exe", patchedGame},
      {"tmpl.bin", "ABCD"},
      {"repl.bin", "wxyz"},
      {"patch.log", notes(4000)}}},
};

void PrintTo(const FileSizeCase& row, std::ostream* os) { *os << row.name; }

class FileSizeLimit : public Hostile, public testing::WithParamInterface<FileSizeCase> {};

TEST_P(FileSizeLimit, IsAFailureNotAKill) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS has no resource limits";
  const FileSizeCase& row = GetParam();
  lay(row.files);
  RunRequest request = patcher(row.args);
  request.limits.fileSize = row.limit;
  // Pipes, which the limit does not bound, carry the streams whole.
  request.outputMode = request.errorMode = Stream::Pipe;
  request.pipeReadLimit = 1 << 20;
  EXPECT_TRUE(sameRun(run(request), row.status, row.out, row.err));
  EXPECT_EQ(snapshot(), row.after);
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit, testing::ValuesIn(fileSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A full disk cuts the journal append short: the journal keeps exactly its bytes and the next
// record, written once there is room, is read back.

using kittest::SmallDisk;

class FullDisk : public Hostile, public testing::WithParamInterface<std::size_t> {};

TEST_P(FullDisk, JournalStaysAsItWas) {
  if (kittest::dosHost)
    GTEST_SKIP() << "the emulator's drive does not fill up as the host's file system does";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const SmallDisk disk(path("disk"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  const std::string journal = notes(GetParam());
  lay({{"disk/game.exe", "xABCDxEFGHx"},
       {"disk/easy.tpl", "ABCD"},
       {"disk/easy.new", "wxyz"},
       {"disk/hard.tpl", "EFGH"},
       {"disk/hard.new", "stuv"},
       {"disk/patch.log", journal}});
  ASSERT_TRUE(disk.fill());
  const fs::path game = path("disk");
  const auto easy =
      std::vector<std::string>{"easy.tpl", "game.exe", "4", "game.exe", "easy.new", "easy"};
  EXPECT_TRUE(sameRun(run(patcher(easy, "", game)), 0,
                      console(completedRun("easy.tpl", "game.exe", 1, 4, "easy.new")),
                      console(journalWarning)));
  EXPECT_EQ(readFile("disk/game.exe"), "xwxyzxEFGHx");
  EXPECT_TRUE(readFile("disk/patch.log") == journal) << "the journal changed";

  disk.makeRoom();
  const auto hard =
      std::vector<std::string>{"hard.tpl", "game.exe", "4", "game.exe", "hard.new", "hard"};
  EXPECT_TRUE(sameRun(run(patcher(hard, "", game)), 0,
                      console(completedRun("hard.tpl", "game.exe", 6, 4, "hard.new")), ""));
  expectRecordAppended(journal, recordOf("hard", "game.exe", "hard.tpl", 6, "hard.new", 4),
                       "disk/patch.log");
  EXPECT_TRUE(sameRun(run(patcher(hard, "n\n", game)), 3, console(banner + question), ""));
}

// Journal sizes that leave 5 bytes in its last page (the record cut inside its first line),
// 56 bytes (cut in a later line) and none at all.
INSTANTIATE_TEST_SUITE_P(RoomLeft, FullDisk, testing::Values(4091, 4040, 4096),
                         [](const auto& info) {
                           return "Room" + std::to_string(4096 - info.param) + "Bytes";
                         });

// ---------------------------------------------------------------------------------------------
// A game directory that an ordinary user may write but not list (mode 0333), holding a DOS
// journal PATCH.LOG that records the patch: the journal is found by name and extended; no
// second journal appears beside it.

// The game directory with the program's copy beside it, under the hostile tests' time limit.
class UnlistedDirectory : public kittest::UnlistedDirectoryTest {
 protected:
  UnlistedDirectory() : UnlistedDirectoryTest(PATCHER_PROGRAM) {}
  RunRequest asOrdinaryUser(const std::vector<std::string>& args, const std::string& input) const {
    RunRequest request = this->request(PATCHER_PROGRAM, args, input);
    request.timeout = runTimeout;
    return UnlistedDirectoryTest::asOrdinaryUser(request);
  }
};

struct UnlistedCase {
  const char* name;
  std::string answer;
  int status;
};

const UnlistedCase unlistedCases[] = {{"Refused", "n\n", 3}, {"Confirmed", "y\n", 0}};

void PrintTo(const UnlistedCase& row, std::ostream* os) { *os << row.name; }

class UnlistableDirectory : public UnlistedDirectory,
                            public testing::WithParamInterface<UnlistedCase> {};

// PATCH.LOG records the patch: the journal is found by name and extended, and no second
// journal appears beside it.
TEST_P(UnlistableDirectory, DosJournalIsFoundByName) {
  const UnlistedCase& row = GetParam();
  const std::string journal = "[fix1=YES]\r\nfile       : game.exe\r\n\r\n\r\n";
  layUnlisted({{"game.exe", gameBytes},
               {"tmpl.bin", "ABCD"},
               {"repl.bin", "wxyz"},
               {"PATCH.LOG", journal}});
  const std::string out =
      banner + question + (row.status == 0 ? standardOut.substr(banner.size()) : "");
  EXPECT_TRUE(sameRun(run(asOrdinaryUser(standardArgs, row.answer)), row.status, out, ""));
  EXPECT_EQ(gameNames(), (std::set<std::string>{"PATCH.LOG", "game.exe", "repl.bin", "tmpl.bin"}));
  if (row.status == 0) {
    EXPECT_EQ(gameFile("game.exe"), patchedGame);
    const std::string text = gameFile("PATCH.LOG").value_or("");
    ASSERT_EQ(text.substr(0, journal.size()), journal);
    EXPECT_TRUE(std::regex_match(text.substr(journal.size()), standardRecord))
        << kittest::visible(text);
  } else {
    EXPECT_EQ(gameFile("game.exe"), gameBytes);
    EXPECT_EQ(gameFile("PATCH.LOG"), journal);
  }
}

// A journal the user may not read is no missing journal: the run stops before it could
// apply a recorded patch again without asking.
TEST_F(UnlistedDirectory, UnreadableJournalEndsTheRun) {
  const std::string journal = "[fix1=YES]\r\n";
  layUnlisted({{"game.exe", gameBytes},
               {"tmpl.bin", "ABCD"},
               {"repl.bin", "wxyz"},
               {"patch.log", journal}});
  fs::permissions(game() / "patch.log", fs::perms(0222));
  EXPECT_TRUE(
      sameRun(run(asOrdinaryUser(standardArgs, "y\n")), 2, banner, "read file error patch.log\n"));
  EXPECT_EQ(gameFile("game.exe"), gameBytes);
  EXPECT_EQ(gameFile("patch.log"), journal);
}

// The lock works for an ordinary user there too, and leaves no file behind.
TEST_F(UnlistedDirectory, RunsAtOnceTakeTurns) {
  const long long lead = 2 << 20;
  layUnlisted(
      {{"game.dat", std::string(lead, '\0') + "ABCD"}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}});
  const std::vector<std::string> args{"tmpl.bin", "game.dat", "4", "t.bin", "repl.bin", "fix1"};
  const RunRequest request = asOrdinaryUser(args, "n\n");
  std::multiset<int> statuses;
  for (const RunResult& result : kittest::runTogether({request, request})) {
    statuses.insert(result.exitStatus);
  }
  EXPECT_EQ(statuses, (std::multiset<int>{0, 3}));
  EXPECT_EQ(gameNames(),
            (std::set<std::string>{"game.dat", "patch.log", "repl.bin", "t.bin", "tmpl.bin"}));
  const std::string journal = gameFile("patch.log").value_or("");
  EXPECT_TRUE(std::regex_match(journal, recordOf("fix1", "t.bin", "tmpl.bin", lead, "repl.bin", 4)))
      << kittest::visible(journal);
}

INSTANTIATE_TEST_SUITE_P(Answers, UnlistableDirectory, testing::ValuesIn(unlistedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Under an address-space limit every run ends with one of the documented statuses and messages,
// never by a signal, and leaves the files as that status allows.

#if defined(__SANITIZE_ADDRESS__)
#define KIT_UNDER_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIT_UNDER_SANITIZERS 1
#endif
#endif

class AddressSpace : public Hostile {
 protected:
  RunResult limited(const std::vector<std::string>& args, const std::string& input,
                    std::uint64_t limit) {
    RunRequest request = patcher(args, input);
    request.limits.addressSpace = limit;
    return run(request);
  }
  // False when the system cannot even load the program under the limit, so that none of its
  // code runs: the dynamic loader cannot map its libraries (status 127), or the kernel cannot map
  // a static image and kills the new process without a word.
  bool starts(std::uint64_t limit) {
    const RunResult result = limited({}, "", limit);
    const bool unloadable =
        result.exitStatus == 127 &&
        result.err.find("error while loading shared libraries") != std::string::npos;
    const bool unmapped = result.exitStatus > 128 && result.out.empty() && result.err.empty();
    if (unloadable || unmapped) return false;
    // Without arguments: the syntax error, or no memory to take them in.
    const bool documented = result.err == "syntax error\n" || result.err == "out of memory error\n";
    EXPECT_TRUE(documented && sameRun(result, 2, "", result.err))
        << "limit " << limit << ": " << result.exitStatus << " " << kittest::visible(result.err);
    return true;
  }
  // One run under the limit: a documented way out, the files as it allows.
  void check(std::uint64_t limit, const std::string& journal, const std::string& fullOut) {
    Files files = standardFiles();
    if (!journal.empty()) files["patch.log"] = journal;
    lay(files);
    if (journal.empty()) fs::remove(path("patch.log"));
    const RunResult result = limited(standardArgs, "n\n", limit);
    SCOPED_TRACE("limit " + std::to_string(limit) + ": " + std::to_string(result.exitStatus) + " " +
                 kittest::visible(result.err));
    static const std::set<std::string> messages = {"", "out of memory error\n", "memory shortage\n",
                                                   "insufficient memory\n", journalWarning};
    EXPECT_TRUE(messages.count(result.err));
    EXPECT_EQ(fullOut.substr(0, result.out.size()), result.out);
    if (result.exitStatus == 0) {
      EXPECT_EQ(result.out, fullOut);
      EXPECT_EQ(readFile("game.exe"), patchedGame);
      if (result.err.empty()) {
        expectRecordAppended(journal, standardRecord);
      } else {
        EXPECT_EQ(readFile("patch.log").value_or(""), journal);
      }
    } else {
      EXPECT_TRUE(result.exitStatus == 2 || result.exitStatus == 3);
      EXPECT_EQ(snapshot(), files);
    }
  }
};

TEST_F(AddressSpace, SweepEndsEveryRunWithADocumentedStatus) {
  if (kittest::dosHost)
    GTEST_SKIP() << "DOS has no resource limits (its memory limits have tests of their own)";
#ifdef KIT_UNDER_SANITIZERS
  GTEST_SKIP() << "the sanitizers' shadow memory cannot be had under an address-space limit";
#endif
  if (kittest::userEmulator)
    GTEST_SKIP() << "qemu-user keeps RLIMIT_AS to itself, and on the emulator the limit counts "
                    "its own translation buffer";
  constexpr std::uint64_t mebibyte = 1 << 20;
  bool started = false;
  int covered = 0;
  // Fine steps where the program first fits, where its allocations fail one after the other.
  for (std::uint64_t limit = mebibyte / 2; limit <= 64 * mebibyte;
       limit += limit < 16 * mebibyte ? mebibyte / 4 : 2 * mebibyte) {
    if (!started && !(started = starts(limit))) continue;
    check(limit, "", standardOut);
    check(limit, "[fix1=YES]\r\n", banner + question);
    ++covered;
    if (HasFailure()) return;
  }
  EXPECT_GT(covered, 20) << "the program never started under the limits swept";
}

#else

TEST(HostileOnWindows, PosixOnlyCases) {
  GTEST_SKIP() << "file-size and address-space limits, tmpfs mounts and setpriv are POSIX";
}

#endif

}  // namespace
