#include "platform/signals.h"

#include <thread>

#include "platform/windows/win.h"

namespace sig {
namespace {
HANDLE stopEvent = nullptr;      // set by the first stop request
HANDLE finishedEvent = nullptr;  // set once the program has stopped in order
// The system ends the process once a close, log-off or shut-down notice has been answered; the
// answer waits until the stop is through (the system itself allows about five seconds).
constexpr DWORD kFinishWait = 4500;

void requestStop() { ::SetEvent(stopEvent); }

BOOL WINAPI onConsoleEvent(DWORD type) {
  requestStop();
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    ::WaitForSingleObject(finishedEvent, kFinishWait);
  return TRUE;
}

LRESULT CALLBACK onWindowMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION) return TRUE;
  if (msg == WM_ENDSESSION) {
    if (wp) {
      requestStop();
      ::WaitForSingleObject(finishedEvent, kFinishWait);
    }
    return 0;
  }
  return ::DefWindowProcW(w, msg, wp, lp);
}

// A program without a console learns of log-off and shut-down only through a top-level window:
// an invisible one on a thread of its own. Where none can be made, that notice is not heard.
void endSessionWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = onWindowMessage;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Tarvolin3Stop";
  if (!::RegisterClassW(&wc)) return;
  HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"Tarvolin 3", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                             wc.hInstance, nullptr);
  if (!w) return;
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
}
}  // namespace

void blockStopSignals() {
  stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  finishedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  std::thread(endSessionWindow).detach();
}

int waitForStopSignal() {
  ::WaitForSingleObject(stopEvent, INFINITE);
  return 2;  // as the interrupt signal
}

void stopFinished() {
  if (finishedEvent) ::SetEvent(finishedEvent);
}
}  // namespace sig
