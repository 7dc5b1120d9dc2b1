// The platform layer's Windows side, checked where it runs: under Wine (scripts/test-windows).
// Every check prints its name; the program ends with status 1 when one failed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mail.h"
#include "platform/dir_lock.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "platform/shell.h"
#include "platform/windows/win.h"

namespace fs = std::filesystem;

namespace {
// A plain int is enough, since check is called from the main thread alone.
int failures = 0;

// Counts a failure and carries on, so one run reports the result of the later checks too.
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// Programs of the C runtime write text with CR LF line ends.
std::string lines(std::string s) {
  std::erase(s, '\r');
  return s;
}

// The checks that need a second process start this same program again with a mode word, which main
// handles before it gets to the checks.
std::string self() { return fsx::u8text(*paths::executablePath()); }

// A scratch folder whose name has umlauts and a single quote, as a user's folder may have.
fs::path scratch() {
  auto base = fs::temp_directory_path() / fsx::u8path("Prüfung Jürg's Ördner");
  // What an aborted run left must go: an old "gesperrt" file would make lock() believe that the
  // second process already holds the lock.
  fs::remove_all(base);
  fs::create_directories(base);
  return base;
}

void files(const fs::path& dir) {
  fs::path f = dir / fsx::u8path("Müller Rechnung.json");
  check(static_cast<bool>(fsx::writeFileAtomic(f, "{\"a\":1}")), "atomic write to a name with umlauts");
  check(fsx::readFile(f).value_or("") == "{\"a\":1}", "read back the same bytes");
  check(static_cast<bool>(fsx::writeFileAtomic(f, "neu")) && fsx::readFile(f).value_or("") == "neu",
        "atomic write replaces an existing file");
  int leftovers = 0;
  // Each name containing ".tmp-" adds 1, so a temporary file that the atomic write did not rename
  // or remove is counted.
  for (auto& e : fs::directory_iterator(dir)) leftovers += fsx::u8text(e.path().filename()).find(".tmp-") != std::string::npos;
  check(leftovers == 0, "no temporary file left behind");
  // the name as the system lists it is the same UTF-8 text
  bool listed = false;
  for (auto& e : fs::directory_iterator(dir)) listed = listed || fsx::u8text(e.path().filename()) == "Müller Rechnung.json";
  check(listed, "the listed name is the UTF-8 name");
  auto missing = fsx::readFile(dir / "gibt-es-nicht.json");
  check(!missing && missing.error().notFound, "a missing file reads as not found");
  // The folder "fehlt" does not exist and the write must not create it. msg is the text for the
  // user, detail the one with the path.
  auto into = fsx::writeFileAtomic(dir / "fehlt" / "x.json", "x");
  check(!into && into.error().detail.find("Prüfung") != std::string::npos &&
            into.error().msg.find("Der Datenordner ist nicht mehr da") != std::string::npos,
        "a failed write says so in German and names the path in UTF-8 for the log: " +
            (into ? std::string() : into.error().msg + " / " + into.error().detail));
  fs::path deep = dir / fsx::u8path("ä") / fsx::u8path("ö ü");
  check(static_cast<bool>(fsx::makeDirs(deep)) && fs::is_directory(deep), "folders with umlauts are made with parents");
  fs::path moved = dir / fsx::u8path("Zürich.txt");
  check(static_cast<bool>(fsx::renameFile(f, moved)) && fs::exists(moved) && !fs::exists(f), "rename with umlauts");
  // f was renamed away above, so it is made anew with "alt"; reading "neu" afterwards shows that
  // the content of moved has replaced it.
  check(static_cast<bool>(fsx::writeFile(f, "alt")) && static_cast<bool>(fsx::renameFile(moved, f)) &&
            fsx::readFile(f).value_or("") == "neu",
        "rename replaces an existing target");
}

// Two files in the folder keep the processes in step: the second one writes "gesperrt" once it has
// the lock, and this one writes "freigeben" to let it end.
void lock(const fs::path& dir) {
  // a second process holds the lock; this one waits in vain, then gets it once the other ended
  proc::RunOptions opt;
  opt.env = {{"PRUEF_ORDNER", fsx::u8text(dir)}};
  // runWithTimeout blocks until the child ends, hence the thread; its limit of 20 seconds also
  // keeps the join below from waiting forever.
  std::thread holder([&] { (void)proc::runWithTimeout(self(), {"halte-sperre"}, std::chrono::seconds(20), opt); });
  bool held = false;
  // Polls for up to 10 seconds, 100 times 100 ms, as the second process needs time to start.
  for (int i = 0; i < 100 && !held; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held = fs::exists(dir / "gesperrt");
  }
  check(held, "the second process took the lock");
  auto busy = DirLock::acquire(dir, std::chrono::milliseconds(300));
  check(!busy && busy.error().msg == DirLock::kBusyMessage, "the lock held elsewhere is refused with the busy message");
  // Must come before the join, or the holder would sit out its own waiting time first.
  fsx::writeFile(dir / "freigeben", "");
  holder.join();
  auto mine = DirLock::acquire(dir, std::chrono::seconds(5));
  check(static_cast<bool>(mine), "the lock is free once the other process ended");
}

// The second process's side of lock(). "gesperrt" is written only after the lock is taken, so the
// file proves that it is held; without the lock there is no file and the waiting side reports a
// failure. The lock is held by l until the return.
int holdLock() {
  fs::path dir = fsx::u8path(paths::env("PRUEF_ORDNER"));
  auto l = DirLock::acquire(dir, std::chrono::seconds(5));
  if (!l) return 1;
  fsx::writeFile(dir / "gesperrt", "");
  // Gives up after 15 seconds, 150 times 100 ms, so the process ends even if "freigeben" never
  // comes.
  for (int i = 0; i < 150 && !fs::exists(dir / "freigeben"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

void secrets() {
  struct Vec {
    std::string in, hex;
  };
  // A million letters run through many 64-byte blocks. The 56-letter vector below is the other
  // edge: with the padding byte and the 8-byte length it needs 65 bytes and so spills into a
  // second block.
  std::string million(1000000, 'a');
  for (auto& v : std::vector<Vec>{
           {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
           {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}})
    check(secret::sha256Hex(v.in) == v.hex, "SHA-256 of a known vector (" + std::to_string(v.in.size()) + " bytes)");
  // 16 bytes give 32 hex digits. Two draws are compared because a constant result would have the
  // right length too.
  auto r = secret::randomHex(16);
  auto r2 = secret::randomHex(16);
  check(r && r2 && r->size() == 32 && *r != *r2, "random bytes from the system");
  std::string plain = "geheim-äöü-0123456789";
  auto p = secret::protect(plain);
  check(p && p->starts_with(secret::kPrefix) && p->find(plain) == std::string::npos, "protection hides the value");
  // Without a protected value an error takes its place, so that the check fails instead of an
  // empty result being dereferenced.
  auto back = p ? secret::unprotect(*p) : Result<std::string>(std::unexpected(Error("")));
  check(back && *back == plain, "protected value comes back for the same user");
  // Text without the prefix is returned as it is, which keeps settings readable that were stored
  // before values were protected.
  check(secret::unprotect("klartext").value_or("") == "klartext", "a plain value of an older file reads unchanged");
  if (p) {
    std::string broken = *p;
    // Puts an A in place of the character, or a B where an A already stands, so the value really
    // changes while its length and its prefix stay the same.
    broken[broken.size() - 6] = broken[broken.size() - 6] == 'A' ? 'B' : 'A';
    check(!secret::unprotect(broken), "a changed protected value is refused");
  }
  check(!secret::unprotect("tv3-geschuetzt:v1:AAAA"), "a value protected on another system is refused");
  check(secret::base64Decode("TcO8bGxlcg==").value_or("") == "Müller", "Base64");
}

void processes() {
  // Windows hands a program one command line, so the arguments must be quoted in a way the child
  // splits back into the same two. The last one ends in a backslash, which before a closing quote
  // would swallow that quote unless it is doubled. The child prints "|" after each argument to
  // show where it ended.
  auto r = proc::runWithTimeout(self(), {"ausgabe", "mit Leerzeichen", "\"Zitat\" \\"}, std::chrono::seconds(20));
  check(r && !r->timedOut && r->exitCode == 3 && lines(r->out) == "mit Leerzeichen|\"Zitat\" \\|\n",
        "output, exit code and arguments with blanks, quotes and backslashes: " + (r ? r->out : r.error().msg));
  proc::RunOptions opt;
  opt.env = {{"PRUEF_TEXT", "Grüezi"}};
  // Without this the line "Fehlerkanal", which the child writes to standard error, would not be
  // part of the expected output.
  opt.withErrors = true;
  auto e = proc::runWithTimeout(self(), {"umgebung"}, std::chrono::seconds(20), opt);
  check(e && lines(e->out) == "Grüezi\nFehlerkanal\n", "environment set on top, standard error joined: " + (e ? e->out : ""));
  auto t0 = std::chrono::steady_clock::now();
  auto slow = proc::runWithTimeout(self(), {"warte"}, std::chrono::milliseconds(1500));
  // The child sleeps for 60 seconds and the limit is 1.5. The bound of 10 seconds leaves room for
  // slow starting and stopping, but not for waiting until the child ends by itself.
  check(slow && slow->timedOut && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10),
        "a program that runs too long is ended at its time limit");
  check(!proc::runWithTimeout("C:\\gibt\\es\\nicht.exe", {}, std::chrono::seconds(5)), "a missing program is an error");
  check(!proc::startDetached("C:\\gibt\\es\\nicht.exe", {}), "a missing program does not start detached");
}

void folders(const fs::path& dir) {
  for (auto& [name, p] : std::vector<std::pair<std::string, std::optional<fs::path>>>{
           {"configuration", paths::userConfigDir()},
           {"home", paths::userHomeDir()},
           {"downloads", paths::downloadsDir()},
           {"desktop", paths::desktopDir()}})
    check(p && p->is_absolute(), "known folder: " + name + " " + (p ? fsx::u8text(*p) : ""));
  check(!paths::machineIdentity().empty(), "this computer has an identity");
  auto exe = paths::executablePath();
  // Ties the check to the name of the built file: renaming the program means changing it here too.
  check(exe && exe->filename() == "platform_checks.exe", "the running file's path");
  // shortcuts: target and folder with umlauts and a single quote
  fs::path lnk = dir / "Tarvolin.lnk";
  fs::path target = dir / fsx::u8path("Prögramm's") / "Tarvolin.exe";
  fsx::makeDirs(target.parent_path());
  // The content is never run; the file is there so that the shortcut has an existing target.
  fsx::writeFile(target, "MZ");
  auto st = shell::writeShortcut({lnk, target, target.parent_path(), target, "Tarvolin"});
  check(static_cast<bool>(st), "shortcut written" + (st ? std::string() : ": " + st.error().msg));
  auto got = shell::shortcutTarget(lnk);
  // Compared as UTF-8 text, so a lost umlaut or quote in the folder's name shows up as a
  // difference.
  check(got && fsx::u8text(*got) == fsx::u8text(target), "shortcut target read back: " + (got ? fsx::u8text(*got) : got.error().msg));
}

void addresses() {
  for (auto& [url, want] : std::vector<std::pair<std::string, bool>>{{"https://cloud.tarvolin.ch/api", true},
                                                                    {"http://127.0.0.1:8733/", true},
                                                                    {"http://localhost/x", true},
                                                                    {"http://[::1]:80/", true},
                                                                    {"http://127.0.0.1.evil.ch/", false},
                                                                    {"http://example.ch/", false},
                                                                    {"ftp://127.0.0.1/", false},
                                                                    {"kein url", false}})
    check(http::secureOrLoopback(url) == want, "address " + url);
  http::ClientRequest closed;
  // Relies on nothing listening on port 9. The result must be an error rather than a response with
  // some status, and the timeout keeps a silent connection from holding up the run.
  closed.url = "http://127.0.0.1:9/";
  closed.timeout = std::chrono::seconds(5);
  auto none = http::exchange(closed);
  check(!none, "a closed port is a transport error");
}
}  // namespace

// The first argument picks a mode. "halte-sperre", "ausgabe", "umgebung" and "warte" are the child
// processes of the checks above, so their output and exit codes must match what those checks
// expect. With no mode word the checks themselves run.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "halte-sperre") return holdLock();
  if (mode == "verknuepfung" && argc > 2) {
    // the target of a shortcut file (for scripts/test-windows); the path comes from the environment
    auto t = shell::shortcutTarget(fsx::u8path(paths::env("PRUEF_DATEI")));
    // The strings made here live until the end of the statement, so the pointers from c_str are
    // still valid while printf uses them.
    std::printf("%s\n", t ? fsx::u8text(*t).c_str() : ("FEHLER " + t.error().msg).c_str());
    return t ? 0 : 1;
  }
  if (mode == "starte") {
    // starts PRUEF_PROGRAMM with the user's folders of PRUEF_LOCALAPPDATA and PRUEF_APPDATA (Wine
    // sets both anew for every program started from Linux, not for one started from Windows);
    // "warten": without arguments, until it ends; else detached with "--ohne-browser"
    proc::RunOptions opt;
    opt.env = {{"LOCALAPPDATA", paths::env("PRUEF_LOCALAPPDATA")}, {"APPDATA", paths::env("PRUEF_APPDATA")}};
    std::string program = paths::env("PRUEF_PROGRAMM");
    if (argc > 2 && std::string(argv[2]) == "warten") {
      auto r = proc::runWithTimeout(program, {}, std::chrono::seconds(120), opt);
      // Passes on the program's own exit code; a failed start or the 120-second limit gives 1.
      return r && !r->timedOut ? r->exitCode : 1;
    }
    // startDetached is called without options, so the variables are set in this process, from
    // which the started program inherits them.
    for (auto& [name, value] : opt.env) ::SetEnvironmentVariableW(winx::wide(name).c_str(), winx::wide(value).c_str());
    return proc::startDetached(program, {"--ohne-browser"}) ? 0 : 1;
  }
  if (mode == "mail") {
    // one mail with an attachment to the SMTP server of scripts/test-windows on this computer
    mail::Server server{"127.0.0.1", std::atoi(paths::env("PRUEF_SMTP_PORT").c_str()), "none", "", ""};
    mail::Message m;
    m.fromAddress = "hof@sonnegg.ch";
    m.fromName = "Hof Sonnegg";
    m.to = {"anna@kuehn.ch"};
    // Umlauts and a dash in the subject, the attachment's name and its content make the mail
    // depend on correct encoding of headers and parts.
    m.subject = "Rechnung 2026-0001 von Hof Sonnegg – Grüsse";
    m.text = "Guten Tag\n\nIm Anhang die Rechnung.";
    m.attachments.push_back({"Rechnung_2026-0001_Kühn.pdf", "application/pdf", "%PDF-1.4 Prüfung"});
    auto st = mail::send(server, m);
    std::printf("%s\n", st ? "OK" : ("FEHLER " + st.error().msg).c_str());
    return st ? 0 : 1;
  }
  if (mode == "ausgabe") {
    for (int i = 2; i < argc; ++i) std::printf("%s|", argv[i]);
    std::printf("\n");
    // Neither 0 nor 1, so processes() can tell a code that was passed on from a general success or
    // failure.
    return 3;
  }
  if (mode == "umgebung") {
    std::printf("%s\n", paths::env("PRUEF_TEXT").c_str());
    // Standard output is buffered when it goes to a pipe; without the flush its line could come
    // after "Fehlerkanal", and the check expects it first.
    std::fflush(stdout);
    std::fprintf(stderr, "Fehlerkanal\n");
    return 0;
  }
  if (mode == "warte") {
    // Far longer than the 1.5 seconds processes() allows, so a normal end cannot be mistaken for
    // the time limit.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  fs::path dir = scratch();
  files(dir);
  lock(dir);
  secrets();
  processes();
  folders(dir);
  addresses();
  // Windows does not normally delete files that are still open; by now lock() has waited for the
  // second process and given up its own lock on the folder.
  fs::remove_all(dir);
  std::printf("%s\n", failures ? "platform checks FAILED" : "platform checks passed");
  return failures ? 1 : 0;
}
