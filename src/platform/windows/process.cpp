#include "platform/process.h"

#include <thread>

#include "platform/windows/win.h"

namespace proc {
namespace {
// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
void appendQuoted(std::wstring& cmd, const std::wstring& arg) {
  if (!cmd.empty()) cmd += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++slashes;
    }
    if (i == arg.size()) {
      cmd.append(slashes * 2, L'\\');  // before the closing quote, every backslash doubled
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(slashes * 2 + 1, L'\\');
    } else {
      cmd.append(slashes, L'\\');
    }
    cmd += arg[i];
  }
  cmd += L'"';
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd;
  appendQuoted(cmd, winx::wide(program));
  for (auto& a : args) appendQuoted(cmd, winx::wide(a));
  return cmd;
}

// This process's environment with the given variables set on top, as a block for CreateProcessW.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* e = env; e && *e; e += wcslen(e) + 1) {
    std::wstring entry(e);
    bool replaced = false;
    for (auto& [name, value] : extra) {
      std::wstring n = winx::wide(name) + L"=";
      replaced = replaced || _wcsnicmp(entry.c_str(), n.c_str(), n.size()) == 0;
    }
    if (!replaced) block += entry + L'\0';
  }
  if (env) ::FreeEnvironmentStringsW(env);
  for (auto& [name, value] : extra) block += winx::wide(name + "=" + value) + L'\0';
  block += L'\0';
  return block;
}

winx::Handle nulDevice(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return winx::Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
}
}  // namespace

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd = commandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // no standard handles: otherwise it would get this process's, and a pipe that someone reads
  // from this process would stay open for as long as the started program runs
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_SHOWNORMAL;
  si.hStdInput = si.hStdOutput = si.hStdError = nullptr;
  PROCESS_INFORMATION pi{};
  // no console window for console programs; a program with windows of its own shows them
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &si, &pi))
    return fail(program + ": " + winx::errorText(::GetLastError()));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

Result<RunResult> runWithTimeout(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit, const RunOptions& options) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!::CreatePipe(&rd, &wr, &sa, 0)) return fail("pipe: " + winx::errorText(::GetLastError()));
  winx::Handle readEnd(rd), writeEnd(wr);
  ::SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);  // only the child's end is inherited
  winx::Handle in = nulDevice(GENERIC_READ), errNul = nulDevice(GENERIC_WRITE);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = in.get();
  si.hStdOutput = wr;
  si.hStdError = options.withErrors ? wr : errNul.get();
  std::wstring cmd = commandLine(program, args);
  std::wstring env = options.env.empty() ? std::wstring() : environmentBlock(options.env);
  PROCESS_INFORMATION pi{};
  // suspended until it belongs to a job: a time-out ends whatever it started too
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                        env.empty() ? nullptr : env.data(), nullptr, &si, &pi))
    return fail(program + ": " + winx::errorText(::GetLastError()));
  winx::Handle process(pi.hProcess), thread(pi.hThread);
  winx::Handle job(::CreateJobObjectW(nullptr, nullptr));
  bool inJob = job.valid() && ::AssignProcessToJobObject(job.get(), process.get());
  ::ResumeThread(thread.get());
  writeEnd.reset();  // the child holds its own copy; the pipe ends when all writers are gone

  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string buf(4096, '\0');
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      r.timedOut = true;
      break;
    }
    DWORD avail = 0;
    if (!::PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr)) break;  // every writer closed it
    if (avail == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    DWORD n = 0;
    if (!::ReadFile(rd, buf.data(), std::min<DWORD>(avail, static_cast<DWORD>(buf.size())), &n, nullptr) || n == 0) break;
    r.out.append(buf.data(), n);
  }
  // the output may end long before the program does: the time limit holds for its end as well
  if (!r.timedOut) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    if (::WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) r.timedOut = true;
  }
  if (r.timedOut) {
    if (inJob) ::TerminateJobObject(job.get(), 1);
    else ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 5000);
    return r;
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(process.get(), &code)) r.exitCode = static_cast<int>(code);
  return r;
}
}  // namespace proc
