#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The stream family: a base with a position, a stream in memory and a
// stream on a file. Failures raise SBException.
enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    virtual int64_t Size() const = 0;
    virtual int64_t Position() const = 0;
    // Moves to a position at or after 0; beyond the end is allowed, and a
    // write there fills the gap with zeros.
    virtual void SetPosition(int64_t position) = 0;
    // Read and Write move the position by the count they return. Read gives
    // fewer bytes than asked only at the end of the stream.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* data, int64_t count) = 0;
    // Cuts the stream to `size` bytes, or extends it with zeros; the
    // position stays.
    virtual void SetSize(int64_t size) = 0;
    // A new, empty stream in which a new version of this one is written
    // before it replaces it: a memory stream unless a kind says otherwise.
    virtual std::unique_ptr<TStream> CreateScratch() const;

    int64_t Seek(int64_t offset, TSeekOrigin origin);
};

// The bytes live in one block from realloc: a large block grows by moving
// its pages, so a growing body is never held twice over.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    int64_t Size() const override { return static_cast<int64_t>(size_); }
    int64_t Position() const override { return position_; }
    void SetPosition(int64_t position) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* data, int64_t count) override;
    void SetSize(int64_t size) override;

    // Empty, position 0, its memory given back.
    void Clear();
    // Makes room for `size` bytes in all, so that writes up to that size
    // move nothing; the size stays.
    void Reserve(int64_t size);
    const uint8_t* Memory() const { return bytes_.get(); }

private:
    struct FreeBlock {
        void operator()(uint8_t* block) const { std::free(block); }
    };
    // Makes room for at least `capacity` bytes; std::bad_alloc when there is none.
    void Grow(size_t capacity);

    std::unique_ptr<uint8_t, FreeBlock> bytes_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    int64_t position_ = 0;
};

enum TFileStreamMode {
    fmCreate,         // a new file, read and write, mode 0600; fails when the name exists
    fmCreateAppend,   // as fmCreate, but every write goes to the end, in one piece
    fmOpenRead,       // an existing file, read only
    fmOpenReadWrite,  // an existing file, read and write
};

// No mode follows a symbolic link in the last component of the name.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, TFileStreamMode mode);
    // A new file without a name in `folder`, read and write, mode 0600: no
    // one else can open it, and it is gone when the stream is.
    static std::unique_ptr<TFileStream> CreateUnnamed(const std::string& folder);
    // An existing regular file, read only; opening never waits (a pipe or
    // a device fails with EINVAL, a folder with EISDIR). SBException.
    static std::unique_ptr<TFileStream> OpenRegular(const std::string& fileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Size() const override;
    int64_t Position() const override;
    void SetPosition(int64_t position) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* data, int64_t count) override;
    void SetSize(int64_t size) override;
    // A file without a name in the same folder (gone with the stream).
    std::unique_ptr<TStream> CreateScratch() const override;
    // Takes an exclusive lock (flock) on the file without waiting; it holds
    // until the stream goes. False when another open file holds one.
    bool TryLock();

    // The name it was opened by; for an unnamed file, its folder.
    const std::string& FileName() const { return fileName_; }

private:
    TFileStream(int handle, std::string name, bool unnamed)
        : fileName_(std::move(name)), handle_(handle), unnamed_(unnamed) {}
    [[noreturn]] void Fail(const char* what) const;

    std::string fileName_;
    int handle_ = -1;
    bool unnamed_ = false;  // fileName_ is then the folder
};
