// File helpers: whole-file reads, durable atomic replacement, folders with permissions.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace fsx {
namespace fs = std::filesystem;

// Error text of the system for an errno value, prefixed with the operation and path.
std::string sysError(std::string_view op, const fs::path& p, int err);

// Paths are UTF-8 text inside the program. These two convert at the edges (paths made from
// names, settings or the environment; paths shown or stored as text), so that a name such as
// "Müller" reaches the file system unchanged on every system.
fs::path u8path(std::string_view utf8);
std::string u8text(const fs::path& p);

struct ReadError {
  bool notFound = false;
  std::string msg;
};
std::expected<std::string, ReadError> readFile(const fs::path& p);

// A whole file mapped into memory for reading, without copying it (a large file is read
// much faster this way). The bytes stay valid while the object lives.
class MappedFile {
 public:
  static std::expected<MappedFile, ReadError> open(const fs::path& p);
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::string_view bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const char* data_ = "";
  size_t size_ = 0;
  std::intptr_t mapping_ = -1;  // the system's mapping handle where it has one
};

// Creates or truncates the file, writes it and flushes it to the disk.
Status writeFile(const fs::path& p, std::string_view bytes, unsigned mode = 0600);

// Appends the bytes at the end of the file (created with `mode` when missing) and flushes them
// to the disk before it returns.
Status appendFile(const fs::path& p, std::string_view bytes, unsigned mode = 0600);

// Writes a temp file of its own beside `p` ("<name>.tmp-<pid>-<n>"), fsyncs it, renames it over
// `p` and fsyncs the folder, so a crash leaves either the old or the new complete file.
Status writeFileAtomic(const fs::path& p, std::string_view bytes, unsigned mode = 0600);

// The same, for a file written piece by piece: the pieces go to the temp file, commit() puts it
// in place as writeFileAtomic does. Dropped without a successful commit, the temp file is
// removed and `p` is untouched.
class AtomicWriter {
 public:
  static Result<AtomicWriter> begin(const fs::path& p, unsigned mode = 0600);
  AtomicWriter(AtomicWriter&& o) noexcept;
  AtomicWriter& operator=(AtomicWriter&&) = delete;
  ~AtomicWriter();
  Status write(std::string_view bytes);
  Status commit();

 private:
  AtomicWriter(fs::path target, fs::path tmp, std::intptr_t handle);
  fs::path target_, tmp_;
  std::intptr_t handle_;  // the system's handle of the temp file; -1 once closed
  bool done_ = false;
};

// A file read at any place, to copy parts of it.
class FileReader {
 public:
  static Result<FileReader> open(const fs::path& p);
  FileReader(FileReader&& o) noexcept;
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader();
  // Appends the `n` bytes at `offset` to `out`; a file that ends before is an error.
  Status appendAt(std::uint64_t offset, size_t n, std::string& out);

 private:
  FileReader(fs::path p, std::intptr_t handle) : path_(std::move(p)), handle_(handle) {}
  fs::path path_;
  std::intptr_t handle_;
};

// Renames the file, replacing an existing target. A running program file may be renamed too
// (where the system allows that only by moving it aside, this is the way).
Status renameFile(const fs::path& from, const fs::path& to);

// Creates the folder and all missing parents with the given permissions.
Status makeDirs(const fs::path& p, unsigned mode = 0700);
// Lets the file be run as a program (where the system asks for that).
Status makeExecutable(const fs::path& p);
}  // namespace fsx
