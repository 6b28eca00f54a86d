#include "clients/http/Upload.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "clients/http/THttpClient.h"
#include "common/AgentState.h"
#include "common/TextUtils.h"
#include "win/system/Proxy.h"

namespace {

constexpr char kUploadDoneLine[] = "Upload OK.\n";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The bytes of a regular file, or nothing when it cannot be opened, is no
// regular file, is too large to announce, or cannot be read whole.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::u16string& path) {
    const File file(std::fopen(WideToUtf8(path).c_str(), "rb"));
    if (!file) return std::nullopt;
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_size > std::numeric_limits<int32_t>::max()) return std::nullopt;
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
        if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Makes the user's default locale that of the whole process: the standard
// library's global locale, the C runtime's and the wide standard output's.
// An unknown locale name in the environment leaves the locale as it is.
std::locale UseUserDefaultLocale() {
    try {
        const std::locale user("");
        std::locale::global(user);
        std::setlocale(LC_ALL, "");
        std::wcout.imbue(user);
        return user;
    } catch (const std::runtime_error&) {
        return std::locale();
    }
}

void LowerCaseInPlace(std::string& text, const std::locale& locale) {
    const auto& classification = std::use_facet<std::ctype<char>>(locale);
    for (char& c : text) c = classification.tolower(c);
}

// The name inside the quoted filename parameter: a quote or a line break
// would end the parameter or the header, so they go percent-encoded as
// browsers send them in form data.
std::string QuotedParameterText(std::string_view name) {
    std::string text;
    for (char c : name) {
        if (c == '"') {
            text += "%22";
        } else if (c == '\r') {
            text += "%0D";
        } else if (c == '\n') {
            text += "%0A";
        } else {
            text += c;
        }
    }
    return text;
}

std::u16string UploadHeaders(const std::string& lowerCaseName, size_t size) {
    return u"Content-Disposition: form-data; name=\"file\"; filename=\"" +
           Utf8ToWide(QuotedParameterText(lowerCaseName)) + u"\"\r\nContent-Length: " +
           Utf8ToWide(std::to_string(size)) + u"\r\nContent-Type:application/octet-stream";
}

}  // namespace

int UploadFile(std::u16string filePath, std::string fileName, std::string url) {
    const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(filePath);
    if (!bytes) return kUploadFileUnreadable;

    THttpClient client(Utf8ToWide(url), nullptr);
    win::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG proxyConfig;
    if (win::WinHttpGetIEProxyConfigForCurrentUser(&proxyConfig))
        client.proxy = proxyConfig.lpszProxy;

    LowerCaseInPlace(fileName, UseUserDefaultLocale());
    // An empty file still has a body: a zero-length one.
    static const uint8_t kEmpty[1] = {};
    client.SetRequestBody(bytes->empty() ? kEmpty : bytes->data(),
                          static_cast<uint32_t>(bytes->size()));
    client.additionalHeaders = UploadHeaders(fileName, bytes->size());

    if (!client.SendRequest(u"POST", true)) return kUploadRequestFailed;
    Upload.serverReply = WideToUtf8(client.GetResponseText());
    std::fputs(kUploadDoneLine, stdout);
    std::fflush(stdout);
    return kUploadDone;
}
