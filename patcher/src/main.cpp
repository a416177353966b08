// patcher: finds a byte template in a file and writes replacement bytes where it first occurs,
// keeping the journal of applied patches.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "journal.hpp"
#include "platform.hpp"
#include "search.hpp"
#include "size_argument.hpp"

namespace {

// Every message of the run, in the order the run can write them.
constexpr std::string_view syntaxError = "syntax error";
constexpr std::string_view invalidSize = "invalid size ";
constexpr std::string_view bannerTitle = "Corvane patching program V1.0";
constexpr std::string_view bannerPurpose = "Writes replacement bytes where a byte template first occurs in a file";
constexpr std::string_view insufficientMemory = "insufficient memory";
constexpr std::string_view memoryShortage = "memory shortage";
constexpr std::string_view alreadyExecuted = "\aWarning! This patch has already been executed.";
constexpr std::string_view proceedPrompt = "Proceed? (Y/N) ";
constexpr std::string_view readFileError = "read file error ";
constexpr std::string_view outOfMemory = "out of memory error";
constexpr std::string_view loadingTemplate = "\nLoading template ";
constexpr std::string_view shortTemplate = "short template file ";
constexpr std::string_view lookingForTemplate = "\nLooking for template ";
constexpr std::string_view insideFile = " inside file ";
constexpr std::string_view templateNotFound = "\nTemplate not found, patching failed\a\n";
constexpr std::string_view foundTemplate = "\nFound template ";
constexpr std::string_view atOffset = " at offset ";
constexpr std::string_view replacementLabel = "\nReplacement: ";
constexpr std::string_view errorOpening = "\nerror opening ";
constexpr std::string_view forOutput = " for output\a\n";
constexpr std::string_view forInput = " for input\a\n";
constexpr std::string_view shortReplacement = "short replacement file ";
constexpr std::string_view writeError = "write error ";
constexpr std::string_view patchCompleted = "\n\nPatch completed";
constexpr std::string_view journalNotUpdated = "warning: patch.log not updated";

constexpr int exitSuccess = 0;
constexpr int exitFailure = 2;     // bad arguments, files, template not found, most memory failures
constexpr int exitNotApplied = 3;  // no memory for the key list; the user refused

constexpr std::int64_t marksEvery = 10000;

struct Arguments {
  std::string templateFile, searchedFile, sizeText, fileToPatch, replacementFile, patchName;
};

// Writes a failure message followed by a line end and ends the run. Pending standard output goes
// first, so both streams keep their order on a console.
[[noreturn]] void fail(std::ostream& stream, int status, std::string_view text, std::string_view name = {}) {
  std::cout.flush();
  stream << text << name << std::endl;
  std::exit(status);
}

// The same for the messages that bring their own line ends.
[[noreturn]] void failText(std::ostream& stream, int status, std::string_view text, std::string_view name = {},
                           std::string_view tail = {}) {
  std::cout.flush();
  stream << text << name << tail << std::flush;
  std::exit(status);
}

// True when the journal records the patch as done and the user does not want it again.
bool refusedAgain(const std::string& patchName) {
  std::vector<std::string> keyNames;
  try {
    keyNames = {patchName, ""};
  } catch (const std::bad_alloc&) {
    fail(std::cerr, exitNotApplied, insufficientMemory);
  }
  std::int16_t done = 0;
  try {
    patcher::EntryTable table(keyNames, {patcher::ValueType::Boolean});
    if (!table.loadEntries(patcher::journalPath()) || !table.getBoolean(0, done) || done == 0) return false;
  } catch (const std::bad_alloc&) {
    fail(std::cerr, exitFailure, memoryShortage);
  }
  std::cout << alreadyExecuted << std::endl << proceedPrompt << std::flush;
  char answer = 0;
  return !(std::cin >> answer) || (answer != 'y' && answer != 'Y');
}

// Exactly size bytes from the start of a file, or nothing when it is shorter or unreadable.
bool readExactly(std::ifstream& file, std::vector<std::uint8_t>& buffer) {
  file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  return file.gcount() == static_cast<std::streamsize>(buffer.size());
}

std::vector<std::uint8_t> sizedBuffer(std::int16_t size) {
  try {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    fail(std::cerr, exitFailure, outOfMemory);
  }
}

// Writes the replacement at the offset with a mark before every 10000 bytes, makes sure the bytes
// are on the device, and reads them back: only bytes known to be there count as a patch.
bool writePatch(patcher::platform::PatchFile& file, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t done = 0; done < size; done += marksEvery) {
    std::cout << '.' << std::flush;
    const auto chunk = static_cast<std::size_t>(std::min(marksEvery, size - done));
    if (!file.writeAt(offset + done, bytes.data() + done, chunk)) return false;
  }
  std::vector<std::uint8_t> written(bytes.size());
  return file.readAt(offset, written.data(), written.size()) && written == bytes && file.close();
}

}  // namespace

int main(int argc, char** argv) {
  patcher::platform::setUpConsole();
  const std::vector<std::string> args = patcher::platform::arguments(argc, argv);
  if (args.size() != 6) fail(std::cerr, exitFailure, syntaxError);
  const Arguments arg{args[0], args[1], args[2], args[3], args[4], args[5]};
  const auto size = patcher::parseSize(arg.sizeText);
  if (!size) fail(std::cerr, exitFailure, invalidSize, arg.sizeText);

  std::cout << bannerTitle << std::endl << bannerPurpose << std::endl << std::endl;
  if (refusedAgain(arg.patchName)) std::exit(exitNotApplied);

  std::ifstream templateFile, searchedFile;
  patcher::platform::openRead(templateFile, arg.templateFile);
  patcher::platform::openRead(searchedFile, arg.searchedFile);
  if (!templateFile.is_open()) fail(std::cerr, exitFailure, readFileError, arg.templateFile);
  if (!searchedFile.is_open()) fail(std::cerr, exitFailure, readFileError, arg.searchedFile);

  std::int64_t offset = -1;
  {
    std::vector<std::uint8_t> templ = sizedBuffer(*size);
    std::cout << loadingTemplate << arg.templateFile << std::endl;
    if (!readExactly(templateFile, templ)) fail(std::cerr, exitFailure, shortTemplate, arg.templateFile);
    templateFile.close();
    std::cout << lookingForTemplate << arg.templateFile << insideFile << arg.searchedFile << std::endl;
    offset = patcher::findTemplate(searchedFile, templ.data(), *size, std::cout);
    if (offset < 0) failText(std::cerr, exitFailure, templateNotFound);
    std::cout << foundTemplate << arg.templateFile << atOffset << offset << std::endl;
    searchedFile.close();
  }

  std::cout << replacementLabel << arg.replacementFile << std::endl;
  patcher::platform::PatchFile fileToPatch;
  if (!fileToPatch.open(arg.fileToPatch)) failText(std::cout, exitFailure, errorOpening, arg.fileToPatch, forOutput);
  std::ifstream replacementFile;
  patcher::platform::openRead(replacementFile, arg.replacementFile);
  if (!replacementFile.is_open()) failText(std::cout, exitFailure, errorOpening, arg.replacementFile, forInput);
  std::vector<std::uint8_t> replacement = sizedBuffer(*size);
  if (!readExactly(replacementFile, replacement)) fail(std::cerr, exitFailure, shortReplacement, arg.replacementFile);
  replacementFile.close();

  if (!writePatch(fileToPatch, offset, replacement)) fail(std::cerr, exitFailure, writeError, arg.fileToPatch);
  std::cout << patchCompleted << std::endl;

  const patcher::JournalRecord record{arg.patchName, arg.fileToPatch, arg.templateFile, offset, arg.replacementFile, *size};
  if (!patcher::appendJournal(patcher::journalPath(), patcher::journalRecordText(record, patcher::platform::localNow()))) {
    // The patch stands; only its record is missing.
    std::cerr << journalNotUpdated << std::endl;
  }
  return exitSuccess;
}
