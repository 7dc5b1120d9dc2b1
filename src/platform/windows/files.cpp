/*
 * Reads, maps, writes and renames files through the Win32 calls. The writing functions report
 * through writeError, which sorts the system's code into a few kinds of trouble; the reading ones
 * pass on the system's text from winx::failText. An AtomicWriter goes from begin through its write
 * calls to one commit: the bytes collect in a temporary file that takes the target's place only at
 * commit, and the destructor deletes it otherwise. moveReplacing does the rename for both commit
 * and renameFile. A handle kept in an object has been released from winx::Handle, so that object
 * must close it.
 */
#include "platform/files.h"

#include <thread>

#include "platform/files_detail.h"
#include "platform/windows/win.h"

namespace fsx {
namespace {
// Others may read the file while this handle is open, but can neither write nor delete it.
winx::Handle openForWrite(const fs::path& p, DWORD creation) {
  return winx::Handle(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, creation,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A failed write in the user's words; the system's in the log.
std::unexpected<Error> writeError(std::string_view op, const fs::path& p, DWORD err) {
  using detail::Trouble;
  Trouble t = Trouble::Other;
  switch (err) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: t = Trouble::DiskFull; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: t = Trouble::NotWritable; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: t = Trouble::InUse; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NETNAME_DELETED: t = Trouble::FolderGone; break;
    default: break;
  }
  return std::unexpected(detail::writeFailure(t, winx::failText(op, p, err)));
}

// A virus scanner or the search indexer may hold the target open for a moment: the replacement
// is tried again a few times before it counts as failed.
bool moveReplacing(const fs::path& from, const fs::path& to, DWORD& err) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    err = ::GetLastError();
    // Only these two errors are worth waiting for; 21 tries with 20 pauses of 50 ms give up after
    // about a second.
    if (attempt >= 20 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
}  // namespace

std::expected<std::string, ReadError> readFile(const fs::path& p) {
  winx::Handle h(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    DWORD e = ::GetLastError();
    // A missing file or folder is marked in the first field, so callers can tell it from a file
    // that exists but cannot be opened.
    return std::unexpected(ReadError{e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND, winx::failText("open", p, e)});
  }
  std::string out;
  LARGE_INTEGER size{};
  // The size only spares reallocations; the loop below decides where the file ends, even if its
  // size changes meanwhile.
  if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
  std::string buf(1 << 16, '\0');
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
      return std::unexpected(ReadError{false, winx::failText("read", p, ::GetLastError())});
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  return out;
}

std::expected<MappedFile, ReadError> MappedFile::open(const fs::path& p) {
  // Without FILE_SHARE_WRITE the open fails while someone has the file open for writing, unlike in
  // readFile.
  winx::Handle h(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    DWORD e = ::GetLastError();
    return std::unexpected(ReadError{e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND, winx::failText("open", p, e)});
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return std::unexpected(ReadError{false, winx::failText("stat", p, ::GetLastError())});
  MappedFile m;
  if (size.QuadPart == 0) return m;  // an empty file cannot be mapped
  // The mapping keeps the file open by itself, so h may close when this function returns.
  HANDLE map = ::CreateFileMappingW(h.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!map) return std::unexpected(ReadError{false, winx::failText("map", p, ::GetLastError())});
  void* at = ::MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0);
  if (!at) {
    DWORD e = ::GetLastError();
    ::CloseHandle(map);
    return std::unexpected(ReadError{false, winx::failText("map", p, e)});
  }
  m.data_ = static_cast<const char*>(at);
  m.size_ = static_cast<size_t>(size.QuadPart);
  m.mapping_ = reinterpret_cast<std::intptr_t>(map);
  return m;
}

MappedFile::~MappedFile() {
  if (size_ > 0) ::UnmapViewOfFile(data_);
  if (mapping_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(mapping_));
}

namespace {
// The bytes into a file opened for writing, flushed to the disk and closed.
Status writeWhole(winx::Handle h, const fs::path& p, std::string_view bytes) {
  if (!h.valid()) return writeError("open", p, ::GetLastError());
  const char* d = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so large data goes out in steps: 40 MiB as 16, 16 and 8. The
    // loop advances by n, the bytes actually written.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 24)), n = 0;
    if (!::WriteFile(h.get(), d, chunk, &n, nullptr)) return writeError("write", p, ::GetLastError());
    d += n;
    left -= n;
  }
  if (!::FlushFileBuffers(h.get())) return writeError("sync", p, ::GetLastError());
  // release takes the handle from the wrapper first, so it is closed once and a failed close is
  // still reported.
  if (!::CloseHandle(h.release())) return writeError("close", p, ::GetLastError());
  return {};
}
}  // namespace

Status writeFile(const fs::path& p, std::string_view bytes, unsigned) {
  // the rights come from the folder: the user's own profile folders are private to the user
  return writeWhole(openForWrite(p, CREATE_ALWAYS), p, bytes);
}

Status appendFile(const fs::path& p, std::string_view bytes, unsigned) {
  // With append access alone, the system puts each write at the file's end, and an existing file
  // keeps its contents.
  return writeWhole(winx::Handle(::CreateFileW(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr)),
                    p, bytes);
}

namespace {
HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
constexpr std::intptr_t kClosed = -1;
}  // namespace

Result<AtomicWriter> AtomicWriter::begin(const fs::path& p, unsigned) {
  // The temporary file must be on the target's volume: moveReplacing does not allow MoveFileExW to
  // copy across volumes.
  fs::path tmp = detail::tempBeside(p, ::GetCurrentProcessId());
  winx::Handle h = openForWrite(tmp, CREATE_ALWAYS);
  if (!h.valid()) return writeError("open", tmp, ::GetLastError());
  return AtomicWriter(p, tmp, reinterpret_cast<std::intptr_t>(h.release()));
}

AtomicWriter::~AtomicWriter() {
  // Closed before deleting: openForWrite does not share deletion, so an open handle would keep the
  // temporary file from being deleted.
  if (handle_ != kClosed) ::CloseHandle(handleOf(handle_));
  if (!done_ && !tmp_.empty()) ::DeleteFileW(tmp_.c_str());
}

Status AtomicWriter::write(std::string_view bytes) {
  if (handle_ == kClosed) return writeError("write", tmp_, ERROR_INVALID_HANDLE);
  const char* d = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 24)), n = 0;
    if (!::WriteFile(handleOf(handle_), d, chunk, &n, nullptr)) return writeError("write", tmp_, ::GetLastError());
    d += n;
    left -= n;
  }
  return {};
}

Status AtomicWriter::commit() {
  if (handle_ == kClosed) return writeError("write", tmp_, ERROR_INVALID_HANDLE);
  HANDLE h = handleOf(handle_);
  // Marked closed before anything can fail, so the destructor does not close the handle again; a
  // later write or commit then reports an error.
  handle_ = kClosed;
  if (!::FlushFileBuffers(h)) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    return writeError("sync", tmp_, e);
  }
  // Must precede the rename, which Windows refuses while this handle is open.
  if (!::CloseHandle(h)) return writeError("close", tmp_, ::GetLastError());
  // MOVEFILE_WRITE_THROUGH returns only when the rename is on the disk
  DWORD err = 0;
  if (!moveReplacing(tmp_, target_, err)) return writeError("rename", tmp_, err);
  // Set last: after an earlier failure the destructor still deletes the temporary file.
  done_ = true;
  return {};
}

Result<FileReader> FileReader::open(const fs::path& p) {
  winx::Handle h(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return fail(winx::failText("open", p, ::GetLastError()));
  return FileReader(p, reinterpret_cast<std::intptr_t>(h.release()));
}

FileReader::~FileReader() {
  if (handle_ != kClosed) ::CloseHandle(handleOf(handle_));
}

Status FileReader::appendAt(std::uint64_t offset, size_t n, std::string& out) {
  size_t at = out.size();
  out.resize(at + n);
  size_t done = 0;
  while (done < n) {
    OVERLAPPED ov{};
    // The position travels with each call, split into two halves: 0x100000010 gives Offset 0x10
    // and OffsetHigh 1.
    std::uint64_t pos = offset + done;
    ov.Offset = static_cast<DWORD>(pos & 0xffffffffu);
    ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 24)), got = 0;
    if (!::ReadFile(handleOf(handle_), out.data() + at + done, chunk, &got, &ov) || got == 0) {
      DWORD e = got == 0 ? ERROR_HANDLE_EOF : ::GetLastError();
      // Back to the old length, so the caller never sees a half-read block; a range reaching past
      // the file's end fails as a whole.
      out.resize(at);
      return fail(winx::failText("read", path_, e));
    }
    done += got;
  }
  return {};
}

Status renameFile(const fs::path& from, const fs::path& to) {
  // a running program file cannot be deleted, but it can be renamed
  DWORD err = 0;
  if (!moveReplacing(from, to, err)) return fail(winx::failText("rename", from, err));
  return {};
}

Status makeExecutable(const fs::path&) { return {}; }

namespace detail {
Status makeDir(const fs::path& p, unsigned) {
  // A folder that already exists counts as success, so the call can be repeated.
  if (!::CreateDirectoryW(p.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return writeError("mkdir", p, ::GetLastError());
  return {};
}
}  // namespace detail
}  // namespace fsx
