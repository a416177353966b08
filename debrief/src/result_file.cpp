// Finding "dataxchg\gameplay.out" on hosts whose file names are case-sensitive.
#include "result_file.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

namespace debrief {
namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

// The entry of dir named name, the exact name first, else the first case variant in name order
// so that the choice does not depend on the order of the directory.
std::optional<fs::path> findEntry(const fs::path& dir, std::string_view name) {
  std::error_code error;
  fs::path exact = dir / name;
  if (fs::exists(exact, error)) return exact;
  std::optional<std::string> best;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::string candidate = it->path().filename().string();
    if (equalIgnoringCase(candidate, name) && (!best || candidate < *best)) best = candidate;
  }
  if (!best) return std::nullopt;
  return dir / *best;
}

}  // namespace
#endif

std::optional<fs::path> locateResultFile(const fs::path& base) {
#ifdef _WIN32
  return base / "dataxchg\\gameplay.out";
#else
  constexpr std::array<std::string_view, 2> components{"dataxchg", "gameplay.out"};
  fs::path current = base;
  for (std::string_view component : components) {
    auto next = findEntry(current, component);
    if (!next) return std::nullopt;
    current = *next;
  }
  std::error_code error;
  if (fs::is_directory(current, error)) return std::nullopt;
  return current;
#endif
}

}  // namespace debrief
