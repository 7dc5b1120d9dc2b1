/*
 * Reads, maps and writes files through raw descriptors, repeating reads and writes that a signal
 * interrupts. Failed whole-file reads and mappings report the system's text and whether the file
 * was absent, while writeError sorts failed writes into a few causes. An AtomicWriter goes through
 * begin, write and commit: the bytes collect in a temporary file, which is renamed over the target
 * only after a flush, so readers find either the old content or the new.
 */
#include "platform/files.h"
#include "platform/files_detail.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fsx {

std::expected<std::string, ReadError> readFile(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return std::unexpected(ReadError{e == ENOENT, sysError("open", p, e)});
  }
  std::string out;
  struct stat st{};
  // The size is only a hint for the buffer: a file that grows meanwhile, or reports 0 as those in
  // /proc do, is still read to its end by the loop.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may set errno itself.
      int e = errno;
      ::close(fd);
      return std::unexpected(ReadError{false, sysError("read", p, e)});
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<MappedFile, ReadError> MappedFile::open(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return std::unexpected(ReadError{e == ENOENT, sysError("open", p, e)});
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(ReadError{false, sysError("stat", p, e)});
  }
  MappedFile m;
  // mmap rejects a length of zero, so an empty file is returned without a mapping.
  if (st.st_size > 0) {
    // populated at once from the page cache instead of a fault per page
    void* at = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      return std::unexpected(ReadError{false, sysError("mmap", p, e)});
    }
    m.data_ = static_cast<const char*>(at);
    m.size_ = static_cast<size_t>(st.st_size);
  }
  ::close(fd);
  // The mapping stays valid after its descriptor is closed.
  return m;
}

MappedFile::~MappedFile() {
  if (size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

namespace {
// A failed write in the user's words; the system's in the log.
std::unexpected<Error> writeError(std::string_view op, const fs::path& p, int err) {
  using detail::Trouble;
  Trouble t = Trouble::Other;
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: t = Trouble::DiskFull; break;
    case EACCES:
    case EPERM:
    case EROFS: t = Trouble::NotWritable; break;
    case EBUSY:
    case ETXTBSY: t = Trouble::InUse; break;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO: t = Trouble::FolderGone; break;
    default: break;
  }
  return std::unexpected(detail::writeFailure(t, sysError(op, p, err)));
}

Status writeAll(int fd, std::string_view bytes, const fs::path& p) {
  const char* d = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A write may take only a part: if 3000 of 5000 bytes went out, the next round sends the other
    // 2000.
    ssize_t n = ::write(fd, d, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return writeError("write", p, errno);
    }
    d += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}
}  // namespace

namespace {
// The bytes into the file opened with these flags, flushed to the disk and closed.
Status writeWhole(const fs::path& p, int flags, std::string_view bytes, unsigned mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) return writeError("open", p, errno);
  auto st = writeAll(fd, bytes, p);
  // The first error is the one reported: a flush is tried only after a full write, but the close
  // runs in any case.
  if (st && ::fsync(fd) != 0) st = writeError("sync", p, errno);
  if (::close(fd) != 0 && st) st = writeError("close", p, errno);
  return st;
}
}  // namespace

// Truncates on opening, so a failure midway leaves a shortened file; AtomicWriter keeps the old
// one instead.
Status writeFile(const fs::path& p, std::string_view bytes, unsigned mode) { return writeWhole(p, O_TRUNC, bytes, mode); }

Status appendFile(const fs::path& p, std::string_view bytes, unsigned mode) { return writeWhole(p, O_APPEND, bytes, mode); }

Result<AtomicWriter> AtomicWriter::begin(const fs::path& p, unsigned mode) {
  // The temporary has to lie on the target's file system, because rename cannot cross to another.
  fs::path tmp = detail::tempBeside(p, static_cast<unsigned long>(::getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return writeError("open", tmp, errno);
  return AtomicWriter(p, tmp, fd);
}

AtomicWriter::~AtomicWriter() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Also removes the temporary after a commit that failed before its rename.
  if (!done_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

Status AtomicWriter::write(std::string_view bytes) {
  if (handle_ < 0) return writeError("write", tmp_, EBADF);
  return writeAll(static_cast<int>(handle_), bytes, tmp_);
}

Status AtomicWriter::commit() {
  if (handle_ < 0) return writeError("write", tmp_, EBADF);
  int fd = static_cast<int>(handle_);
  // Given up before anything can fail, so that neither the destructor nor a second commit closes
  // the number again; later writes end with EBADF.
  handle_ = -1;
  // The content must reach the disk before the name changes, or a crash could leave the target's
  // name on an empty or partial file.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return writeError("sync", tmp_, e);
  }
  if (::close(fd) != 0) return writeError("close", tmp_, errno);
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return writeError("rename", tmp_, errno);
  done_ = true;
  // The folder holds the new name and needs its own flush to keep it through a power loss. A bare
  // file name has an empty parent, hence the ".".
  fs::path dir = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // the rename is done; a failing folder sync cannot be undone and is not an error
    ::close(dfd);
  }
  return {};
}

Result<FileReader> FileReader::open(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", p, errno));
  return FileReader(p, fd);
}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// Either adds exactly n bytes or leaves `out` at its old length: with 10 bytes in `out`, n = 100
// and only 40 left in the file, it shrinks back to 10 and reports EIO. pread takes its own offset,
// so the descriptor's position plays no part.
Status FileReader::appendAt(std::uint64_t offset, size_t n, std::string& out) {
  size_t at = out.size();
  out.resize(at + n);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(static_cast<int>(handle_), out.data() + at + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      out.resize(at);
      return fail(sysError("read", path_, r < 0 ? errno : EIO));
    }
    done += static_cast<size_t>(r);
  }
  return {};
}

Status renameFile(const fs::path& from, const fs::path& to) {
  // An existing `to` is replaced in one step.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(sysError("rename", from, errno));
  return {};
}

Status makeExecutable(const fs::path& p) {
  if (::chmod(p.c_str(), 0755) != 0) return fail(sysError("chmod", p, errno));
  return {};
}

namespace detail {
Status makeDir(const fs::path& p, unsigned mode) {
  // EEXIST counts as success, so it is no failure when another process made the folder first.
  if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return writeError("mkdir", p, errno);
  return {};
}
}  // namespace detail
}  // namespace fsx
