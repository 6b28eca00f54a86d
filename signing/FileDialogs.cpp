/*
 * Wraps the Windows common open and save dialogs for the two file endpoints, with one fixed filter
 * list and a fixed-size name buffer. HandleOpenFile starts from an empty name box and keeps the
 * chosen path in SelectedFilePath; HandleSaveFile proposes that path with "_signed." put in place
 * of its last dot. Both answer through AnswerChosenPath, which puts the path into LastErrorText
 * and copies it into the reply, or records a failure code when the dialog gave no path.
 */
#include "signing/FileDialogs.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

#include "common/AgentState.h"
#include "common/Reply.h"
#include "win/ui/FileDialog.h"

namespace {

constexpr char16_t kNothingOpened[] = u"100600";
constexpr char16_t kNothingSaved[] = u"100601";

constexpr win::DWORD kFileNameBufferUnits = 10240;

// Display name and patterns of each filter, the first one preselected.
constexpr char16_t kFilterList[] =
    u"PDF Files\0*.PDF;*.pdf\0"
    u"Office Files\0*.docx;*.DOCX;*.doc;*.DOC;*.xlsx;*.XLSX;*.xls;*.XLS\0"
    u"PDF Files, Office Files\0"
    u"*.PDF;*.pdf;*.docx;*.DOCX;*.doc;*.DOC;*.xlsx;*.XLSX;*.xls;*.XLS\0"
    u"XML Files\0*.xml;*.XML\0"
    u"All files(*.*)\0*.*\0";  // the literal's own terminator closes the list

constexpr std::u16string_view kSignedMark = u"_signed.";

// Records the chosen path and answers it, or records `failure`.
bool AnswerChosenPath(const std::u16string& chosen, const char16_t* failure, std::string& reply) {
    // The path goes through LastErrorText so the reply and the recorded text are the same; an
    // empty path is then replaced by the failure code.
    RecordLastError(chosen);
    if (chosen.empty()) {
        RecordLastError(failure);
        return false;
    }
    SetReply(reply, LastErrorText.Text());
    return true;
}

}  // namespace

std::u16string ShowFileDialog(const std::u16string& initialPath, bool open) {
    try {
        std::vector<char16_t> fileName(kFileNameBufferUnits, u'\0');
        // At most 10239 units are copied so the zero-filled buffer keeps a terminating null for
        // the dialog.
        const size_t initialUnits = std::min<size_t>(initialPath.size(), kFileNameBufferUnits - 1);
        std::copy_n(initialPath.begin(), initialUnits, fileName.begin());

        win::OPENFILENAMEW info{};
        info.lStructSize = sizeof(info);
        info.lpstrFilter = kFilterList;
        info.nFilterIndex = 1;
        info.lpstrFile = fileName.data();
        info.nMaxFile = kFileNameBufferUnits;
        info.Flags = win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST;
        const win::BOOL chosen = open ? win::GetOpenFileNameW(&info) : win::GetSaveFileNameW(&info);
        // Both dialogs return FALSE on cancel and on error, which gives the empty text.
        if (!chosen) return {};
        return std::u16string(fileName.data());
    } catch (const std::exception&) {
        return {};
    }
}

int HandleOpenFile(std::string& reply) {
    SelectedFilePath.clear();
    // Cleared first, so the open dialog shows an empty name box and a cancelled open leaves no
    // path kept.
    const std::u16string chosen = ShowFileDialog(SelectedFilePath, true);
    if (AnswerChosenPath(chosen, kNothingOpened, reply)) SelectedFilePath = chosen;
    return 0;
}

int HandleSaveFile(std::string& reply) {
    const size_t dot = SelectedFilePath.rfind(u'.');
    // Example: "C:\doc\a.pdf" becomes "C:\doc\a_signed.pdf"; the change stays in SelectedFilePath,
    // so each save call inserts the mark again into the kept path.
    if (dot != std::u16string::npos) SelectedFilePath.replace(dot, 1, kSignedMark);
    AnswerChosenPath(ShowFileDialog(SelectedFilePath, false), kNothingSaved, reply);
    return 0;
}
