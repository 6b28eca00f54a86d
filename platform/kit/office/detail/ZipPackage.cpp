#include "ZipPackage.h"

#include <utility>

#include "OfficeScope.h"
#include "kit/SBException.h"

namespace office_detail {
namespace {

using office_scope::ZipPtr;
using office_scope::ZipSourcePtr;

[[noreturn]] void Fail(const std::string& what, zip_error_t* error) {
    std::string text = what;
    if (error != nullptr) text += ": " + std::string(zip_error_strerror(error));
    throw SBException(text);
}

// A source over `bytes`, which must outlive it.
ZipSourcePtr BufferSource(const std::string& bytes) {
    // libzip reads the bytes in place and writes into buffers of its own.
    zip_error_t error;
    zip_error_init(&error);
    ZipSourcePtr source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
    if (!source) Fail("Cannot read the package", &error);
    return source;
}

ZipPtr OpenArchive(zip_source_t* source, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_keep(source);
    ZipPtr archive(zip_open_from_source(source, flags, &error));
    if (!archive) {
        zip_source_free(source);
        Fail("The file is no ZIP package", &error);
    }
    return archive;
}

std::string ReadEntry(zip_t* archive, zip_uint64_t index, const char* name) {
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0) Fail(name, zip_get_error(archive));
    std::unique_ptr<zip_file_t, office_scope::Deleter<zip_fclose>> file(
        zip_fopen_index(archive, index, 0));
    if (!file) Fail(std::string("Cannot read package entry ") + name, zip_get_error(archive));
    std::string content;
    char buffer[65536];
    for (;;) {
        const zip_int64_t count = zip_fread(file.get(), buffer, sizeof(buffer));
        if (count < 0) Fail(std::string("Cannot read package entry ") + name, nullptr);
        if (count == 0) break;
        content.append(buffer, static_cast<size_t>(count));
    }
    return content;
}

std::string ReadWholeSource(zip_source_t* source) {
    if (zip_source_open(source) < 0) Fail("Cannot write the package", zip_source_error(source));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const zip_int64_t count = zip_source_read(source, buffer, sizeof(buffer));
        if (count < 0) {
            zip_source_close(source);
            Fail("Cannot write the package", zip_source_error(source));
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<size_t>(count));
    }
    zip_source_close(source);
    return bytes;
}

// Adds `content` as a deflated entry; it must outlive the archive.
void AddContent(zip_t* archive, const std::string& name, const std::string& content) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* data = zip_source_buffer_create(content.data(), content.size(), 0, &error);
    if (data == nullptr) Fail("Cannot stage " + name, &error);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(data);
        Fail("Cannot stage " + name, zip_get_error(archive));
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
}

// Adds entry `index` of `original` as its stored (compressed) bytes.
void AddStoredEntry(zip_t* archive, zip_t* original, zip_uint64_t index, const char* name) {
    zip_stat_t stat;
    if (zip_stat_index(original, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_METHOD))
        Fail(std::string("Cannot copy ") + name, zip_get_error(original));
    zip_source_t* raw = zip_source_zip(archive, original, index, ZIP_FL_COMPRESSED, 0, -1);
    if (raw == nullptr) Fail(std::string("Cannot copy ") + name, zip_get_error(archive));
    const zip_int64_t added = zip_file_add(archive, name, raw, ZIP_FL_ENC_RAW);
    if (added < 0) {
        zip_source_free(raw);
        Fail(std::string("Cannot copy ") + name, zip_get_error(archive));
    }
    // Keeps the entry as it was stored: an OpenDocument "mimetype" stays
    // uncompressed.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(added), stat.comp_method, 0);
}

}  // namespace

ZipPackage::ZipPackage(std::string bytes) : original_(std::move(bytes)) {
    ZipSourcePtr source = BufferSource(original_);
    ZipPtr archive = OpenArchive(source.get(), ZIP_RDONLY | ZIP_CHECKCONS);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (name == nullptr) Fail("Unreadable package entry name", zip_get_error(archive.get()));
        if (i == 0) {
            zip_stat_t stat;
            firstEntry_ = name;
            firstEntryStored_ = zip_stat_index(archive.get(), index, 0, &stat) == 0 &&
                                (stat.valid & ZIP_STAT_COMP_METHOD) &&
                                stat.comp_method == ZIP_CM_STORE;
        }
        const std::string entry = name;
        if (entry.empty() || entry.back() == '/') continue;
        if (contents_.count(entry) != 0) throw SBException("Package entry twice: " + entry);
        names_.push_back(entry);
        contents_[entry] = ReadEntry(archive.get(), index, name);
    }
}

bool ZipPackage::Has(const std::string& name) const {
    return staged_.count(name) != 0 || contents_.count(name) != 0;
}

const std::string& ZipPackage::Read(const std::string& name) const {
    if (auto staged = staged_.find(name); staged != staged_.end()) return staged->second;
    auto found = contents_.find(name);
    if (found == contents_.end()) throw SBException("Package entry missing: " + name);
    return found->second;
}

void ZipPackage::Write(const std::string& name, std::string content) {
    if (contents_.count(name) == 0 && staged_.count(name) == 0) names_.push_back(name);
    staged_[name] = std::move(content);
}

std::string ZipPackage::Save() const {
    // A new archive receives the entries in their order, unchanged ones as
    // their stored bytes, then the new ones; the original is never written.
    ZipSourcePtr originalSource = BufferSource(original_);
    ZipPtr original = OpenArchive(originalSource.get(), ZIP_RDONLY);
    zip_error_t error;
    zip_error_init(&error);
    ZipSourcePtr target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) Fail("Cannot write the package", &error);
    ZipPtr archive = OpenArchive(target.get(), ZIP_TRUNCATE);
    const zip_int64_t count = zip_get_num_entries(original.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(original.get(), index, ZIP_FL_ENC_RAW);
        if (name == nullptr) Fail("Unreadable package entry name", zip_get_error(original.get()));
        if (auto staged = staged_.find(name); staged != staged_.end()) {
            AddContent(archive.get(), name, staged->second);
        } else {
            AddStoredEntry(archive.get(), original.get(), index, name);
        }
    }
    for (const auto& [name, content] : staged_) {
        if (contents_.count(name) == 0) AddContent(archive.get(), name, content);
    }
    if (zip_close(archive.get()) != 0)
        Fail("Cannot write the package", zip_get_error(archive.get()));
    (void)archive.release();  // zip_close freed it
    return ReadWholeSource(target.get());
}

}  // namespace office_detail
