// What patcher writes, as its unit tests over the fake system and its end-to-end tests both
// expect it: the banner, the question, the journal messages, the journal record and the form of
// its date. Console text with "\n" line ends (end-to-end tests convert it for the host's
// console); journal text with CR LF, as every host writes it.
#pragma once

#include <string>

namespace kittest::transcript {

inline const std::string banner =
    "Corvane patching program V1.0\n"
    "Writes replacement bytes where a byte template first occurs in a file\n"
    "\n";
inline const std::string question =
    "\aWarning! This patch has already been executed.\nProceed? (Y/N) ";
inline const std::string journalWarning = "warning: patch.log not updated\n";
inline const std::string waiting = "waiting for patch.log\n";

// The lines of a journal record before its date.
inline std::string recordBeforeDate(const std::string& name, const std::string& file,
                                    const std::string& templ, long long offset,
                                    const std::string& replacement, int size) {
  return "[" + name + "=YES]\r\nfile       : " + file + "\r\ntemplate   : " + templ +
         "\r\noffset     : " + std::to_string(offset) + "\r\nreplacement: " + replacement +
         "\r\nsize       : " + std::to_string(size) + "\r\n";
}

// The record's last lines: the date ("Fri Jan 05 09:03:07 2001"), then two empty lines.
inline std::string dateLines(const std::string& date) {
  return "date       : " + date + "\r\n\r\n\r\n";
}

// A date as the journal writes it, as a regular expression.
inline const std::string datePattern =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";

}  // namespace kittest::transcript
