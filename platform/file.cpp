// The file objects that a system hands out, and the whole-buffer reads and writes over them.
#include <algorithm>

#include "system.hpp"

namespace platform {

// The bound is strict, so 259 bytes fit and 260 are refused: one byte stays free for the zero that
// a caller may put at text[length]. Bytes past length keep their old contents.
bool FoundName::assign(std::string_view name) {
  if (name.size() >= text.size()) return false;
  std::copy(name.begin(), name.end(), text.begin());
  length = name.size();
  return true;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the file it is meant to keep.
  if (this != &other) {
    close();
    // Clearing the source's owner leaves a single object to close the handle; the number left in
    // its handle_ means nothing without an owner.
    owner_ = std::exchange(other.owner_, nullptr);
    handle_ = other.handle_;
  }
  return *this;
}

std::int64_t File::read(void* data, std::size_t size) {
  return isOpen() ? owner_->fileRead(handle_, data, size) : -1;
}

std::int64_t File::readAt(std::int64_t offset, void* data, std::size_t size) {
  if (!isOpen() || offset < 0) return -1;
  return owner_->fileReadAt(handle_, offset, data, size);
}

std::int64_t File::size() { return isOpen() ? owner_->fileSize(handle_) : -1; }

FileKind File::kind() { return isOpen() ? owner_->fileKind(handle_) : FileKind::Unknown; }

bool File::close() {
  if (!isOpen()) return false;
  // The owner is cleared before the host closes, so even a failed close leaves the File closed and
  // the destructor does not close the handle a second time.
  return std::exchange(owner_, nullptr)->fileClose(handle_);
}

UpdateFile::UpdateFile(System& owner, std::intptr_t handle) : File(owner, handle) {}

// Only a System makes an UpdateFile, so its owner is one.
System& UpdateFile::system() { return static_cast<System&>(*owner_); }

std::int64_t UpdateFile::writeAt(std::int64_t offset, const void* data, std::size_t size) {
  if (!isOpen() || offset < 0) return -1;
  return system().fileWriteAt(handle_, offset, data, size);
}

bool UpdateFile::truncate(std::int64_t size) {
  return isOpen() && size >= 0 && system().fileTruncate(handle_, size);
}

SyncResult UpdateFile::sync() { return isOpen() ? system().fileSync(handle_) : SyncResult::Failed; }

ReadWhole readWhole(File& file, std::span<std::uint8_t> bytes) {
  // An empty span gives Full without touching the file.
  for (std::size_t done = 0; done < bytes.size();) {
    // A short count only moves done: if 4 of 10 bytes arrive, the next call asks for 6 at bytes +
    // 4.
    const std::int64_t got = file.read(bytes.data() + done, bytes.size() - done);
    if (got < 0) return ReadWhole::Failed;
    if (got == 0) return ReadWhole::End;
    done += static_cast<std::size_t>(got);
  }
  return ReadWhole::Full;
}

ReadWhole readWholeAt(File& file, std::int64_t offset, std::span<std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // readAt leaves the position alone, so the offset must advance with done: 4 bytes got at 100
    // continue at 104.
    const std::int64_t got = file.readAt(offset + static_cast<std::int64_t>(done),
                                         bytes.data() + done, bytes.size() - done);
    if (got < 0) return ReadWhole::Failed;
    if (got == 0) return ReadWhole::End;
    done += static_cast<std::size_t>(got);
  }
  return ReadWhole::Full;
}

bool writeWholeAt(UpdateFile& file, std::int64_t offset, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::int64_t put = file.writeAt(offset + static_cast<std::int64_t>(done),
                                          bytes.data() + done, bytes.size() - done);
    // Zero must end the loop too, or done would never grow. Pieces written before a failure stay
    // in the file.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool synced(UpdateFile& file) {
  // A closed file gives Failed here, hence false.
  switch (file.sync()) {
    case SyncResult::Done: return true;
    case SyncResult::NotSupported: return file.kind() != FileKind::Regular;
    case SyncResult::Failed: break;
  }
  return false;
}

}  // namespace platform
