#pragma once

// The process and user services that stand in for Kernel32 and WinHTTP.
#include "win/system/ModuleFile.h"
#include "win/system/Mutex.h"
#include "win/system/Proxy.h"
#include "win/system/TempFolder.h"
#include "win/system/Unicode.h"
