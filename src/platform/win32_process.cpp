// The Win32 layer's process: the console control handler, which removes
// the staged files and gives the console its input mode back before the
// process ends.
#include "platform/win32_layer.h"

namespace tavo {
namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  win32_layer::Lock();  // held to the end: nothing else runs on
  win32_layer::DeleteStagedFiles();
  win32_layer::RestoreConsoleInput();
  // As the system's own handler ends a process: the other threads first,
  // then the DLLs are told.
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

void InstallCtrlHandler() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace tavo
