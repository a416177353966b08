// DOS names on a case-sensitive file system: the exact name, then capitals, then the listing in
// byte order, then each case variant by name when the directory cannot be listed.
#include "fixed_name.hpp"

#include <cerrno>
#include <cstddef>

#include "platform/text.hpp"
#include "syscalls.hpp"

namespace platform::posix {
namespace {

enum class Presence { Missing, File, Directory, Unknown };

// What stands at path; Unknown when stat fails for another reason than a missing name.
Presence presence(const FoundName& path) {
  FoundName terminated = path;
  if (terminated.length + 1 > terminated.text.size()) return Presence::Unknown;
  terminated.text[terminated.length] = '\0';
  struct stat status;
  if (syscalls.stat(terminated.text.data(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? Presence::Directory : Presence::File;
  }
  return errno == ENOENT || errno == ENOTDIR ? Presence::Missing : Presence::Unknown;
}

// A path being built part by part: the parts found so far, then the candidate for the next.
class PathBuilder {
 public:
  bool setPart(std::string_view part) {
    path_.length = base_;
    const std::size_t separator = base_ > 0 ? 1 : 0;
    if (base_ + separator + part.size() >= path_.text.size()) return false;
    if (separator != 0) path_.text[path_.length++] = '/';
    for (char c : part) path_.text[path_.length++] = c;
    return true;
  }
  void keepPart() { base_ = path_.length; }
  const FoundName& path() const { return path_; }
  // The directory the next part lies in, zero-terminated.
  const char* directory() {
    if (base_ == 0) return ".";
    directory_ = path_;
    directory_.text[base_] = '\0';
    return directory_.text.data();
  }

 private:
  FoundName path_;
  FoundName directory_;
  std::size_t base_ = 0;
};

enum class Outcome { Found, None, Unknown };

// Tries part as the next part: Found when it stands there as wanted.
Outcome tryPart(PathBuilder& builder, std::string_view part, bool wantDirectory) {
  if (!builder.setPart(part)) return Outcome::Unknown;
  const Presence seen = presence(builder.path());
  if (seen == Presence::Unknown) return Outcome::Unknown;
  const bool wanted = wantDirectory ? seen == Presence::Directory : seen == Presence::File;
  return wanted ? Outcome::Found : Outcome::None;
}

// The first listed case variant of part in byte order, other than part and its capitals, that
// stands as wanted. Unknown when the directory cannot be listed.
Outcome listedVariant(PathBuilder& builder, std::string_view part, std::string_view capitals,
                      bool wantDirectory) {
  DIR* directory = syscalls.opendir(builder.directory());
  if (directory == nullptr) return Outcome::Unknown;
  FoundName best;
  bool any = false;
  errno = 0;
  while (const dirent* entry = syscalls.readdir(directory)) {
    const std::string_view candidate = entry->d_name;
    errno = 0;
    if (candidate == part || candidate == capitals || !equalIgnoringCase(candidate, part)) continue;
    if (any && candidate >= best.view()) continue;
    const Outcome tried = tryPart(builder, candidate, wantDirectory);
    if (tried == Outcome::Found) any = best.assign(candidate);
    errno = 0;
  }
  const bool listed = errno == 0;
  syscalls.closedir(directory);
  if (!listed) return Outcome::Unknown;
  if (!any) return Outcome::None;
  tryPart(builder, best.view(), wantDirectory);
  return Outcome::Found;
}

// Without a listing: every case variant tried by name, in byte order. Capitals sort before
// small letters, so counting up with the first letter as the highest digit walks them in order.
Outcome triedVariant(PathBuilder& builder, std::string_view part, bool wantDirectory) {
  FoundName variant;
  if (!variant.assign(part)) return Outcome::Unknown;
  for (std::size_t i = 0; i < part.size(); ++i) variant.text[i] = upperAscii(part[i]);
  for (;;) {
    const Outcome tried = tryPart(builder, variant.view(), wantDirectory);
    if (tried != Outcome::None) return tried;
    // The next variant: the last capital letter turns small, the small ones after it capital.
    std::size_t at = part.size();
    while (at > 0 && !(isLetter(variant.text[at - 1]) && variant.text[at - 1] < 'a')) --at;
    if (at == 0) return Outcome::None;
    variant.text[at - 1] = lowerAscii(variant.text[at - 1]);
    for (std::size_t i = at; i < part.size(); ++i) variant.text[i] = upperAscii(variant.text[i]);
  }
}

Outcome findPart(PathBuilder& builder, std::string_view part, bool wantDirectory) {
  if (const Outcome exact = tryPart(builder, part, wantDirectory); exact != Outcome::None) {
    return exact;
  }
  FoundName capitals;
  if (!capitals.assign(part)) return Outcome::Unknown;
  for (std::size_t i = 0; i < part.size(); ++i) capitals.text[i] = upperAscii(part[i]);
  if (capitals.view() != part) {
    const Outcome upper = tryPart(builder, capitals.view(), wantDirectory);
    if (upper != Outcome::None) return upper;
  }
  // A directory that cannot be listed is asked name by name, so that a file that exists is
  // never missed and a second one made beside it.
  const Outcome listed = listedVariant(builder, part, capitals.view(), wantDirectory);
  if (listed != Outcome::Unknown) return listed;
  return triedVariant(builder, part, wantDirectory);
}

}  // namespace

bool findFixedName(std::string_view path, FoundName& found) {
  PathBuilder builder;
  for (;;) {
    const std::size_t separator = path.find('\\');
    const bool last = separator == std::string_view::npos;
    const std::string_view part = last ? path : path.substr(0, separator);
    const Outcome outcome = findPart(builder, part, !last);
    if (outcome == Outcome::Unknown) return false;
    // Nothing in any case: the name as given, which the open then finds missing.
    if (outcome == Outcome::None && !builder.setPart(part)) return false;
    if (last) break;
    builder.keepPart();
    path.remove_prefix(separator + 1);
  }
  found = builder.path();
  return true;
}

}  // namespace platform::posix
