#pragma once

#include <filesystem>
#include <string>

// A fresh folder under the temporary folder ($TMPDIR, else /tmp), removed
// with its contents when the object goes. Every test folder is one of these.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// Runs a shell command line made by the test itself; returns its exit status.
int RunCommand(const std::string& commandLine);
