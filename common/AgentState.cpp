#include "common/AgentState.h"

TAgentSession Session;
TUploadSettings Upload;
TWideTextBuffer LastErrorText{kLastErrorCapacity};
TBase64Buffer Base64Buffer;
std::u16string SelectedFilePath;
const char ReplyBom[4] = {'\xEF', '\xBB', '\xBF', '\0'};
std::mutex AgentStateLock;
