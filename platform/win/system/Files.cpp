#include "win/system/Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/system/SmallFile.h"
#include "win/system/Unicode.h"
#include "win/system/UnnamedFile.h"
#include "win/system/WorkBudget.h"

namespace win {

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as open applies it
constexpr int kFreshNameAttempts = 100;
// Well under a megabyte: the agent maps larger blocks afresh for each
// call, and their page faults cost more than the extra reads.
constexpr size_t kCopyBufferSize = 64 * 1024;
constexpr size_t kKernelCopyChunk = 64 * 1024 * 1024;

// Closes a descriptor when it goes, keeping errno as it was.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
};

// The UTF-8 form of a path; none for a null or empty path.
std::optional<std::string> SystemPath(const char16_t* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (path[0] == u'\0') {
        errno = ENOENT;
        return std::nullopt;
    }
    return EncodeUtf8(path);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// False, with errno ECANCELED, once the request's work must end; the
// copy then fails as any other, leaving nothing at its target.
bool MayGoOn(uint64_t bytesCopied) {
    if (PollInterrupts(bytesCopied) == TInterruptReason::None) return true;
    errno = ECANCELED;
    return false;
}

bool CopyThroughBuffer(int from, int to) {
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!MayGoOn(static_cast<uint64_t>(count))) return false;
        if (!WriteAll(to, buffer.data(), static_cast<size_t>(count))) return false;
    }
}

// Errors by which the kernel declines to copy between these two files
// itself; the bytes then go through a buffer of ours.
bool KernelCopyDeclined(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

enum class KernelCopy { Done, Declined, Failed };

// Repeats one kind of kernel copy until the end of the source. Declined
// when the kernel refuses it before a byte has moved.
template <class Step>
KernelCopy CopyInKernel(Step step) {
    bool started = false;
    for (;;) {
        const ssize_t count = step();
        if (count == 0) return KernelCopy::Done;
        if (count > 0) {
            started = true;
            if (!MayGoOn(static_cast<uint64_t>(count))) return KernelCopy::Failed;
            continue;
        }
        if (errno == EINTR) continue;
        return !started && KernelCopyDeclined(errno) ? KernelCopy::Declined : KernelCopy::Failed;
    }
}

// Copies from the start of `from` to the end of `to`, in the kernel where it
// can (a clone or a page-cache copy), else through a buffer.
bool CopyBytes(int from, int to) {
    KernelCopy copied = CopyInKernel(
        [&] { return ::copy_file_range(from, nullptr, to, nullptr, kKernelCopyChunk, 0); });
    if (copied == KernelCopy::Declined) {
        copied = CopyInKernel([&] { return ::sendfile(to, from, nullptr, kKernelCopyChunk); });
    }
    if (copied == KernelCopy::Declined) return CopyThroughBuffer(from, to);
    return copied == KernelCopy::Done;
}

// errno for something at the target that is not a regular file.
int NotRegularError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EINVAL; }

// True when what stands at `target` may be replaced: nothing, a regular
// file or a link. A device, pipe, socket or folder is refused with errno.
bool MayReplace(const std::string& target) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) return true;
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) return true;
    errno = NotRegularError(status.st_mode);
    return false;
}

// Puts the finished named copy in place: over what stands at `target`, or
// only where nothing does.
bool MoveIntoPlace(const std::string& fresh, const std::string& target, bool failIfExists) {
    if (!failIfExists) return MayReplace(target) && ::rename(fresh.c_str(), target.c_str()) == 0;
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL) return false;
    // A file system without RENAME_NOREPLACE: a hard link refuses an
    // existing name just the same.
    if (::link(fresh.c_str(), target.c_str()) != 0) return false;
    ::unlink(fresh.c_str());
    return true;
}

// Gives the unnamed file `fd` the name `target`. Where nothing stands it
// takes the name at once; a file or link there is replaced through a fresh
// name beside it, which lives only between the link and the rename.
bool NameUnnamedFile(int fd, const std::string& target, bool failIfExists) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (errno != EEXIST || failIfExists) return false;
    if (!MayReplace(target)) return false;
    for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
        const std::string fresh = ListFreshStandIn(FolderOf(target));
        const bool linked =
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, fresh.c_str(), AT_SYMLINK_FOLLOW) == 0;
        const bool named = linked && ::rename(fresh.c_str(), target.c_str()) == 0;
        const int saved = errno;
        if (linked && !named) ::unlink(fresh.c_str());
        ForgetStandIn();
        errno = saved;
        if (linked) return named;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Writes the source's bytes into a new file and gives it `target`'s name,
// copying `existing`'s permission bits into it when it replaces a file.
bool WriteCopy(int source, int copy, const std::optional<struct stat>& existing) {
    // A file that replaces another reaches the disk before the rename, so
    // a crash cannot leave an empty file where the old one stood.
    return CopyBytes(source, copy) &&
           (!existing || (::fchmod(copy, existing->st_mode & 07777) == 0 && ::fsync(copy) == 0));
}

// The copy goes to a file without a name in the target's folder, so a crash
// at any point leaves no name behind; a file system without unnamed files
// gets a journalled stand-in name, removed on every failure.
bool ReplaceWithCopy(int source, const std::string& target, bool failIfExists) {
    std::optional<struct stat> existing;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) existing = status;

    TNewFile copy(FolderOf(target), O_WRONLY, kNewFileMode);
    if (copy.Fd() < 0) return false;
    if (copy.StandIn().empty()) {
        return WriteCopy(source, copy.Fd(), existing) &&
               NameUnnamedFile(copy.Fd(), target, failIfExists);
    }
    if (!WriteCopy(source, copy.Fd(), existing) || !copy.Close() ||
        !MoveIntoPlace(copy.StandIn(), target, failIfExists)) {
        return false;  // the stand-in goes with `copy`
    }
    copy.StandInGone();
    return true;
}

}  // namespace

bool CopyFileW(const char16_t* existingFileName, const char16_t* newFileName, bool failIfExists) {
    const std::optional<std::string> from = SystemPath(existingFileName);
    if (!from) return false;
    const std::optional<std::string> to = SystemPath(newFileName);
    if (!to) return false;

    Descriptor source{OpenRegularFileForReading(*from)};
    if (source.fd < 0) return false;
    struct stat target {};
    if (failIfExists && ::lstat(to->c_str(), &target) == 0) {
        errno = EEXIST;
        return false;
    }
    if (!MayReplace(*to)) return false;
    return ReplaceWithCopy(source.fd, *to, failIfExists);
}

int _wremove(const char16_t* path) {
    const std::optional<std::string> name = SystemPath(path);
    if (!name) return -1;
    return ::unlink(name->c_str());
}

int _wstat64i32(const char16_t* path, struct _stat64i32* status) {
    const std::optional<std::string> name = SystemPath(path);
    if (!name) return -1;
    if (status == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat full {};
    if (::stat(name->c_str(), &full) != 0) return -1;
    if (full.st_size > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    status->st_mode = full.st_mode;
    status->st_size = static_cast<int32_t>(full.st_size);
    return 0;
}

}  // namespace win
