// patcher run as a program in a fresh directory: streams, exit status, files and journal byte for
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "patcher_transcripts.hpp"
#include "restart_search.hpp"
#include "temp_dir.hpp"

namespace {

using kittest::bytes;
using kittest::console;
using Files = std::map<std::string, std::string>;

using kittest::transcript::banner;
using kittest::transcript::question;
using kittest::transcript::recordBeforeDate;

// Standard output of a run that gets as far as the copy and completes it.
std::string completedRun(const std::string& templ, const std::string& searched, int searchMarks,
                         long long offset, const std::string& replacement, int copyMarks) {
  return "\nLoading template " + templ + "\n\nLooking for template " + templ + " inside file " +
         searched + "\n" + std::string(searchMarks, '.') + "\nFound template " + templ +
         " at offset " + std::to_string(offset) + "\n\nReplacement: " + replacement + "\n" +
         std::string(copyMarks, '.') + "\n\nPatch completed\n";
}

// The record's date line, checked for its form: the clock differs from run to run.
const std::regex dateLine(kittest::transcript::dateLines(kittest::transcript::datePattern));

// The standard set of files: a searched file holding the template at offset 5.
const std::string searchedBytes = bytes({'x', 'A', 'B', 'x', 'A', 'A', 'B', 'C', 'D', 'y', 'z'});
Files standardFiles() {
  return {{"game.exe", searchedBytes}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}};
}
const std::vector<std::string> standardArgs{"tmpl.bin", "game.exe", "4",
                                            "game.exe", "repl.bin", "fix1"};
const std::string patchedBytes = bytes({'x', 'A', 'B', 'x', 'A', 'w', 'x', 'y', 'z', 'y', 'z'});

// The value of the last entry line "[key=value" for key, as the journal's reader takes it:
// carriage returns dropped, the text ended by a Ctrl-Z, the value up to "]" or the line end.
std::optional<std::string> lastEntry(std::string journal, const std::string& key) {
  journal = journal.substr(0, journal.find('\x1a'));
  std::erase(journal, '\r');
  std::istringstream lines(journal);
  std::optional<std::string> value;
  for (std::string line; std::getline(lines, line);) {
    const std::string start = "[" + key + "=";
    if (line.compare(0, start.size(), start) == 0) {
      value = line.substr(start.size(), line.find(']') - start.size());
    }
  }
  return value;
}

class Patcher : public kittest::TempDirTest {
 protected:
  kittest::RunResult patcher(const std::vector<std::string>& args, const std::string& input = {}) {
    return run(PATCHER_PROGRAM, args, input);
  }
  void lay(const Files& files) {
    for (const auto& [name, content] : files) writeFile(name, content);
  }
  // Every file of the directory with its content, the journal included.
  Files snapshot() const {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir())) {
      if (entry.is_regular_file()) {
        // UTF-8 whatever the host's code page, as the tests name their files.
        auto text = std::filesystem::relative(entry.path(), dir()).generic_u8string();
        std::string name(text.begin(), text.end());
        files[kittest::comparedName(name)] = *readFile(name);
      }
    }
    return files;
  }
  // The same with the names as the tests compare them: a DOS program's files are in capitals.
  static Files compared(const Files& files) {
    Files names;
    for (const auto& [name, content] : files) names[kittest::comparedName(name)] = content;
    return names;
  }
  // Checks that the journal holds the expected text followed by one record of the run.
  void expectOneRecordAppended(const std::string& journal, const std::string& before,
                               const std::string& record) {
    ASSERT_EQ(journal.substr(0, before.size() + record.size()), before + record);
    EXPECT_TRUE(std::regex_match(journal.substr(before.size() + record.size()), dateLine))
        << kittest::visible(journal);
  }
};

TEST_F(Patcher, WrongArgumentCounts) {
  lay(standardFiles());
  const Files before = snapshot();
  for (std::size_t count : {0u, 5u, 7u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> args(standardArgs);
    args.resize(count, "extra");
    EXPECT_TRUE(sameRun(patcher(args), 2, "", console("syntax error\n")));
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(Patcher, FirstRunPatchesAndStartsJournal) {
  lay(standardFiles());
  auto result = patcher(standardArgs);
  EXPECT_TRUE(sameRun(
      result, 0, console(banner + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)), ""));
  EXPECT_EQ(readFile("game.exe"), patchedBytes);
  expectOneRecordAppended(readFile("patch.log").value_or(""), "",
                          recordBeforeDate("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4));

  // The journal the run wrote marks the patch as done for the journal reader.
  EXPECT_EQ(lastEntry(readFile("patch.log").value_or(""), "fix1"), "YES");
}

// Journals that DOS tools leave without a final line end or ending in Ctrl-Z: the record goes
// where the reader sees it, so the second run asks.
TEST_F(Patcher, JournalsFromDosToolsShowTheRecordToTheNextRun) {
  struct Row {
    const char* name;
    std::string journal;
    std::string before;  // the text the record follows
  };
  for (const Row& row : {Row{"NoFinalLineEnd", "notes", "notes\r\n"},
                         Row{"CtrlZAfterLineEnd", "notes\r\n\x1a", "notes\r\n"},
                         Row{"CtrlZWithoutLineEnd", "notes\x1a", "notes\r\n"}}) {
    SCOPED_TRACE(row.name);
    Files files = standardFiles();
    files["patch.log"] = row.journal;
    lay(files);
    EXPECT_TRUE(sameRun(patcher(standardArgs), 0,
                        console(banner + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)),
                        ""));
    const std::string journal = readFile("patch.log").value_or("");
    expectOneRecordAppended(journal, row.before,
                            recordBeforeDate("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4));
    writeFile("game.exe", searchedBytes);
    EXPECT_TRUE(sameRun(patcher(standardArgs, "n\n"), 3, console(banner + question), ""));
    EXPECT_EQ(readFile("patch.log"), journal);
  }
}

struct AnswerCase {
  const char* name;
  std::string input;
  bool proceeds;
};

void PrintTo(const AnswerCase& row, std::ostream* os) { *os << row.name; }

const AnswerCase answerCases[] = {
    {"SmallY", "y\n", true},        {"CapitalY", "Y\n", true},
    {"Yes", "yes\n", true},         {"BlankLineThenY", "\n  \ty\n", true},
    {"SmallN", "n\n", false},       {"CapitalN", "N\n", false},
    {"OtherLetter", "x\n", false},  {"EndOfInput", "", false},
    {"OnlyBlanks", " \n\n", false},
};

class PatcherAnswers : public Patcher, public testing::WithParamInterface<AnswerCase> {};

TEST_P(PatcherAnswers, RecordedPatchAsksFirst) {
  const std::string journal = "[fix1=YES]\r\nfile       : game.exe\r\n\r\n\r\n";
  Files files = standardFiles();
  files["patch.log"] = journal;
  lay(files);
  auto result = patcher(standardArgs, GetParam().input);
  if (GetParam().proceeds) {
    EXPECT_TRUE(sameRun(
        result, 0,
        console(banner + question + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)),
        ""));
    EXPECT_EQ(readFile("game.exe"), patchedBytes);
    expectOneRecordAppended(readFile("patch.log").value_or(""), journal,
                            recordBeforeDate("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4));
  } else {
    EXPECT_TRUE(sameRun(result, 3, console(banner + question), ""));
    EXPECT_EQ(snapshot(), files);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, PatcherAnswers, testing::ValuesIn(answerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The question is on the console before the answer is read: the answer is typed only once it
// shows, as a user at the console would.
TEST_F(Patcher, QuestionShowsBeforeTheAnswerIsRead) {
  Files files = standardFiles();
  files["patch.log"] = "[fix1=YES]\r\n";
  lay(files);
  kittest::RunRequest asking = request(PATCHER_PROGRAM, standardArgs);
  asking.inputMode = kittest::Stream::Pipe;
  kittest::RunningProgram program = start(asking);
  const bool asked = program.waitForOutput(console(banner + question), std::chrono::seconds(60));
  EXPECT_TRUE(asked) << kittest::visible(program.outputSoFar());
  program.feed(asked ? "y\n" : "n\n");
  EXPECT_TRUE(sameRun(
      program.wait(), 0,
      console(banner + question + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)), ""));
}

TEST_F(Patcher, JournalVariantsThatAskNothing) {
  struct Row {
    const char* journal;
    const char* why;
  };
  for (Row row : {Row{"[fix1=NO]\r\n", "recorded false"}, Row{"[fix2=YES]\r\n", "another patch"},
                  Row{"[FIX1=YES]\r\n", "names compare with case"},
                  Row{"\x1a[fix1=YES]\r\n", "after Ctrl-Z"}}) {
    SCOPED_TRACE(row.why);
    Files files = standardFiles();
    files["patch.log"] = row.journal;
    lay(files);
    auto result = patcher(standardArgs, "n\n");
    EXPECT_TRUE(sameRun(result, 0,
                        console(banner + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)),
                        ""));
    expectOneRecordAppended(readFile("patch.log").value_or(""), row.journal,
                            recordBeforeDate("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4));
  }
}

TEST_F(Patcher, UpperCaseJournalFromDosIsReadAndExtended) {
  const std::string journal = "[fix1=YES]\r\n\r\n";
  Files files = standardFiles();
  files["PATCH.LOG"] = journal;
  lay(files);
  auto result = patcher(standardArgs, "y\n");
  EXPECT_TRUE(sameRun(
      result, 0,
      console(banner + question + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)), ""));
  // Names as stored: a case-blind file system finds "patch.log" too, but no such file may appear.
  std::size_t journals = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    journals += name == "patch.log";
  }
  EXPECT_EQ(journals, 1u);
  expectOneRecordAppended(readFile("PATCH.LOG").value_or(""), journal,
                          recordBeforeDate("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4));
}

#ifndef _WIN32
// Where names are case-sensitive, the journal is the exact name, else its capitals, else the
// first other case variant in byte order; directories among the variants are passed over.
TEST_F(Patcher, JournalNameInAnyCaseFromTheListing) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS itself chooses among names that differ in case";
  struct Row {
    const char* name;
    std::vector<std::string> journals;  // files holding the recorded patch
    std::vector<std::string> directories;
    std::string extended;  // the journal that gets the record
  };
  const Row rows[] = {
      {"MixedCase", {"Patch.Log"}, {}, "Patch.Log"},
      {"FirstInByteOrder", {"patch.LOG", "Patch.log"}, {}, "Patch.log"},
      {"CapitalsDirectoryPassedOver", {"Patch.log"}, {"PATCH.LOG"}, "Patch.log"},
  };
  const std::string journal = "[fix1=YES]\r\n\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    lay(standardFiles());
    for (const std::string& name : row.journals) writeFile(name, journal);
    for (const std::string& name : row.directories) std::filesystem::create_directory(path(name));
    EXPECT_TRUE(
        sameRun(patcher(standardArgs, "y\n"), 0,
                banner + question + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1), ""));
    EXPECT_FALSE(exists("patch.log"));
    for (const std::string& name : row.journals) {
      if (name != row.extended) {
        EXPECT_EQ(readFile(name), journal) << name;
      }
    }
    expectOneRecordAppended(readFile(row.extended).value_or(""), journal,
                            recordBeforeDate("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4));
  }
}
#endif

// Names from the command line outside ASCII, and outside any one-byte code page, open the files
// they name, print as given and are recorded so that the journal recognises the patch again.
TEST_F(Patcher, NonAsciiNamesOpenPrintAndAreRecorded) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS names are 8.3 ASCII";
  const std::string templ = "vorlage-\xc3\xbc.bin";  // u with diaeresis
  const std::string game = "spiel-\xce\xa9.exe";     // capital omega
  const std::string repl = "ersatz-\xd1\x88.bin";    // cyrillic sha
  const std::string name = "fix-\xe2\x9c\x93";       // check mark
  const std::vector<std::string> args{templ, game, "4", game, repl, name};
  lay({{game, searchedBytes}, {templ, "ABCD"}, {repl, "wxyz"}});

  auto result = patcher(args);
  EXPECT_TRUE(sameRun(result, 0, console(banner + completedRun(templ, game, 1, 5, repl, 1)), ""));
  Files after = snapshot();
  const std::string journal = after["patch.log"];
  after.erase("patch.log");
  EXPECT_EQ(after, (Files{{game, patchedBytes}, {templ, "ABCD"}, {repl, "wxyz"}}));
  expectOneRecordAppended(journal, "", recordBeforeDate(name, game, templ, 5, repl, 4));

  EXPECT_TRUE(sameRun(patcher(args, "n\n"), 3, console(banner + question), ""));
}

// Runs that end before the copy: the message, the status, and every file as it was.
struct FailureCase {
  const char* name;
  Files files;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  Files created;  // files the run leaves behind that were not there before
};

void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

std::vector<std::string> withArgs(
    std::initializer_list<std::pair<std::size_t, std::string>> changes) {
  std::vector<std::string> args = standardArgs;
  for (const auto& [index, value] : changes) args[index] = value;
  return args;
}

Files without(std::initializer_list<std::string> names) {
  Files files = standardFiles();
  for (const auto& name : names) files.erase(name);
  return files;
}

const std::string untilSearch =
    "\nLoading template tmpl.bin\n\nLooking for template tmpl.bin inside file game.exe\n.";
const std::string untilReplacement =
    untilSearch + "\nFound template tmpl.bin at offset 5\n\nReplacement: repl.bin\n";

const FailureCase failureCases[] = {
    {"BothInputsMissing",
     without({"tmpl.bin", "game.exe"}),
     standardArgs,
     2,
     banner,
     "read file error tmpl.bin\n",
     {}},
    {"TemplateMissing",
     without({"tmpl.bin"}),
     standardArgs,
     2,
     banner,
     "read file error tmpl.bin\n",
     {}},
    {"SearchedFileMissing",
     standardFiles(),
     withArgs({{1, "none.exe"}, {3, "none.exe"}}),
     2,
     banner,
     "read file error none.exe\n",
     {}},
    {"TemplateNotFound",
     standardFiles(),
     withArgs({{2, "3"}, {0, "repl.bin"}}),
     2,
     banner +
         "\nLoading template repl.bin\n\nLooking for template repl.bin inside file game.exe\n.",
     "\nTemplate not found, patching failed\a\n",
     {}},
    {"FileEndsInsidePartialMatch",
     {{"game.exe", "xxABC"}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}},
     standardArgs,
     2,
     banner + untilSearch,
     "\nTemplate not found, patching failed\a\n",
     {}},
    {"ReplacementMissing",
     without({"repl.bin"}),
     standardArgs,
     2,
     banner + untilReplacement + "\nerror opening repl.bin for input\a\n",
     "",
     {}},
    {"ReplacementMissingNewFileToPatch",
     without({"repl.bin"}),
     withArgs({{3, "new.exe"}}),
     2,
     banner + untilReplacement + "\nerror opening repl.bin for input\a\n",
     "warning: new.exe did not exist and was created\n",
     {{"new.exe", ""}}},
    {"FileToPatchInMissingDirectory",
     standardFiles(),
     withArgs({{3, "nodir/new.exe"}}),
     2,
     banner + untilReplacement + "\nerror opening nodir/new.exe for output\a\n",
     "",
     {}},
    {"SizeWithoutDigits", standardFiles(), withArgs({{2, "abc"}}), 2, "", "invalid size abc\n", {}},
    {"SizeZero", standardFiles(), withArgs({{2, "0"}}), 2, "", "invalid size 0\n", {}},
    {"SizeNegative", standardFiles(), withArgs({{2, "-4"}}), 2, "", "invalid size -4\n", {}},
    {"SizeTooLarge", standardFiles(), withArgs({{2, "32768"}}), 2, "", "invalid size 32768\n", {}},
    {"SizeThatWrapsTo4In16Bits",
     standardFiles(),
     withArgs({{2, "65540"}}),
     2,
     "",
     "invalid size 65540\n",
     {}},
    {"SizeHuge",
     standardFiles(),
     withArgs({{2, "99999999999999999999"}}),
     2,
     "",
     "invalid size 99999999999999999999\n",
     {}},
    {"SizeEmpty", standardFiles(), withArgs({{2, ""}}), 2, "", "invalid size \n", {}},
    {"SizeWithLetter", standardFiles(), withArgs({{2, "4k"}}), 2, "", "invalid size 4k\n", {}},
    {"SizeExponent", standardFiles(), withArgs({{2, "1e3"}}), 2, "", "invalid size 1e3\n", {}},
    {"SizeGrouped", standardFiles(), withArgs({{2, "3,000"}}), 2, "", "invalid size 3,000\n", {}},
    {"SizeHex", standardFiles(), withArgs({{2, "0x10"}}), 2, "", "invalid size 0x10\n", {}},
    {"SizeTrailingBlank", standardFiles(), withArgs({{2, "4 "}}), 2, "", "invalid size 4 \n", {}},
    {"ShortTemplate",
     {{"game.exe", searchedBytes}, {"tmpl.bin", "ABC"}, {"repl.bin", "wxyz"}},
     standardArgs,
     2,
     banner + "\nLoading template tmpl.bin\n",
     "short template file tmpl.bin\n",
     {}},
    {"ShortReplacement",
     {{"game.exe", searchedBytes}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxy"}},
     standardArgs,
     2,
     banner + untilReplacement,
     "short replacement file repl.bin\n",
     {}},
    {"ShortReplacementNewFileToPatch",
     {{"game.exe", searchedBytes}, {"tmpl.bin", "ABCD"}, {"repl.bin", ""}},
     withArgs({{3, "new.exe"}}),
     2,
     banner + untilReplacement,
     "warning: new.exe did not exist and was created\nshort replacement file repl.bin\n",
     {{"new.exe", ""}}},
};

class PatcherFailures : public Patcher, public testing::WithParamInterface<FailureCase> {};

TEST_P(PatcherFailures, NothingChanges) {
  const FailureCase& row = GetParam();
  lay(row.files);
  auto result = patcher(row.args);
  EXPECT_TRUE(sameRun(result, row.status, console(row.out), console(row.err)));
  Files expected = row.files;
  expected.insert(row.created.begin(), row.created.end());
  EXPECT_EQ(snapshot(), compared(expected));
}

INSTANTIATE_TEST_SUITE_P(Failures, PatcherFailures, testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs that complete: what the file to patch holds afterwards.
struct PatchCase {
  const char* name;
  Files files;
  std::vector<std::string> args;
  int searchMarks;
  long long offset;
  int copyMarks;
  std::string patchedFile;  // the file to patch afterwards
  std::string err = {};
};

void PrintTo(const PatchCase& row, std::ostream* os) { *os << row.name; }

std::string filled(std::size_t count, char c) { return std::string(count, c); }

const PatchCase patchCases[] = {
    {"FileToPatchIsFileSearched", standardFiles(), standardArgs, 1, 5, 1, patchedBytes},
    {"OtherFileToPatch",
     {{"game.exe", searchedBytes},
      {"tmpl.bin", "ABCD"},
      {"repl.bin", "wxyz"},
      {"copy.exe", filled(12, 'q')}},
     withArgs({{3, "copy.exe"}}),
     1,
     5,
     1,
     "qqqqqwxyzqqq"},
    {"MissingFileToPatchAtOffsetZero",
     {{"game.exe", "ABCDxx"}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}},
     withArgs({{3, "new.exe"}}),
     1,
     0,
     1,
     "wxyz",
     "warning: new.exe did not exist and was created\n"},
    {"OffsetPastEndGrowsWithZeros",
     {{"game.exe", searchedBytes}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}, {"small.exe", "qq"}},
     withArgs({{3, "small.exe"}}),
     1,
     5,
     1,
     bytes({'q', 'q', 0, 0, 0, 'w', 'x', 'y', 'z'})},
    {"LongerTemplateAndReplacement",
     {{"game.exe", searchedBytes}, {"tmpl.bin", "ABCDEF"}, {"repl.bin", "wxyz!!"}},
     standardArgs,
     1,
     5,
     1,
     patchedBytes},
    {"BinaryBytes",
     {{"game.exe", bytes({13, 10, 26, 0, 255, 10, 13})},
      {"tmpl.bin", bytes({0, 255, 10, 13})},
      {"repl.bin", bytes({26, 13, 10, 0})}},
     standardArgs,
     1,
     3,
     1,
     bytes({13, 10, 26, 26, 13, 10, 0})},
    {"Copy10000Bytes",
     {{"game.exe", filled(10000, 'a')},
      {"tmpl.bin", filled(10000, 'a')},
      {"repl.bin", filled(10000, 'b')}},
     withArgs({{2, "10000"}}),
     1,
     0,
     1,
     filled(10000, 'b')},
    {"Copy10001Bytes",
     {{"game.exe", filled(10001, 'a')},
      {"tmpl.bin", filled(10001, 'a')},
      {"repl.bin", filled(10001, 'b')}},
     withArgs({{2, "10001"}}),
     2,
     0,
     2,
     filled(10001, 'b')},
    {"LargestSize",
     {{"game.exe", "z" + filled(32767, 'a')},
      {"tmpl.bin", filled(32767, 'a')},
      {"repl.bin", filled(32767, 'b')}},
     withArgs({{2, "32767"}}),
     4,
     1,
     4,
     "z" + filled(32767, 'b')},
};

class PatcherPatches : public Patcher, public testing::WithParamInterface<PatchCase> {};

TEST_P(PatcherPatches, WritesReplacementAtOffset) {
  const PatchCase& row = GetParam();
  lay(row.files);
  auto result = patcher(row.args);
  EXPECT_TRUE(sameRun(result, 0,
                      console(banner + completedRun(row.args[0], row.args[1], row.searchMarks,
                                                    row.offset, row.args[4], row.copyMarks)),
                      console(row.err)));
  Files expected = row.files;
  expected[row.args[3]] = row.patchedFile;
  expected = compared(expected);
  Files after = snapshot();
  std::string journal = after["patch.log"];
  after.erase("patch.log");
  EXPECT_EQ(after, expected);
  expectOneRecordAppended(journal, "",
                          recordBeforeDate(row.args[5], row.args[3], row.args[0], row.offset,
                                           row.args[4], std::stoi(row.args[2])));
}

INSTANTIATE_TEST_SUITE_P(Patches, PatcherPatches, testing::ValuesIn(patchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// KITMEM for the DOS programs' runs while it lives (the runner hands it on); elsewhere nothing.
struct KitMem {
  explicit KitMem([[maybe_unused]] const char* value) {
#ifdef KIT_DOS_TESTS
    if (value[0] != '\0') setenv("KITMEM", value, 1);
#endif
  }
  ~KitMem() {
#ifdef KIT_DOS_TESTS
    unsetenv("KITMEM");
#endif
  }
};

// The marks count the reads of the restart search. Over bytes where a partial match starts at
// every third byte or so, a front of bytes that start none (one read each) brings the count to a
// multiple of 10000 or one past it: a search that counts one read too many writes a mark more,
// one too few a mark less. On DOS both memory paths search: blocks in conventional memory, and
// the near heap's with KITMEM=NEAR.
TEST_F(Patcher, MarksCountEveryReadOfTheRestartSearch) {
  std::mt19937 random(18);
  std::string body(90000, 'A');
  for (char& byte : body) byte = "ABC"[random() % 3];
#ifdef KIT_DOS_TESTS
  const char* const memories[] = {"", "NEAR"};
#else
  const char* const memories[] = {""};
#endif
  for (const char* memory : memories) {
    const KitMem setting(memory);
    // One template no longer than the search's filter, one longer; 'D' only where planted.
    for (const std::string templ : {"ABCABCAD", "CABACABACCBD"}) {
      const std::string unpadded = body + templ + "ABC";
      std::istringstream in(unpadded);
      std::ostringstream marks;
      const std::uint64_t reads =
          patcher::reference::restartSearch(in, reinterpret_cast<const std::uint8_t*>(templ.data()),
                                            static_cast<std::int16_t>(templ.size()), marks)
              .reads;
      for (std::uint64_t pastMark : {0, 1}) {
        const std::size_t front = (10000 - reads % 10000) % 10000 + pastMark;
        SCOPED_TRACE(std::string("KITMEM=") + memory + " template " + templ + " reads " +
                     std::to_string(reads + front));
        const std::string searched = std::string(front, 'x') + unpadded;
        const std::string replacement(templ.size(), 'r');
        lay({{"game.exe", searched}, {"tmpl.bin", templ}, {"repl.bin", replacement}});
        const auto offset = static_cast<long long>(front + body.size());
        const auto size = std::to_string(templ.size());
        const int searchMarks = static_cast<int>((reads + front + 9999) / 10000);
        EXPECT_TRUE(sameRun(
            patcher({"tmpl.bin", "game.exe", size, "game.exe", "repl.bin", "m" + size}), 0,
            console(banner +
                    completedRun("tmpl.bin", "game.exe", searchMarks, offset, "repl.bin", 1)),
            ""));
        EXPECT_EQ(readFile("game.exe"),
                  std::string(searched).replace(static_cast<std::size_t>(offset), templ.size(),
                                                replacement));
        std::filesystem::remove(path("patch.log"));
      }
    }
  }
}

// The record's date is the local time of the run: between the clock's time just before it
// started and just after it ended, to the second.
TEST_F(Patcher, JournalDateIsTheTimeOfTheRun) {
  lay(standardFiles());
  const std::time_t before = std::time(nullptr);
  const kittest::RunResult result = patcher(standardArgs);
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(sameRun(
      result, 0, console(banner + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)), ""));
  const std::string journal = readFile("patch.log").value_or("");
  static const std::regex dateField(
      kittest::transcript::dateLines("(" + kittest::transcript::datePattern + ")"));
  std::smatch date;
  ASSERT_TRUE(std::regex_search(journal, date, dateField)) << kittest::visible(journal);
  // The emulator's clock is set from the host's as it boots and is read in whole seconds.
  const std::time_t slack = kittest::dosHost ? 2 : 0;
  std::vector<std::string> seconds;
  for (std::time_t second = before - slack; second <= after + slack; ++second) {
    char text[64] = {};
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", std::localtime(&second));
    seconds.push_back(text);
  }
  EXPECT_NE(std::find(seconds.begin(), seconds.end(), date[1].str()), seconds.end())
      << "dated " << date[1] << ", run from " << seconds.front() << " to " << seconds.back();
}

#ifndef _WIN32
// A template or a replacement that comes from a pipe arrives in pieces, each read short: the
// run reads on to the end of the bytes it needs.
TEST_F(Patcher, TemplateAndReplacementFromAPipeInPieces) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS has no pipes";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string shown;  // the output once the run reads the pipe
    std::string out;
  };
  const std::string loading = "\nLoading template /dev/stdin\n";
  const Row rows[] = {
      {"Template", withArgs({{0, "/dev/stdin"}}), banner + loading,
       banner + completedRun("/dev/stdin", "game.exe", 1, 5, "repl.bin", 1)},
      {"Replacement", withArgs({{4, "/dev/stdin"}}),
       banner +
           "\nLoading template tmpl.bin\n\nLooking for template tmpl.bin inside file game.exe\n."
           "\nFound template tmpl.bin at offset 5\n\nReplacement: /dev/stdin\n",
       banner + completedRun("tmpl.bin", "game.exe", 1, 5, "/dev/stdin", 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lay(standardFiles());
    std::filesystem::remove(path("patch.log"));
    kittest::RunRequest piped = request(PATCHER_PROGRAM, row.args);
    piped.inputMode = kittest::Stream::Pipe;
    kittest::RunningProgram program = start(piped);
    EXPECT_TRUE(program.waitForOutput(row.shown, std::chrono::seconds(60)))
        << kittest::visible(program.outputSoFar());
    const std::string piece = row.args[0] == "/dev/stdin" ? "ABCD" : "wxyz";
    for (char byte : piece) {
      program.feed(std::string(1, byte));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_TRUE(sameRun(program.wait(), 0, row.out, ""));
    EXPECT_EQ(readFile("game.exe"), patchedBytes);
  }
}
#endif

TEST_F(Patcher, SizeArgumentForms) {
  for (const char* size : {"4", "+4", "04", "0000004", "  4", "\t4"}) {
    SCOPED_TRACE(size);
    lay(standardFiles());
    std::filesystem::remove(path("patch.log"));
    auto result = patcher(withArgs({{2, size}}));
    EXPECT_TRUE(sameRun(result, 0,
                        console(banner + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)),
                        ""));
    EXPECT_EQ(readFile("game.exe"), patchedBytes);
    expectOneRecordAppended(readFile("patch.log").value_or(""), "",
                            recordBeforeDate("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4));
  }
}

TEST_F(Patcher, FullDeviceIsAWriteError) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS does not reach the host's devices";
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
  lay(standardFiles());
  const Files before = snapshot();
  auto result = patcher(withArgs({{3, "/dev/full"}}));
  EXPECT_TRUE(sameRun(result, 2, console(banner + untilReplacement + "."),
                      console("write error /dev/full\n")));
  EXPECT_EQ(snapshot(), before) << "no journal record for a patch that is not on disk";
}

TEST_F(Patcher, UnwritableJournalWarnsButPatchStands) {
  lay(standardFiles());
  std::filesystem::create_directory(path("patch.log"));
  auto result = patcher(standardArgs);
  EXPECT_TRUE(sameRun(result, 0,
                      console(banner + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)),
                      console(kittest::transcript::journalWarning)));
  EXPECT_EQ(readFile("game.exe"), patchedBytes);
}

// On one console both streams show in the order written: standard output is flushed before any
// message goes to standard error.
TEST_F(Patcher, StreamsKeepTheirOrderOnOneConsole) {
  struct Row {
    const char* name;
    Files files;
    std::vector<std::string> args;
    std::string console;
  };
  const Row rows[] = {
      {"ReadFileError", without({"tmpl.bin"}), standardArgs, banner + "read file error tmpl.bin\n"},
      {"ShortTemplate",
       {{"game.exe", searchedBytes}, {"tmpl.bin", "AB"}, {"repl.bin", "wxyz"}},
       standardArgs,
       banner + "\nLoading template tmpl.bin\nshort template file tmpl.bin\n"},
      {"TemplateNotFound", standardFiles(), withArgs({{2, "3"}, {0, "repl.bin"}}),
       banner +
           "\nLoading template repl.bin\n\nLooking for template repl.bin inside file game.exe\n." +
           "\nTemplate not found, patching failed\a\n"},
      {"ShortReplacement",
       {{"game.exe", searchedBytes}, {"tmpl.bin", "ABCD"}, {"repl.bin", "w"}},
       standardArgs,
       banner + untilReplacement + "short replacement file repl.bin\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lay(row.files);
    EXPECT_TRUE(sameRun(runMerged(PATCHER_PROGRAM, row.args), 2, console(row.console), ""));
  }
}

#ifdef KIT_DOS_TESTS
// Under a memory manager (virtual-8086 mode) a DOS program has only the rest of its segment;
// KITMEM=NEAR forces that. A small template is still found with small reads; the tables of one
// of 8000 bytes cannot fit, which is a memory shortage like any other.
TEST_F(Patcher, NearHeapOnDos) {
  struct Near {
    Near() { setenv("KITMEM", "NEAR", 1); }
    ~Near() { unsetenv("KITMEM"); }
  } nearHeap;
  const std::string searched = filled(30000, 'q') + "ABCD";
  lay({{"game.exe", searched}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}});
  EXPECT_TRUE(
      sameRun(patcher(standardArgs), 0,
              console(banner + completedRun("tmpl.bin", "game.exe", 4, 30000, "repl.bin", 1)), ""));
  EXPECT_EQ(readFile("game.exe"), filled(30000, 'q') + "wxyz");

  lay({{"big.tpl", filled(8000, 'b')}});
  const Files before = snapshot();
  EXPECT_TRUE(sameRun(patcher({"big.tpl", "game.exe", "8000", "game.exe", "repl.bin", "big"}), 2,
                      console(banner + "\nLoading template big.tpl\n\nLooking for template big.tpl "
                                       "inside file game.exe\n"),
                      console("out of memory error\n"
                              "memory: near heap only; see README.TXT, MEMORY\n")));
  EXPECT_EQ(snapshot(), before);
}
#endif

TEST_F(Patcher, OffsetBeyondFourGibibytes) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS files stop at 2 GiB";
  // A sparse file: the zeros cost no disk and are skipped at memory speed.
  constexpr std::uintmax_t offset = (std::uintmax_t{1} << 32) + 5;
  {
    std::ofstream file(path("big.img"), std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write("ABCD", 4);
    if (!file) GTEST_SKIP() << "no room for a sparse file here";
  }
  writeFile("tmpl.bin", "ABCD");
  writeFile("repl.bin", "wxyz");
  auto result = patcher({"tmpl.bin", "big.img", "4", "big.img", "repl.bin", "big"});
  const int marks = static_cast<int>((offset + 4 + 9999) / 10000);
  EXPECT_TRUE(sameRun(
      result, 0,
      console(banner + completedRun("tmpl.bin", "big.img", marks, offset, "repl.bin", 1)), ""));
  std::ifstream file(path("big.img"), std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  char patched[5] = {};
  file.read(patched, 4);
  EXPECT_STREQ(patched, "wxyz");
  EXPECT_EQ(std::filesystem::file_size(path("big.img")), offset + 4);
  expectOneRecordAppended(readFile("patch.log").value_or(""), "",
                          recordBeforeDate("big", "big.img", "tmpl.bin",
                                           static_cast<long long>(offset), "repl.bin", 4));
}

// A run that waits for its answer holds the journal: a second run in the directory says once that
// it waits, and goes on when the first has made its record.
TEST_F(Patcher, SecondRunInOneDirectoryWaitsForTheFirst) {
  if (kittest::dosHost) GTEST_SKIP() << "DOS runs one program at a time";
  Files files = standardFiles();
  files["copy.exe"] = searchedBytes;
  files["patch.log"] = "[fix1=YES]\r\n";
  lay(files);
  kittest::RunRequest asking = request(PATCHER_PROGRAM, standardArgs);
  asking.inputMode = kittest::Stream::Pipe;
  kittest::RunningProgram first = start(asking);
  ASSERT_TRUE(first.waitForOutput(console(banner + question), std::chrono::seconds(60)))
      << kittest::visible(first.outputSoFar());

  const std::vector<std::string> otherArgs{"tmpl.bin", "copy.exe", "4",
                                           "copy.exe", "repl.bin", "fix2"};
  kittest::RunRequest waiting = request(PATCHER_PROGRAM, otherArgs);
  waiting.mergeErrors = true;
  kittest::RunningProgram second = start(waiting);
  const std::string waits = console(banner + kittest::transcript::waiting);
  const bool waited = second.waitForOutput(waits, std::chrono::seconds(60));
  EXPECT_TRUE(waited) << kittest::visible(second.outputSoFar());
  EXPECT_EQ(second.outputSoFar(), waits) << "the second run must wait before its check";

  first.feed("y\n");
  EXPECT_TRUE(sameRun(
      first.wait(), 0,
      console(banner + question + completedRun("tmpl.bin", "game.exe", 1, 5, "repl.bin", 1)), ""));
  EXPECT_TRUE(sameRun(second.wait(), 0,
                      waits + console(completedRun("tmpl.bin", "copy.exe", 1, 5, "repl.bin", 1)),
                      ""));
  // The records follow each other whole, the first run's first.
  const std::string journal = readFile("patch.log").value_or("");
  const std::size_t secondRecord = journal.find("[fix2=YES]");
  ASSERT_NE(secondRecord, std::string::npos) << kittest::visible(journal);
  expectOneRecordAppended(journal.substr(0, secondRecord), "[fix1=YES]\r\n",
                          recordBeforeDate("fix1", "game.exe", "tmpl.bin", 5, "repl.bin", 4));
  expectOneRecordAppended(journal.substr(secondRecord), "",
                          recordBeforeDate("fix2", "copy.exe", "tmpl.bin", 5, "repl.bin", 4));
}

// ---------------------------------------------------------------------------------------------
// Slips a user makes: each ends with what happened, never with a success that is none.

TEST_F(Patcher, HelpAndVersionAlone) {
  lay(standardFiles());
  const Files before = snapshot();
  for (const char* option : {"--help", "-h", "/?"}) {
    SCOPED_TRACE(option);
    const kittest::RunResult result = patcher({option});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind(console("usage: patcher TEMPLATE SEARCHED SIZE TARGET"), 0), 0u)
        << kittest::visible(result.out);
    EXPECT_GE(std::count(result.out.begin(), result.out.end(), '\n'), 3);
    EXPECT_NE(result.out.find("patch.log"), std::string::npos) << "where the journal is";
    EXPECT_NE(result.out.find("Exit status"), std::string::npos);
  }
  EXPECT_TRUE(sameRun(patcher({"--version"}), 0, console("patcher 1.0.0\n"), ""));
  EXPECT_TRUE(sameRun(patcher({"--help", "x"}), 2, "", console("syntax error\n")));
  EXPECT_EQ(snapshot(), before);
}

// A directory where a file is read is a read error, never "not found" or "short".
TEST_F(Patcher, DirectoriesAreNoFiles) {
  struct Row {
    const char* name;
    int position;
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {"Template", 0, banner, "read file error folder\n"},
      {"Searched", 1, banner, "read file error folder\n"},
      {"Replacement", 4,
       banner + untilReplacement.substr(0, untilReplacement.rfind("repl.bin")) +
           "folder\n\nerror opening folder for input\a\n",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lay(standardFiles());
    std::filesystem::create_directories(path("folder"));
    const Files before = snapshot();
    EXPECT_TRUE(sameRun(patcher(withArgs({{row.position, "folder"}})), 2, console(row.out),
                        console(row.err)));
    EXPECT_EQ(snapshot(), before);
  }
}

// A run repeated after its patch finds no template: it says the replacement is there.
TEST_F(Patcher, RepeatedRunSaysThePatchLooksApplied) {
  lay(standardFiles());
  ASSERT_EQ(patcher(standardArgs).exitStatus, 0);
  std::filesystem::remove(path("patch.log"));
  const Files before = snapshot();
  EXPECT_TRUE(sameRun(
      patcher(standardArgs), 2,
      console(banner + "\nLoading template tmpl.bin\n\nLooking for template tmpl.bin inside file "
                       "game.exe\n."),
      console("\nTemplate not found, patching failed\a\n"
              "the replacement is already at offset 5: the patch looks applied\n")));
  EXPECT_EQ(snapshot(), before);
}

// The undo the README gives: the same run with template and replacement swapped, under another
// name, gives the file back.
TEST_F(Patcher, SwappedRunUndoesThePatch) {
  lay(standardFiles());
  ASSERT_EQ(patcher(standardArgs).exitStatus, 0);
  const auto undo = patcher({"repl.bin", "game.exe", "4", "game.exe", "tmpl.bin", "unfix1"});
  EXPECT_EQ(undo.exitStatus, 0) << kittest::visible(undo.out + undo.err);
  EXPECT_EQ(readFile("game.exe"), searchedBytes);
}

// --check says what a run would do and changes nothing: no journal, no file made.
TEST_F(Patcher, CheckWritesNothing) {
  struct Row {
    const char* name;
    Files files;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  Files recordedOther = standardFiles();
  recordedOther["copy.exe"] = patchedBytes;
  recordedOther["patch.log"] = "[fix1=YES]\r\n";
  const Row rows[] = {
      {"WouldChange", standardFiles(), standardArgs, 0,
       "journal: fix1 not recorded\ntemplate: found at offset 5\ntarget: would change at offset "
       "5\n",
       ""},
      {"TargetMissing", standardFiles(), withArgs({{3, "new.exe"}}), 0,
       "journal: fix1 not recorded\ntemplate: found at offset 5\n"
       "target: missing, would be created\n",
       ""},
      {"RecordedAndHeld", recordedOther, withArgs({{3, "copy.exe"}}), 3,
       "journal: fix1 recorded\ntemplate: found at offset 5\n"
       "target: already holds the replacement at offset 5\n",
       ""},
      {"TemplateNotFound",
       {{"game.exe", patchedBytes}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wxyz"}},
       standardArgs,
       2,
       "journal: fix1 not recorded\ntemplate: not found\n",
       ""},
      {"TemplateMissing", without({"tmpl.bin"}), standardArgs, 2, "journal: fix1 not recorded\n",
       "read file error tmpl.bin\n"},
      {"ShortReplacement",
       {{"game.exe", searchedBytes}, {"tmpl.bin", "ABCD"}, {"repl.bin", "wx"}},
       standardArgs,
       2,
       "journal: fix1 not recorded\ntemplate: found at offset 5\n",
       "short replacement file repl.bin\n"},
      {"InvalidSize", standardFiles(), withArgs({{2, "4k"}}), 2, "", "invalid size 4k\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    lay(row.files);
    const Files before = snapshot();
    std::vector<std::string> args{"--check"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    EXPECT_TRUE(sameRun(patcher(args, "y\n"), row.status, console(row.out), console(row.err)));
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
