/*
 * Keeps a whole file system as one map from normal names to File entries, where a folder exists
 * only as an entry of its own and belongs to a path by its name. Public calls normalize the name,
 * take mutex_ and then mostly go through resolve, which follows links; the few that look in files_
 * directly act on the link itself. Writes made through the Disk interface end in append_locked,
 * which stamps now_ and applies the failures armed by fail_writes. The mutex is not recursive, so
 * the private helpers expect it held and never take it.
 */
#include "memory_disk.h"

#include <cerrno>
#include <utility>

#include "files/names.h"

namespace {

// Every entry shares this device number, so two identities differ exactly when their inode numbers
// do.
constexpr dev_t memory_device = 1;

// "a/b/c" gives "a/b"; a name without a slash gives the empty string, which stands for the top and
// ends the walk in make_parents.
std::string parent_of(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

}  // namespace

void MemoryDisk::make_parents(const std::string& name) {
  for (std::string folder = parent_of(name); !folder.empty(); folder = parent_of(folder)) {
    auto [at, added] = files_.try_emplace(folder);
    // An entry that is already there keeps its kind and identity, and the walk still goes on up to
    // the top.
    if (!added) continue;
    at->second.kind = FileKind::folder;
    at->second.ino = next_ino_++;
  }
}

void MemoryDisk::write(std::string_view name, std::string_view text, time_t mtime, long mtime_nsec) {
  std::lock_guard lock(mutex_);
  std::string key = normal_name(name);
  make_parents(key);
  File* target = resolve(key);
  // A name that resolves to nothing, a dangling link included, gets its own entry here. An
  // existing file, also one reached through a link, keeps its identity, attributes and flags, and
  // only its text and times change.
  if (target == nullptr) {
    target = &files_[key];
    target->ino = next_ino_++;
  }
  target->kind = FileKind::regular;
  target->text.assign(text);
  target->mtime = mtime;
  target->mtime_nsec = mtime_nsec;
  // Widened before multiplying so that the product is computed in long long: 2 s and 5 ns become
  // 2000000005.
  target->change_time = static_cast<long long>(mtime) * 1000000000LL + mtime_nsec;
}

void MemoryDisk::make_folder(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::string key = normal_name(name);
  make_parents(key);
  File& folder = files_[key];
  // Starts from a blank entry, so making a folder over an existing name drops its old text and
  // attributes and gives it a new identity.
  folder = File{};
  folder.kind = FileKind::folder;
  folder.ino = next_ino_++;
}

void MemoryDisk::make_link(std::string_view name, std::string_view target) {
  std::lock_guard lock(mutex_);
  std::string key = normal_name(name);
  make_parents(key);
  File& link = files_[key];
  link = File{};
  link.kind = FileKind::link;
  std::string parent = parent_of(key);
  // A relative target counts from the link's own folder, so it is stored joined to it: link "a/b"
  // with target "c" holds "a/c". The ".." parts are left for normal_name, which resolve applies at
  // each hop. The target need not exist.
  link.text = parent.empty() || (!target.empty() && target[0] == '/') ? std::string(target)
                                                                       : parent + "/" + std::string(target);
  link.ino = next_ino_++;
}

bool MemoryDisk::touch(std::string_view name, time_t mtime, long mtime_nsec) {
  std::lock_guard lock(mutex_);
  File* file = resolve(normal_name(name));
  if (file == nullptr) return false;
  file->mtime = mtime;
  file->mtime_nsec = mtime_nsec;
  file->change_time = static_cast<long long>(mtime) * 1000000000LL + mtime_nsec;
  return true;
}

void MemoryDisk::fail_attributes(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (File* file = resolve(normal_name(name))) file->attributes_fail = true;
}

// Leaves mtime alone. Call it after write or touch, since both set change_time again from the time
// they are given.
void MemoryDisk::set_change_time(std::string_view name, time_t seconds) {
  std::lock_guard lock(mutex_);
  if (File* file = resolve(normal_name(name))) file->change_time = static_cast<long long>(seconds) * 1000000000LL;
}

void MemoryDisk::set_readable(std::string_view name, bool readable) {
  std::lock_guard lock(mutex_);
  if (File* file = resolve(normal_name(name))) file->readable = readable;
}

// Looks up the name itself without following links, so a dangling link exists here although status
// finds nothing.
bool MemoryDisk::exists(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return files_.count(normal_name(name)) > 0;
}

MemoryDisk::File MemoryDisk::file(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto at = files_.find(normal_name(name));
  return at == files_.end() ? File{} : at->second;
}

// The pointer leads into files_, whose nodes do not move, so it holds until that entry is erased;
// callers must hold mutex_ for as long as they use it.
MemoryDisk::File* MemoryDisk::resolve(const std::string& name) {
  std::string key = name;
  // The eighth lookup is the last, so a chain of up to seven links reaches its file, and a loop of
  // links ends in null instead of running forever.
  for (int hops = 0; hops < 8; ++hops) {
    auto at = files_.find(key);
    if (at == files_.end()) return nullptr;
    if (at->second.kind != FileKind::link) return &at->second;
    key = normal_name(at->second.text);
  }
  return nullptr;
}

FileStatus MemoryDisk::status_of(const File& file) const {
  FileStatus status;
  status.identity = {memory_device, file.ino};
  status.kind = file.kind;
  status.mtime = file.mtime;
  status.mtime_nsec = file.mtime_nsec;
  status.size = static_cast<long long>(file.text.size());
  status.change_time = file.change_time;
  return status;
}

SourceProbe MemoryDisk::probe(const char* name) {
  std::lock_guard lock(mutex_);
  SourceProbe probe;
  const File* file = resolve(normal_name(name));
  // A missing, unreadable or folder name gives the default probe, with no times or identity filled
  // in.
  if (file == nullptr || !file->readable || file->kind == FileKind::folder) return probe;
  probe.exists = true;
  probe.mtime = file->mtime;
  probe.mtime_nsec = file->mtime_nsec;
  probe.change_time = file->change_time;
  probe.identity = {memory_device, file->ino};
  probe.size = static_cast<long long>(file->text.size());
  return probe;
}

std::optional<FileStatus> MemoryDisk::status(const char* name) {
  std::lock_guard lock(mutex_);
  const File* file = resolve(normal_name(name));
  if (file == nullptr) return std::nullopt;
  return status_of(*file);
}

std::optional<FileStatus> MemoryDisk::link_status(const char* name) {
  std::lock_guard lock(mutex_);
  auto at = files_.find(normal_name(name));
  if (at == files_.end()) return std::nullopt;
  return status_of(at->second);
}

ReadStatus MemoryDisk::read(const char* name, std::string& buffer, size_t& length, size_t limit,
                            const FileIdentity* skip) {
  std::lock_guard lock(mutex_);
  length = 0;
  const File* file = resolve(normal_name(name));
  if (file == nullptr) return ReadStatus::absent;
  // Tested before the kind, so an unreadable folder reports unreadable, not absent.
  if (!file->readable) return ReadStatus::unreadable;
  if (file->kind != FileKind::regular) return ReadStatus::absent;
  if (skip != nullptr && *skip == FileIdentity{memory_device, file->ino}) return ReadStatus::absent;
  // A file of exactly limit bytes is still read.
  if (file->text.size() > limit) return ReadStatus::too_large;
  // The buffer only grows, so that one buffer can serve many reads; length, not buffer.size(),
  // tells where this file's text ends.
  if (buffer.size() < file->text.size() + 1) buffer.resize(file->text.size() + 1);
  file->text.copy(buffer.data(), file->text.size());
  length = file->text.size();
  return ReadStatus::read;
}

// Tells apart two cases that read reports alike as absent: true when something is there but is no
// regular file or is the one to skip, false when nothing is there.
bool MemoryDisk::passed_over(const char* name, const FileIdentity* skip) {
  std::lock_guard lock(mutex_);
  const File* file = resolve(normal_name(name));
  if (file == nullptr) return false;
  return file->kind != FileKind::regular || (skip != nullptr && *skip == FileIdentity{memory_device, file->ino});
}

bool MemoryDisk::list(std::string_view folder, const std::function<void(std::string_view)>& each) {
  // The names are gathered under the lock and handed out after it is released, so that the
  // callback may call this disk again without deadlock.
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    std::string key = folder.empty() ? std::string() : normal_name(folder);
    if (key == ".") key.clear();
    while (!key.empty() && key.back() == '/') key.pop_back();
    // The top has no entry of its own, so only a named folder is checked.
    if (!key.empty()) {
      const File* found = resolve(key);
      if (found == nullptr || found->kind != FileKind::folder) return false;
    }
    for (const auto& [name, file] : files_) {
      // Only direct children match: for "one", the entry "one/three" is listed as "three", while
      // "one/three/x" has the parent "one/three" and is left out.
      if (parent_of(name) == key) names.push_back(key.empty() ? name : name.substr(key.size() + 1));
    }
  }
  each(".");
  each("..");
  for (const std::string& name : names) each(name);
  return true;
}

// Removes a link itself, not what it leads to, and refuses folders.
bool MemoryDisk::remove(const char* name) {
  std::lock_guard lock(mutex_);
  auto at = files_.find(normal_name(name));
  if (at == files_.end() || at->second.kind == FileKind::folder) return false;
  files_.erase(at);
  return true;
}

AttributeStatus MemoryDisk::attribute(const char* name, const char* attribute, std::string& value) {
  std::lock_guard lock(mutex_);
  File* file = resolve(normal_name(name));
  // A missing file answers the same as a disk without attributes. The caller's value is written
  // only when the status is read.
  if (file == nullptr || !attributes_supported_) return AttributeStatus::unsupported;
  if (file->attributes_fail) return AttributeStatus::failed;
  auto at = file->attributes.find(attribute);
  if (at == file->attributes.end()) return AttributeStatus::absent;
  value = at->second;
  return AttributeStatus::read;
}

bool MemoryDisk::set_attribute(const char* name, const char* attribute, std::string_view value) {
  std::lock_guard lock(mutex_);
  File* file = resolve(normal_name(name));
  if (file == nullptr || !attributes_supported_) return false;
  file->attributes[attribute] = std::string(value);
  return true;
}

bool MemoryDisk::remove_attribute(const char* name, const char* attribute) {
  std::lock_guard lock(mutex_);
  File* file = resolve(normal_name(name));
  if (file == nullptr || !attributes_supported_) return false;
  return file->attributes.erase(attribute) > 0;
}

void MemoryDisk::fail_writes(std::string_view name, int error, size_t after) {
  std::lock_guard lock(mutex_);
  // Kept under the name as given, with no link followed, because append_locked searches by the key
  // it was called with. Arming a name again replaces the earlier failure.
  failing_[normal_name(name)] = {error, after};
}

bool MemoryDisk::remove_or_say(const char* name, int& error) {
  std::lock_guard lock(mutex_);
  auto at = files_.find(normal_name(name));
  if (at == files_.end()) {
    error = ENOENT;
    return false;
  }
  if (at->second.kind == FileKind::folder) {
    error = EISDIR;
    return false;
  }
  files_.erase(at);
  return true;
}

// The times are set before the failure is tested, so a write that fails on the way still changes
// them, as well as creating a missing file.
bool MemoryDisk::append_locked(const std::string& key, std::string_view text, int& error) {
  File* file = resolve(key);
  if (file == nullptr) {
    make_parents(key);
    file = &files_[key];
    file->ino = next_ino_++;
  } else if (file->kind != FileKind::regular) {
    error = EISDIR;
    return false;
  }
  file->mtime = now_;
  file->mtime_nsec = 0;
  file->change_time = static_cast<long long>(now_) * 1000000000LL;
  auto failing = failing_.find(key);
  // The bound is on the file's total size, not on the bytes of this call. With after at 10, a file
  // of 8 bytes and 5 more to write, 13 exceeds 10, so 2 bytes go in and the call fails; a file
  // already past the bound takes none.
  if (failing != failing_.end() && file->text.size() + text.size() > failing->second.after) {
    size_t room = failing->second.after > file->text.size() ? failing->second.after - file->text.size() : 0;
    file->text.append(text.substr(0, room));
    error = failing->second.error;
    // Dropped once it has struck, so the next write to this name succeeds.
    failing_.erase(failing);
    return false;
  }
  file->text.append(text);
  return true;
}

bool MemoryDisk::write_whole(const char* name, std::string_view text, int& error) {
  std::lock_guard lock(mutex_);
  std::string key = normal_name(name);
  // Emptied in place, so the file keeps its identity and attributes, unlike after replace, and the
  // bound of an armed failure counts from zero. Other kinds are left for append_locked to refuse.
  if (File* file = resolve(key); file != nullptr && file->kind == FileKind::regular) file->text.clear();
  return append_locked(key, text, error);
}

bool MemoryDisk::replace(const std::string& name, std::string_view text, int& error) {
  std::lock_guard lock(mutex_);
  std::string key = normal_name(name);
  if (File* file = resolve(key); file != nullptr && file->kind == FileKind::folder) {
    error = EISDIR;
    return false;
  }
  // The new file, under a name of its own, then in place of the old one.
  std::string temporary = key + ".new";
  // A leftover entry would be appended to and would pass on its old identity.
  files_.erase(temporary);
  // append_locked looks for failures under the key it writes, so one armed for the final name has
  // to move to the temporary name to take effect.
  if (auto failing = failing_.find(key); failing != failing_.end()) failing_[temporary] = failing->second, failing_.erase(failing);
  if (!append_locked(temporary, text, error)) {
    // The entry under key has not been touched yet, so a failed replace leaves the old file whole.
    files_.erase(temporary);
    return false;
  }
  File made = std::move(files_[temporary]);
  files_.erase(temporary);
  // Overwrites the entry itself, so a link at this name becomes a regular file and its target
  // stays as it was. The new inode number comes along with the moved entry.
  files_[key] = std::move(made);
  return true;
}

// Holds the key and not a File pointer, since the entry may be removed or replaced between writes;
// each write looks it up again under the disk's lock. The disk must outlive it.
class MemoryDisk::Output final : public OutputFile {
 public:
  Output(MemoryDisk& disk, std::string key) : disk_(disk), key_(std::move(key)) {}
  bool write(std::string_view text, int& error) override {
    std::lock_guard lock(disk_.mutex_);
    return disk_.append_locked(key_, text, error);
  }
  bool close(int&) override { return true; }

 private:
  MemoryDisk& disk_;
  std::string key_;
};

std::unique_ptr<OutputFile> MemoryDisk::open_output(const char* name, int& error) {
  std::lock_guard lock(mutex_);
  std::string key = normal_name(name);
  if (File* file = resolve(key); file != nullptr && file->kind != FileKind::regular) {
    error = EISDIR;
    return nullptr;
  }
  // The empty append creates a missing file and its folders and sets the times; existing text is
  // cleared only after it succeeds.
  if (!append_locked(key, "", error)) return nullptr;
  resolve(key)->text.clear();
  return std::make_unique<Output>(*this, key);
}

// Takes no lock, because touch does and a second one would deadlock.
bool MemoryDisk::set_time(const char* name, long long nanoseconds) {
  long long seconds = nanoseconds / 1000000000LL, rest = nanoseconds % 1000000000LL;
  // Division truncates toward zero, but the nanoseconds must lie in 0 to 999999999: -1 gives 0 s
  // and -1 ns, corrected to -1 s and 999999999 ns.
  if (rest < 0) {
    rest += 1000000000LL;
    --seconds;
  }
  return touch(name, static_cast<time_t>(seconds), static_cast<long>(rest));
}

std::optional<Digest> MemoryDisk::digest(const char* name) {
  std::lock_guard lock(mutex_);
  // Counted before the lookup, so requests that yield no digest count too.
  ++digests_;
  const File* file = resolve(normal_name(name));
  if (file == nullptr || !file->readable || file->kind != FileKind::regular) return std::nullopt;
  return digest_of(file->text);
}

size_t MemoryDisk::digests() const {
  std::lock_guard lock(mutex_);
  return digests_;
}

void MemoryDisk::set_executable(std::string_view name, bool executable) {
  std::lock_guard lock(mutex_);
  if (File* file = resolve(normal_name(name))) file->executable = executable;
}

bool MemoryDisk::executable(const char* name) {
  std::lock_guard lock(mutex_);
  File* file = resolve(normal_name(name));
  return file != nullptr && file->kind == FileKind::regular && file->executable;
}

namespace {

class MemoryInput final : public InputFile {
 public:
  explicit MemoryInput(std::string text) : text_(std::move(text)) {}
  long read(char* data, size_t size, int&) override {
    // copy stops at the end of the text, so at_ never passes its size, and at the end each read
    // returns 0.
    size_t n = text_.copy(data, size, at_);
    at_ += n;
    return static_cast<long>(n);
  }
  // No real file stands behind the text, so there is no descriptor to give.
  int descriptor() const override { return -1; }

 private:
  std::string text_;
  size_t at_ = 0;
};

}  // namespace

std::unique_ptr<InputFile> MemoryDisk::open_input(const char* name, bool, FileStatus& status) {
  std::lock_guard lock(mutex_);
  const File* file = resolve(normal_name(name));
  if (file == nullptr || !file->readable) return nullptr;
  status = status_of(*file);
  // Given its own copy of the text, the input reads on unchanged and without the lock when the
  // file is later written or removed. A folder opens as empty, and status tells its kind.
  return std::make_unique<MemoryInput>(file->kind == FileKind::regular ? file->text : std::string());
}
