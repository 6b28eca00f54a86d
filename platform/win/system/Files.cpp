#include "win/system/Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "win/system/Unicode.h"

namespace {

constexpr mode_t kNewFileMode = 0666;  // less the umask, as open applies it
constexpr int kFreshNameAttempts = 100;
constexpr size_t kCopyBufferSize = 64 * 1024;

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
    // Closes now and reports a failure of the close itself.
    bool Close() {
        const int result = ::close(fd);
        fd = -1;
        return result == 0;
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

// Creates a new file of a fresh name in `folder`, never through a link.
// Returns the descriptor, or -1; the name goes to `name`.
int CreateFreshFile(const std::string& folder, std::string& name) {
    std::random_device entropy;
    for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
        name = folder + "/.quillet-copy-" + std::to_string(::getpid()) + "-" +
               std::to_string(entropy());
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kNewFileMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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

bool CopyBytes(int from, int to) {
    char buffer[kCopyBufferSize];
    for (;;) {
        const ssize_t count = ::read(from, buffer, sizeof(buffer));
        if (count == 0) return true;
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(to, buffer, static_cast<size_t>(count))) return false;
    }
}

// Puts the finished copy in place: over what stands at `target`, or only
// where nothing does.
bool MoveIntoPlace(const std::string& fresh, const std::string& target, bool failIfExists) {
    if (!failIfExists) return ::rename(fresh.c_str(), target.c_str()) == 0;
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

// Writes the source's bytes into a fresh file beside `target` and moves it
// there. The fresh file is gone afterwards whatever happens.
bool ReplaceWithCopy(int source, const std::string& target, bool failIfExists) {
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    std::string fresh;
    Descriptor copy{CreateFreshFile(FolderOf(target), fresh)};
    if (copy.fd < 0) return false;
    // A file that replaces another reaches the disk before the rename, so
    // a crash cannot leave an empty file where the old one stood.
    const bool written =
        CopyBytes(source, copy.fd) &&
        (!replacing || (::fchmod(copy.fd, existing.st_mode & 07777) == 0 && ::fsync(copy.fd) == 0));
    if (written && copy.Close() && MoveIntoPlace(fresh, target, failIfExists)) return true;
    const int saved = errno;
    ::unlink(fresh.c_str());
    errno = saved;
    return false;
}

}  // namespace

bool CopyFileW(const char16_t* existingFileName, const char16_t* newFileName, bool failIfExists) {
    const std::optional<std::string> from = SystemPath(existingFileName);
    if (!from) return false;
    const std::optional<std::string> to = SystemPath(newFileName);
    if (!to) return false;

    Descriptor source{::open(from->c_str(), O_RDONLY | O_CLOEXEC)};
    if (source.fd < 0) return false;
    struct stat status {};
    if (::fstat(source.fd, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    struct stat target {};
    if (failIfExists && ::lstat(to->c_str(), &target) == 0) {
        errno = EEXIST;
        return false;
    }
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
